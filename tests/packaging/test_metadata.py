"""What the installed tidysort distribution holds and says about itself.

The modules under test are the installed ones, so these checks see exactly the
files and metadata of the wheel that was installed into this environment.
"""

import email.parser
import importlib.metadata
import pathlib
import platform
import re
import sys
import sysconfig

import numpy
import pytest
from packaging.requirements import Requirement
from packaging.specifiers import SpecifierSet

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


def test_requires_python_admits_this_interpreter_and_no_older_than_3_10():
    # pip reads Requires-Python to pick or refuse the distribution; the
    # modules import on CPython 3.10 and later only.
    requires_python = SpecifierSet(metadata_message()["Requires-Python"])
    assert platform.python_version() in requires_python
    assert "3.10.0" in requires_python
    assert "3.9.99" not in requires_python


def test_numpy_is_the_one_unconditional_requirement_and_is_met():
    requirements = [Requirement(r) for r in DIST.requires or []]
    unconditional = [r for r in requirements if r.marker is None]
    assert [(r.name, str(r.specifier)) for r in unconditional] == [("numpy", ">=1.26")]
    assert numpy.__version__ in unconditional[0].specifier


def test_long_description_is_the_readme_as_markdown():
    message = metadata_message()
    assert message["Description-Content-Type"] == "text/markdown"
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    assert message.get_payload().strip() == readme.strip()


def test_changelog_names_the_installed_version_as_its_newest():
    # The version is defined in pyproject.toml alone; a release that bumps it
    # must say in CHANGELOG.md what it holds.
    changelog = (ROOT / "CHANGELOG.md").read_text(encoding="utf-8")
    versions = re.findall(r"^## \[(\d+\.\d+\.\d+)\]", changelog, re.M)
    assert versions and versions[0] == DIST.version
