"""What the installed tidysort distribution holds and says about itself.

The modules under test are the installed ones, so these checks see exactly the
files and metadata of the wheel that was installed into this environment.
"""

import email.parser
import importlib.metadata
import pathlib
import re
import sys
import sysconfig

import pytest

import tidyarray
import tidylist

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIST = importlib.metadata.distribution("tidysort")
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
PY_TAG = f"cp{sys.version_info.major}{sys.version_info.minor}"

# Everything the wheel installs outside its .dist-info folder.
PAYLOAD = {
    f"tidylist{EXT_SUFFIX}",
    f"tidyarray{EXT_SUFFIX}",
    "tidylist-stubs/__init__.pyi",
    "tidyarray-stubs/__init__.pyi",
}


def metadata_message():
    return email.parser.Parser().parsestr(DIST.read_text("METADATA"))


def installed_files():
    return {p.as_posix() for p in DIST.files}


def test_wheel_installs_both_modules_both_stub_packages_and_nothing_else():
    payload = {f for f in installed_files() if ".dist-info/" not in f}
    assert payload == PAYLOAD


def test_dist_info_holds_the_license():
    dist_info = {f.split(".dist-info/", 1)[1] for f in installed_files() if ".dist-info/" in f}
    assert {"METADATA", "WHEEL", "RECORD"} <= dist_info
    assert any(f.endswith("LICENSE") for f in dist_info)


@pytest.mark.parametrize("module", [tidylist, tidyarray], ids=lambda m: m.__name__)
def test_imported_module_is_the_installed_one(module):
    installed = DIST.locate_file(f"{module.__name__}{EXT_SUFFIX}")
    assert pathlib.Path(module.__file__).resolve() == pathlib.Path(installed).resolve()


def test_wheel_is_built_for_this_interpreter_and_platform_specific():
    wheel = email.parser.Parser().parsestr(DIST.read_text("WHEEL"))
    assert wheel["Root-Is-Purelib"] == "false"
    tags = wheel.get_all("Tag")
    assert tags and all(tag.startswith(f"{PY_TAG}-{PY_TAG}-") for tag in tags)


def pyproject_version():
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    return re.search(r'^version = "([^"]+)"', text, re.MULTILINE).group(1)


@pytest.mark.parametrize(
    "field, expected",
    [
        ("Name", "tidysort"),
        ("Requires-Python", ">=3.10"),
        ("License", "MIT"),
        ("Description-Content-Type", "text/markdown"),
    ],
)
def test_core_metadata_field(field, expected):
    assert metadata_message()[field] == expected


def test_version_matches_the_source_tree():
    assert DIST.version == pyproject_version()


def test_numpy_is_the_one_unconditional_requirement():
    requirements = [r for r in DIST.requires or [] if "extra ==" not in r]
    assert [r.replace(" ", "") for r in requirements] == ["numpy>=1.26"]


@pytest.mark.parametrize(
    "classifier",
    [f"Programming Language :: Python :: 3.{minor}" for minor in (10, 11, 12, 13)]
    + [
        "Programming Language :: Python :: Implementation :: CPython",
        "License :: OSI Approved :: MIT License",
        "Typing :: Typed",
    ],
)
def test_classifier_present(classifier):
    assert classifier in metadata_message().get_all("Classifier")


def test_long_description_is_the_readme():
    body = metadata_message().get_payload()
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert body.strip() == readme.strip()
