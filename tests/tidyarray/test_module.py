"""tidyarray as a module: its namespace, SortType, the sort function object,
and what importing it does, in this process and in fresh ones."""

import builtins
import enum
import importlib
import inspect
import pathlib
import pydoc
import re
import shutil
import sys

import numpy
import pytest

import tidyarray
from support.messages import NUMPY_IMPORT_FAILED
from support.processes import script_json
from support.traceback_lines import INIT, LINES, MEMBER, SOURCE, read_header
from tidyarray import SortType

# Goes before the set-up, which may take away what an import needs.
PROBE_IMPORTS = """
import json, sys
from support.traceback_lines import entries
"""

# Prints, as JSON, what an import of tidyarray raised: type, message and the
# module's own traceback entries (innermost last), then whether a retry after
# `restore` succeeds.
IMPORT_PROBE = """
report = {}
try:
    import tidyarray
    report["error"] = None
except BaseException as e:
    report["error"] = [type(e).__name__, str(e)]
    report["entries"] = entries(e.__traceback__)
report["left_in_modules"] = "tidyarray" in sys.modules
restore()
import tidyarray
report["retry"] = tidyarray.sort([3, 1, 2], tidyarray.SortType.RADIX_SORT)
print(json.dumps(report))
"""


# ---------------------------------------------------------------------------
# Namespace

def test_namespace_binds_its_globals_last_in_this_order():
    # In a fresh process: tests here delete and bind globals again, which
    # moves them to the end.
    names = script_json("""
        import json, tidyarray
        print(json.dumps(list(vars(tidyarray))))
    """)
    assert names[-6:] == ["__builtins__", "np", "IntEnum", "SortType", "sort", "__test__"]
    assert tidyarray.__builtins__ is builtins
    assert tidyarray.np is numpy
    assert tidyarray.IntEnum is enum.IntEnum
    assert tidyarray.__test__ == {}
    assert tidyarray.__doc__ is None
    assert tidyarray.__file__ == tidyarray.__spec__.origin


def test_create_step_copies_the_specs_loader_origin_and_parent_itself():
    # As a caller of the loader's create_module sees the module, before
    # importlib's module_from_spec fills in whatever is still None.
    result = script_json("""
        import importlib.util, json
        spec = importlib.util.find_spec("tidyarray")
        module = spec.loader.create_module(spec)
        print(json.dumps([module.__name__, module.__loader__ is spec.loader,
                          module.__file__ == spec.origin, module.__package__,
                          hasattr(module, "__path__")]))
    """)
    assert result == ["tidyarray", True, True, "", False]


def test_create_step_skips_what_the_spec_lacks():
    # A spec with only a name and an origin: the rest keeps the values a new
    # module object starts with.
    result = script_json("""
        import importlib.util, json, types
        found = importlib.util.find_spec("tidyarray")
        spec = types.SimpleNamespace(name="tidyarray", origin=found.origin)
        module = found.loader.create_module(spec)
        print(json.dumps([module.__name__, module.__loader__, module.__file__ == spec.origin,
                          module.__package__, hasattr(module, "__path__")]))
    """)
    assert result == ["tidyarray", None, True, None, False]


def test_kernels_are_not_in_the_namespace():
    for name in ("bubble_sort", "quick_sort", "counting_sort", "radix_sort", "compare_ints"):
        assert not hasattr(tidyarray, name)


# ---------------------------------------------------------------------------
# SortType

def test_sort_type_is_an_int_enum_of_the_four_codes():
    assert SortType.__bases__ == (enum.IntEnum,)
    assert SortType.__module__ == "tidyarray"
    assert SortType.__qualname__ == "SortType"
    assert [(m.name, m.value) for m in SortType] == [
        ("BUBBLE_SORT", 0), ("QUICK_SORT", 1), ("COUNTING_SORT", 2), ("RADIX_SORT", 3)]
    assert SortType(2) is SortType.COUNTING_SORT
    assert SortType.QUICK_SORT == 1
    own = {name for name in vars(SortType) if not name.startswith("_")}
    assert own == {"BUBBLE_SORT", "QUICK_SORT", "COUNTING_SORT", "RADIX_SORT"}


# ---------------------------------------------------------------------------
# The function object

@pytest.mark.parametrize("attribute, expected", [
    ("__name__", "sort"),
    ("__qualname__", "sort"),
    ("__module__", "tidyarray"),
    ("__doc__", None),
    ("__defaults__", None),
    ("__kwdefaults__", None),
    ("__closure__", None),
])
def test_function_attribute(attribute, expected):
    assert getattr(tidyarray.sort, attribute) == expected


def test_function_repr_reads_like_a_python_functions():
    assert repr(tidyarray.sort) == f"<function sort at {id(tidyarray.sort):#x}>"


def test_function_globals_are_the_module_namespace():
    assert tidyarray.sort.__globals__ is vars(tidyarray)


def test_annotations_are_strings_in_parameter_order():
    annotations = tidyarray.sort.__annotations__
    assert list(annotations.items()) == [
        ("arr", "list[int]"), ("sort_type", "SortType"), ("return", "list[int]")]


def test_code_object_describes_two_arguments_and_three_locals():
    code = tidyarray.sort.__code__
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (2, 0, 0)
    assert code.co_nlocals == 3
    assert code.co_varnames == ("arr", "sort_type", "np_arr")
    # 3.10 adds CO_NOFREE to every code object without free variables.
    assert code.co_flags & ~inspect.CO_NOFREE == inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS
    assert (code.co_name, code.co_firstlineno, code.co_filename) == (
        "sort", LINES["SortSignature"], SOURCE)


def test_code_object_has_no_instructions_on_any_version():
    code = tidyarray.sort.__code__
    assert (code.co_code, code.co_linetable) == (b"", b"")
    assert getattr(code, "co_exceptiontable", b"") == b""  # 3.11 on
    assert list(code.co_lines()) == []


def test_signature_reads_like_a_python_function():
    assert str(inspect.signature(tidyarray.sort)) == (
        "(arr: 'list[int]', sort_type: 'SortType') -> 'list[int]'")


def test_function_is_a_routine_that_help_documents_with_its_signature():
    assert inspect.isroutine(tidyarray.sort)
    page = pydoc.render_doc(tidyarray.sort, renderer=pydoc.plaintext)
    title, body = page.split("\n\n", 1)
    assert title == "Python Library Documentation: function in module tidyarray"
    assert body == "sort(arr: 'list[int]', sort_type: 'SortType') -> 'list[int]'\n"


def help_sections(page):
    """The sections of a module's help page, by heading: NAME, FUNCTIONS, DATA, ..."""
    sections = {}
    for line in page.splitlines():
        if line and not line[0].isspace():
            heading = sections.setdefault(line, [])
        elif line.strip():
            heading.append(line.strip())
    return sections


def test_module_help_lists_sort_under_functions():
    sections = help_sections(pydoc.render_doc(tidyarray, renderer=pydoc.plaintext))
    assert sections["FUNCTIONS"] == ["sort(arr: 'list[int]', sort_type: 'SortType') -> 'list[int]'"]
    assert sections["DATA"] == ["__test__ = {}"]


def test_function_stays_unbound_as_a_class_attribute():
    class Holder:
        sort = tidyarray.sort

    assert Holder.sort is tidyarray.sort
    assert Holder().sort is tidyarray.sort
    assert Holder().sort([3, 1, 2], 0) == [1, 2, 3]  # no instance passed as arr


def test_function_type_cannot_be_instantiated_from_python():
    with pytest.raises(TypeError):
        type(tidyarray.sort)()


def test_function_pickles_by_reference():
    import pickle
    assert pickle.loads(pickle.dumps(tidyarray.sort)) is tidyarray.sort


# ---------------------------------------------------------------------------
# Importing again

def test_reimport_gives_back_the_same_module_and_classes():
    saved = sys.modules.pop("tidyarray")
    try:
        again = importlib.import_module("tidyarray")
    finally:
        sys.modules["tidyarray"] = saved
    assert again is tidyarray
    assert again.SortType is SortType
    assert importlib.reload(tidyarray) is tidyarray
    assert tidyarray.SortType is SortType


def test_execution_step_refuses_another_module_object():
    result = script_json("""
        import ctypes, json, types
        import tidyarray
        lib = ctypes.PyDLL(tidyarray.__file__)
        lib.PyInit_tidyarray.restype = ctypes.c_void_p
        definition = ctypes.c_void_p(lib.PyInit_tidyarray())
        exec_def = ctypes.pythonapi.PyModule_ExecDef
        exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
        same = exec_def(tidyarray, definition)
        try:
            exec_def(types.ModuleType("tidyarray"), definition)
            other = None
        except RuntimeError as e:
            other = str(e)
        print(json.dumps([same, other, tidyarray.sort([2, 1], 0)]))
    """)
    assert result == [
        0,
        "Module 'tidyarray' has already been imported. Re-initialisation is not supported.",
        [1, 2],
    ]


@pytest.mark.parametrize("occupied", [False, True])
def test_package_qualified_import_adds_a_top_level_entry(tmp_path, occupied):
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copy(tidyarray.__file__, package)
    result = script_json(f"""
        import json, sys
        sentinel = object()
        if {occupied}:
            sys.modules["tidyarray"] = sentinel
        import pkg.tidyarray as qualified
        top = sys.modules["tidyarray"]
        print(json.dumps([qualified.__name__, top is qualified, top is sentinel,
                          qualified.sort([2, 1], 0)]))
    """, cwd=tmp_path)
    assert result == ["pkg.tidyarray", not occupied, occupied, [1, 2]]


@pytest.mark.parametrize("occupied", [False, True])
def test_failed_package_qualified_import_removes_only_the_entry_it_added(tmp_path, occupied):
    # A link, so that the dynamic loader hands back the same library, with
    # the same state, under both names.
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / pathlib.Path(tidyarray.__file__).name).symlink_to(tidyarray.__file__)
    result = script_json(f"""
        import enum, json, sys
        import numpy   # imported with IntEnum in place: NumPy needs it
        placeholder = object()
        if {occupied}:
            sys.modules["tidyarray"] = placeholder
        int_enum = enum.IntEnum
        del enum.IntEnum   # the execution step fails after it has added the entry
        try:
            import pkg.tidyarray
            error = None
        except ImportError as e:
            error = str(e)
        enum.IntEnum = int_enum
        entry = sys.modules.pop("tidyarray", None)
        left = "nothing" if entry is None else "placeholder" if entry is placeholder else "module"
        import tidyarray   # a half-built module left under that name would have no sort
        print(json.dumps([error, left, "pkg.tidyarray" in sys.modules,
                          tidyarray.sort([3, 1, 2], tidyarray.SortType.RADIX_SORT)]))
    """, cwd=tmp_path)
    assert result == ["cannot import name IntEnum", "placeholder" if occupied else "nothing", False,
                      [1, 2, 3]]


# ---------------------------------------------------------------------------
# Failed imports: the traceback entry of the failing step, and a retry that
# succeeds once the cause is gone

NO_NUMPY = """
from support.processes import shadow_numpy
restore = shadow_numpy()
"""

# Makes `import enum` fail, as a None entry in sys.modules does.
NO_ENUM = """
import sys
import numpy
real_enum = sys.modules["enum"]
sys.modules["enum"] = None
def restore():
    sys.modules["enum"] = real_enum
"""

# Replaces enum with a module whose IntEnum is `int_enum` (absent if None).
FAKE_ENUM = """
import sys, types
import numpy
real_enum = sys.modules["enum"]
fake = types.ModuleType("enum")
INT_ENUM
if int_enum is not None:
    fake.IntEnum = int_enum
sys.modules["enum"] = fake
def restore():
    sys.modules["enum"] = real_enum
"""

# An IntEnum stand-in whose class statement for SortType fails at `FAIL`:
# an item assignment of that name, or the metaclass call ("class").
FAILING_METACLASS = """
class Namespace(dict):
    def __init__(self, fail):
        super().__init__()
        self.fail = fail
    def __setitem__(self, key, value):
        if key == self.fail:
            raise LookupError(key)
        super().__setitem__(key, value)

class Meta(type):
    @classmethod
    def __prepare__(mcls, name, bases):
        return Namespace(FAIL if name == "SortType" else None)
    def __new__(mcls, name, bases, ns):
        if name == "SortType" and FAIL == "class":
            raise LookupError("class")
        return super().__new__(mcls, name, bases, dict(ns))

class int_enum(int, metaclass=Meta):
    pass
"""

# A base that is no class and stands for two classes of unrelated metaclasses.
CONFLICTING_BASES = """
class MetaA(type): pass
class MetaB(type): pass
class A(metaclass=MetaA): pass
class B(metaclass=MetaB): pass
class Entries:
    def __mro_entries__(self, bases):
        return (A, B)
int_enum = Entries()
"""

# A base that is no class and stands for the classes of ENTRIES.
MRO_ENTRIES = """
import enum
class Mixin:
    pass
class Entries:
    def __mro_entries__(self, bases):
        return ENTRIES
int_enum = Entries()
"""

# A base that is no class and whose attribute lookup fails otherwise than
# with AttributeError: the error is the class statement's.
LOOKUP_RAISES = """
class Unreadable:
    def __getattr__(self, name):
        raise LookupError(name)
int_enum = Unreadable()
"""

# A metaclass whose __prepare__ gives no mapping for SortType.
PREPARE_NO_MAPPING = """
class Meta(type):
    @classmethod
    def __prepare__(mcls, name, bases):
        return 5 if name == "SortType" else {}
class int_enum(int, metaclass=Meta):
    pass
"""


def mro_entries(entries):
    return fake_enum(MRO_ENTRIES.replace("ENTRIES", entries))


METACLASS_CONFLICT = re.escape(
    "metaclass conflict: the metaclass of a derived class must be a "
    "(non-strict) subclass of the metaclasses of all its bases")

SIZE_CHANGED = (r"numpy\.{} size changed, may indicate binary incompatibility\. "
                r"Expected {} from C header, got {} from PyObject")


def fake_enum(definition):
    return FAKE_ENUM.replace("INT_ENUM", definition)


def patched(owner, attribute, value, warnings_as_errors=False):
    """Sets owner.attribute to the expression `value` (None: deletes it)
    before the import, and back for the retry."""
    change = (f"delattr(owner, {attribute!r})" if value is None
              else f"setattr(owner, {attribute!r}, {value})")
    return f"""
import builtins, json, numpy, traceback, warnings
owner = {owner}
saved = getattr(owner, {attribute!r})
{change}
if {warnings_as_errors}:
    warnings.simplefilter("error", RuntimeWarning)
def restore():
    setattr(owner, {attribute!r}, saved)
    warnings.resetwarnings()
"""


def member_fails(name):
    return fake_enum(f"FAIL = {name!r}\n" + FAILING_METACLASS)


def test_traceback_lines_are_those_of_one_source_read_top_down():
    # The entries stand for the statements of the Python-like source that the
    # header sketches, in that source's order: each statement on a line of its
    # own, below the one before, and SortType's members right under its class
    # line. The tests read the numbers from the header, so this is what keeps
    # a changed number from passing unseen.
    numbers = list(read_header().values())
    assert all(above < below for above, below in zip(numbers, numbers[1:])), numbers
    assert list(MEMBER.values()) == [LINES["ClassSortType"] + 1 + k for k in range(4)]


@pytest.mark.parametrize("setup, kind, message, line", [
    (NO_NUMPY, "ImportError", NUMPY_IMPORT_FAILED, LINES["ModuleSetup"]),
    (patched("builtins", "ValueError", None), "NameError",
     re.escape("name 'ValueError' is not defined"), LINES["ModuleSetup"]),
    (patched("numpy", "dtype", None), "AttributeError",
     re.escape("module 'numpy' has no attribute 'dtype'"), LINES["ModuleSetup"]),
    (patched("numpy", "flatiter", "5"), "TypeError",
     re.escape("numpy.flatiter is not a type object"), LINES["ModuleSetup"]),
    (patched("numpy", "ufunc", "object"), "ValueError", SIZE_CHANGED.format("ufunc", r"\d+", 16),
     LINES["ModuleSetup"]),
    (patched("numpy", "generic", "dict", warnings_as_errors=True), "RuntimeWarning",
     SIZE_CHANGED.format("generic", 16, r"\d+"), LINES["ModuleSetup"]),
    (NO_ENUM, "ModuleNotFoundError", re.escape("import of enum halted; None in sys.modules"),
     LINES["ImportIntEnum"]),
    (fake_enum("int_enum = None"), "ImportError", "cannot import name IntEnum",
     LINES["ImportIntEnum"]),
    (fake_enum("int_enum = None\ndel fake.__name__"), "ImportError", "cannot import name IntEnum",
     LINES["ImportIntEnum"]),
    (fake_enum(CONFLICTING_BASES), "TypeError", METACLASS_CONFLICT, LINES["ClassSortType"]),
    (mro_entries("[int]"), "TypeError", re.escape("__mro_entries__ must return a tuple"),
     LINES["ClassSortType"]),
    (mro_entries("{}[0]"), "KeyError", "0", LINES["ClassSortType"]),
    (fake_enum(LOOKUP_RAISES), "LookupError", "__mro_entries__", LINES["ClassSortType"]),
    (fake_enum(PREPARE_NO_MAPPING), "TypeError",
     re.escape("Meta.__prepare__() must return a mapping, not int"), LINES["ClassSortType"]),
    (member_fails("__module__"), "LookupError", "__module__", LINES["ClassSortType"]),
    *[(member_fails(member.name), "LookupError", member.name, MEMBER[member.value])
      for member in SortType],
    (member_fails("class"), "LookupError", "class", LINES["ClassSortType"]),
], ids=["no-numpy", "no-ValueError", "no-dtype", "not-a-type", "type-too-small",
        "type-larger-warns", "no-enum", "no-IntEnum", "no-IntEnum-nor-name", "metaclass-conflict",
        "mro-entries-not-a-tuple", "mro-entries-raises", "mro-entries-lookup-raises",
        "prepare-no-mapping", "class-namespace", "BUBBLE_SORT", "QUICK_SORT", "COUNTING_SORT",
        "RADIX_SORT", "metaclass-call"])
def test_failed_import_reports_its_step_and_allows_a_retry(setup, kind, message, line):
    report = script_json(PROBE_IMPORTS + setup + IMPORT_PROBE)
    assert report["error"][0] == kind
    assert re.fullmatch(message, report["error"][1]), report["error"][1]
    assert report["entries"] == [[INIT, line]]
    assert report["left_in_modules"] is False
    assert report["retry"] == [1, 2, 3]


def test_failed_import_gives_back_the_references_it_took():
    # What the import looked up before the failing step, held in the
    # module's state until a failed import lets go of its claim.
    moved = script_json("""
        import builtins, enum, gc, json, sys
        import numpy
        from support.stand_ins import imported_c_modules
        # Imported first, whatever modules NumPy makes for its C module's
        # names are not the import's.
        core = next(iter(imported_c_modules().values()))
        held = [builtins, ValueError, numpy, numpy.ndarray, numpy.int32, core.array, core.zeros,
                core.empty]
        # and the strings it interns, where their counts tell: 3.12 makes
        # them immortal, and from 3.13 a string sys.intern made first becomes
        # immortal when the import interns it
        if sys.version_info < (3, 12):
            held += [sys.intern(text)
                     for text in ("np", "SortType", "np_arr", "sort_type", "tolist")]
        gc.collect()
        before = [sys.getrefcount(obj) for obj in held]
        int_enum = enum.IntEnum
        del enum.IntEnum
        try:
            import tidyarray
        except ImportError:
            pass
        enum.IntEnum = int_enum
        gc.collect()
        after = [sys.getrefcount(obj) for obj in held]
        print(json.dumps([a - b for a, b in zip(after, before)]))
    """)
    assert moved == [0] * (8 if sys.version_info >= (3, 12) else 13)


# NumPy's C module as sys.modules holds it when tidyarray is imported: a
# stand-in that hands out the C module's objects, either a module of its own
# (as NumPy 1.26 answers for numpy._core._multiarray_umath) or any other
# object. The import must go through, and every sort work, the calls of np
# being made as written where the import could not tell NumPy's own
# functions.
C_MODULE_STAND_IN = """
import json, sys, types
import numpy
from support.stand_ins import C_MODULE_NAMES, imported_c_modules
imported_c_modules()
class Forwarding:
    def __init__(self, module):
        self.module = module
    def __getattr__(self, name):
        return getattr(self.module, name)
def re_exporting(module):
    stand_in = types.ModuleType(module.__name__)
    vars(stand_in).update(vars(module))
    return stand_in
for name in C_MODULE_NAMES:
    if name in sys.modules:
        sys.modules[name] = STAND_IN(sys.modules[name])
import tidyarray
items = [5, -3, 0, 2**31 - 1, -2**31, 5]
print(json.dumps([tidyarray.np is numpy] + [tidyarray.sort(items, m) for m in tidyarray.SortType]))
"""


@pytest.mark.parametrize("stand_in", ["Forwarding", "re_exporting"])
def test_import_takes_numpys_c_module_from_a_stand_in(stand_in):
    report = script_json(C_MODULE_STAND_IN.replace("STAND_IN", stand_in))
    assert report == [True] + [sorted([5, -3, 0, 2**31 - 1, -2**31, 5])] * 4


# NumPy's C module with its `array` name bound to another of its functions,
# and numpy.array with it, when tidyarray is imported: np.array is then no
# array constructor, and each sort calls it as written (shape [5, -3]).
C_FUNCTION_UNDER_ANOTHER_NAME = """
import json
import numpy
from support.stand_ins import imported_c_modules
for core in imported_c_modules().values():
    core.array = numpy.array = getattr(core, "OTHER")
import tidyarray
outcomes = []
for member in tidyarray.SortType:
    try:
        outcomes.append(tidyarray.sort([5, -3], member))
    except ValueError as e:
        outcomes.append(str(e))
print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("other", ["empty", "zeros"])
def test_c_function_bound_under_another_name_is_called_as_written(other):
    report = script_json(C_FUNCTION_UNDER_ANOTHER_NAME.replace("OTHER", other))
    assert report == ["negative dimensions are not allowed"] * 4


# What tidyarray's SortType and a class statement run on the same base give.
CLASS_PROBE = """
import json
import tidyarray
made = tidyarray.SortType
class SortType(int_enum):
    BUBBLE_SORT = 0
    QUICK_SORT = 1
    COUNTING_SORT = 2
    RADIX_SORT = 3
def describe(cls):
    return {
        "metaclass": type(cls).__name__,
        "bases": [base.__name__ for base in cls.__bases__],
        "orig_bases": "__orig_bases__" in vars(cls) and cls.__orig_bases__ == (int_enum,),
        "members": [int(cls.RADIX_SORT), cls.RADIX_SORT == 3],
    }
restore()
try:
    unknown = tidyarray.sort([2, 1], 7)
except ValueError:
    unknown = "ValueError"
print(json.dumps([describe(made), describe(SortType), tidyarray.sort([2, 1], made.RADIX_SORT),
                  unknown]))
"""


@pytest.mark.parametrize("entries", ["(enum.IntEnum,)", "(Mixin, enum.IntEnum)", "()"],
                         ids=["one-class", "mixin-then-enum", "no-class"])
def test_sort_type_is_made_like_a_class_statement_on_a_stand_in_base(entries):
    made, stated, sorted_items, unknown = script_json(mro_entries(entries) + CLASS_PROBE)
    assert made == stated
    assert made["orig_bases"] is True
    assert sorted_items == [1, 2]
    # Whatever class SortType became, a code equal to none of its members is refused.
    assert unknown == "ValueError"
