// tidyarray: sorts a list of ints by turning it into a one-dimensional
// NumPy int32 array, running one of four algorithms on it, and returning the
// array's contents as a new list. The algorithm is named by SortType, an
// IntEnum.
//
// The module uses multi-phase initialisation, and its state is
// process-wide: it may live in one interpreter per process, and importing
// it again gives back the one module object. This file is the module's only
// translation unit; it includes the other files of the module and holds the
// create and execution steps and the module definition.

#include "sort_function.hpp"

#include <cctype>
#include <cstring>

namespace {

constexpr const char kInitName[] = "init tidyarray";

// ---------------------------------------------------------------------------
// Create step

// Copies spec.<attribute> into the module dict as `key`. A missing attribute
// is skipped, and so is None when none_too is false.
bool copy_spec_attribute(PyObject* spec, PyObject* dict, const char* attribute, const char* key,
                         bool none_too) {
    tidy::Ref value;
    const int found = tidy::get_optional_attr(spec, attribute, value);
    if (found <= 0) {
        return found == 0;
    }
    if (!none_too && value.get() == Py_None) {
        return true;
    }
    return PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1) {
        return nullptr;
    }
    if (g_state.interpreter_id == -1) {
        g_state.interpreter_id = interpreter;
    } else if (g_state.interpreter_id != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (g_state.module) {
        return Py_NewRef(g_state.module);
    }
    tidy::Ref name(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    tidy::Ref module(PyModule_NewObject(name.get()));
    if (!module) {
        return nullptr;
    }
    PyObject* dict = PyModule_GetDict(module.get());
    if (!copy_spec_attribute(spec, dict, "loader", "__loader__", true) ||
        !copy_spec_attribute(spec, dict, "origin", "__file__", true) ||
        !copy_spec_attribute(spec, dict, "parent", "__package__", true) ||
        !copy_spec_attribute(spec, dict, "submodule_search_locations", "__path__", false)) {
        return nullptr;
    }
    return module.release();
}

// ---------------------------------------------------------------------------
// Execution step, one function per step that can fail

// Reads the leading "major.minor" of the interpreter's version string.
bool running_version(int& major, int& minor) {
    const char* p = Py_GetVersion();
    major = 0;
    minor = 0;
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        major = major * 10 + (*p - '0');
    }
    if (*p++ != '.') {
        return false;
    }
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        minor = minor * 10 + (*p - '0');
    }
    return true;
}

// Warns when the module runs on another interpreter version than the one it
// was compiled for. False when the warning was turned into an exception.
bool check_interpreter_version() {
    int major = 0;
    int minor = 0;
    if (running_version(major, minor) && major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) {
        return true;
    }
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time Python version %d.%d of module '%.100s' %s runtime "
                            "version %d.%d",
                            PY_MAJOR_VERSION, PY_MINOR_VERSION, "tidyarray", "does not match",
                            major, minor) == 0;
}

// NumPy's standard import of its array interface table and version checks.
int import_numpy_api() {
    import_array1(-1);
    return 0;
}

bool ensure_top_level_entry(PyObject* module) {
    tidy::Ref existing(PyImport_GetModule(g_state.str.tidyarray));
    if (existing) {
        return true;
    }
    return !PyErr_Occurred() &&
           PyObject_SetItem(PyImport_GetModuleDict(), g_state.str.tidyarray, module) == 0;
}

bool resolve_value_error() {
    tidy::Ref value_error(lookup_builtin(g_state.str.ValueError));
    if (!value_error) {
        return false;
    }
    Py_XSETREF(g_state.value_error, value_error.release());
    return true;
}

// sort.__code__: two positional-or-keyword arguments, the local names
// arr, sort_type and np_arr, flags 3 (optimised, new locals), first line 28.
// Built through code.replace, whose keywords hold across interpreter
// versions where the code constructor's arguments do not.
bool build_sort_code() {
    tidy::Ref empty(reinterpret_cast<PyObject*>(
        PyCode_NewEmpty(kSourceFile, "sort", kSignatureLine)));
    if (!empty) {
        return false;
    }
    tidy::Ref replace(PyObject_GetAttrString(empty.get(), "replace"));
    tidy::Ref args(PyTuple_New(0));
    tidy::Ref varnames(
        PyTuple_Pack(3, g_state.str.arr, g_state.str.sort_type, g_state.str.np_arr));
    tidy::Ref kwargs(Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:O}", "co_argcount", 2,
                                   "co_posonlyargcount", 0, "co_kwonlyargcount", 0,
                                   "co_nlocals", 3, "co_flags", CO_OPTIMIZED | CO_NEWLOCALS,
                                   "co_varnames", varnames.get()));
    if (!replace || !args || !varnames || !kwargs) {
        return false;
    }
    tidy::Ref code(PyObject_Call(replace.get(), args.get(), kwargs.get()));
    if (!code) {
        return false;
    }
    Py_XSETREF(g_state.sort_code, code.release());
    return true;
}

enum class WhenLarger { ignore, warn };

struct ExpectedType {
    const char* name;
    size_t size;  // as in the headers the module was built against
    WhenLarger larger;
};

// The type objects of the headers' structs: each must be a type, no smaller
// than this build expects. A larger one is fine, except that `type` and
// NumPy's abstract scalar types report it with a warning.
constexpr ExpectedType kNumpyTypes[] = {
    {"dtype", sizeof(PyArray_Descr), WhenLarger::ignore},
    {"flatiter", sizeof(PyArrayIterObject), WhenLarger::ignore},
    {"broadcast", sizeof(PyArrayMultiIterObject), WhenLarger::ignore},
    {"ndarray", sizeof(PyArrayObject_fields), WhenLarger::ignore},
    {"generic", sizeof(PyObject), WhenLarger::warn},
    {"number", sizeof(PyObject), WhenLarger::warn},
    {"integer", sizeof(PyObject), WhenLarger::warn},
    {"signedinteger", sizeof(PyObject), WhenLarger::warn},
    {"unsignedinteger", sizeof(PyObject), WhenLarger::warn},
    {"inexact", sizeof(PyObject), WhenLarger::warn},
    {"floating", sizeof(PyObject), WhenLarger::warn},
    {"complexfloating", sizeof(PyObject), WhenLarger::warn},
    {"flexible", sizeof(PyObject), WhenLarger::warn},
    {"character", sizeof(PyObject), WhenLarger::warn},
    {"ufunc", sizeof(PyUFuncObject), WhenLarger::ignore},
};

// module.<expected.name> as a checked type object; null with an error set.
PyObject* fetch_type(PyObject* module, const char* module_name, const ExpectedType& expected) {
    tidy::Ref type(PyObject_GetAttrString(module, expected.name));
    if (!type) {
        return nullptr;
    }
    if (!PyType_Check(type.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name,
                     expected.name);
        return nullptr;
    }
    const Py_ssize_t size = reinterpret_cast<PyTypeObject*>(type.get())->tp_basicsize;
    const auto expected_size = static_cast<Py_ssize_t>(expected.size);
    if (size < expected_size) {
        PyErr_Format(PyExc_ValueError,
                     "%.200s.%.200s size changed, may indicate binary incompatibility. "
                     "Expected %zd from C header, got %zd from PyObject",
                     module_name, expected.name, expected_size, size);
        return nullptr;
    }
    if (size > expected_size && expected.larger == WhenLarger::warn &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                         "%.200s.%.200s size changed, may indicate binary incompatibility. "
                         "Expected %zd from C header, got %zd from PyObject",
                         module_name, expected.name, expected_size, size) < 0) {
        return nullptr;
    }
    return type.release();
}

bool fetch_type_objects() {
    constexpr ExpectedType kType = {"type", sizeof(PyHeapTypeObject), WhenLarger::warn};
    if (!tidy::Ref(fetch_type(g_state.builtins, "builtins", kType))) {
        return false;
    }
    tidy::Ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) {
        return false;
    }
    for (const ExpectedType& expected : kNumpyTypes) {
        tidy::Ref type(fetch_type(numpy.get(), "numpy", expected));
        if (!type) {
            return false;
        }
        if (std::strcmp(expected.name, "ndarray") == 0) {
            Py_XSETREF(g_state.ndarray_type, reinterpret_cast<PyTypeObject*>(type.release()));
        }
    }
    return true;
}

// True when module.__spec__._initializing is true; a failed or missing
// lookup counts as false.
bool still_initialising(PyObject* module) {
    tidy::Ref spec(PyObject_GetAttr(module, g_state.str.dunder_spec));
    tidy::Ref flag(spec ? PyObject_GetAttr(spec.get(), g_state.str.initializing) : nullptr);
    const int initialising = flag ? PyObject_IsTrue(flag.get()) : 0;
    if (initialising < 0 || !flag) {
        PyErr_Clear();
        return false;
    }
    return initialising == 1;
}

// import numpy as np
bool bind_numpy(PyObject* globals) {
    tidy::Ref numpy(PyImport_GetModule(g_state.str.numpy));
    if (!numpy && PyErr_Occurred()) {
        return false;
    }
    if (!numpy || still_initialising(numpy.get())) {
        tidy::Ref locals(PyDict_New());
        if (!locals) {
            return false;
        }
        numpy = tidy::Ref(
            PyImport_ImportModuleLevelObject(g_state.str.numpy, globals, locals.get(), nullptr, 0));
        if (!numpy) {
            return false;
        }
    }
    return PyDict_SetItem(globals, g_state.str.np, numpy.get()) == 0;
}

// module.<name>, or the module sys.modules holds as "<module name>.<name>";
// else ImportError.
PyObject* import_from(PyObject* module, PyObject* name) {
    tidy::Ref value;
    if (tidy::get_optional_attr(module, name, value) != 0) {
        return value.release();  // found, or null with the error
    }
    tidy::Ref module_name;
    if (tidy::get_optional_attr(module, g_state.str.dunder_name, module_name) < 0) {
        return nullptr;
    }
    if (module_name && PyUnicode_Check(module_name.get())) {
        tidy::Ref full_name(PyUnicode_FromFormat("%U.%U", module_name.get(), name));
        if (!full_name) {
            return nullptr;
        }
        if (PyObject* submodule = PyImport_GetModule(full_name.get())) {
            return submodule;
        }
    }
    if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    return nullptr;
}

// from enum import IntEnum
bool bind_int_enum(PyObject* globals) {
    tidy::Ref locals(PyDict_New());
    tidy::Ref from_list(PyList_New(1));
    if (!locals || !from_list) {
        return false;
    }
    PyList_SET_ITEM(from_list.get(), 0, Py_NewRef(g_state.str.IntEnum));
    tidy::Ref enum_module(PyImport_ImportModuleLevelObject(g_state.str.enum_, globals,
                                                           locals.get(), from_list.get(), 0));
    if (!enum_module) {
        return false;
    }
    tidy::Ref int_enum(import_from(enum_module.get(), g_state.str.IntEnum));
    return int_enum && PyDict_SetItem(globals, g_state.str.IntEnum, int_enum.get()) == 0;
}

// ---------------------------------------------------------------------------
// SortType, made like the class statement
//
//     class SortType(IntEnum):      # line 15
//         BUBBLE_SORT = 0           # line 16
//         QUICK_SORT = 1            # line 17
//         COUNTING_SORT = 2         # line 18
//         RADIX_SORT = 3            # line 19

constexpr int kClassLine = 15;

struct MemberLine {
    PyObject* Strings::*name;
    long value;
    int line;
};

constexpr MemberLine kMembers[] = {
    {&Strings::BUBBLE_SORT, 0, 16},
    {&Strings::QUICK_SORT, 1, 17},
    {&Strings::COUNTING_SORT, 2, 18},
    {&Strings::RADIX_SORT, 3, 19},
};

// The bases after __mro_entries__: each base that is not a class and has
// the method is replaced by the tuple it returns for the original bases.
PyObject* resolve_bases(PyObject* bases) {
    tidy::Ref resolved = tidy::Ref::borrowed(bases);
    Py_ssize_t shift = 0;  // how far the entries of `resolved` have moved
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyObject* base = PyTuple_GET_ITEM(bases, i);
        if (PyType_Check(base)) {
            continue;
        }
        tidy::Ref method;
        const int found = tidy::get_optional_attr(base, g_state.str.dunder_mro_entries, method);
        if (found < 0) {
            return nullptr;
        }
        if (found == 0) {
            continue;
        }
        tidy::Ref entries(PyObject_CallOneArg(method.get(), bases));
        if (!entries) {
            return nullptr;
        }
        if (!PyTuple_Check(entries.get())) {
            PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
            return nullptr;
        }
        const Py_ssize_t at = i + shift;
        tidy::Ref before(PyTuple_GetSlice(resolved.get(), 0, at));
        tidy::Ref after(PyTuple_GetSlice(resolved.get(), at + 1, PyTuple_GET_SIZE(resolved.get())));
        tidy::Ref head(before ? PySequence_Concat(before.get(), entries.get()) : nullptr);
        tidy::Ref joined(head && after ? PySequence_Concat(head.get(), after.get()) : nullptr);
        if (!joined) {
            return nullptr;
        }
        resolved = std::move(joined);
        shift += PyTuple_GET_SIZE(entries.get()) - 1;
    }
    return resolved.release();
}

// The most derived metaclass of the bases' metaclasses (borrowed), or null
// with TypeError when they conflict.
PyTypeObject* most_derived_metaclass(PyObject* bases) {
    if (PyTuple_GET_SIZE(bases) == 0) {
        return &PyType_Type;
    }
    PyTypeObject* winner = Py_TYPE(PyTuple_GET_ITEM(bases, 0));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, candidate)) {
            continue;
        }
        if (PyType_IsSubtype(candidate, winner)) {
            winner = candidate;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return winner;
}

// metaclass.__prepare__(name, bases), or a new dict without one.
PyObject* prepare_namespace(PyObject* metaclass, PyObject* name, PyObject* bases) {
    tidy::Ref prepare;
    const int found = tidy::get_optional_attr(metaclass, g_state.str.dunder_prepare, prepare);
    if (found <= 0) {
        return found == 0 ? PyDict_New() : nullptr;
    }
    PyObject* args[] = {name, bases};
    tidy::Ref ns(PyObject_Vectorcall(prepare.get(), args, 2, nullptr));
    if (ns && !PyMapping_Check(ns.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                     reinterpret_cast<PyTypeObject*>(metaclass)->tp_name,
                     Py_TYPE(ns.get())->tp_name);
        return nullptr;
    }
    return ns.release();
}

// Builds SortType and binds it. On failure, *line is the line of the
// statement that failed.
bool bind_sort_type(PyObject* globals, int* line) {
    *line = kClassLine;
    tidy::Ref int_enum(lookup_global(globals, g_state.str.IntEnum));
    tidy::Ref original_bases(int_enum ? PyTuple_Pack(1, int_enum.get()) : nullptr);
    tidy::Ref bases(original_bases ? resolve_bases(original_bases.get()) : nullptr);
    if (!bases) {
        return false;
    }
    PyTypeObject* metaclass_type = most_derived_metaclass(bases.get());
    if (!metaclass_type) {
        return false;
    }
    PyObject* metaclass = reinterpret_cast<PyObject*>(metaclass_type);
    PyObject* name = g_state.str.SortType;
    tidy::Ref ns(prepare_namespace(metaclass, name, bases.get()));
    if (!ns || PyObject_SetItem(ns.get(), g_state.str.dunder_module, g_state.str.tidyarray) < 0 ||
        PyObject_SetItem(ns.get(), g_state.str.dunder_qualname, name) < 0) {
        return false;
    }
    for (const MemberLine& member : kMembers) {
        *line = member.line;
        tidy::Ref value(PyLong_FromLong(member.value));
        if (!value || PyObject_SetItem(ns.get(), g_state.str.*member.name, value.get()) < 0) {
            return false;
        }
    }
    *line = kClassLine;
    if (bases.get() != original_bases.get() &&
        PyObject_SetItem(ns.get(), g_state.str.dunder_orig_bases, original_bases.get()) < 0) {
        return false;
    }
    PyObject* args[] = {name, bases.get(), ns.get()};
    tidy::Ref sort_type(PyObject_Vectorcall(metaclass, args, 3, nullptr));
    return sort_type && PyDict_SetItem(globals, name, sort_type.get()) == 0;
}

// def sort(arr: "list[int]", sort_type: "SortType") -> "list[int]"
bool bind_sort(PyObject* globals) {
    tidy::Ref annotations(PyDict_New());
    if (!annotations ||
        PyDict_SetItem(annotations.get(), g_state.str.arr, g_state.str.list_of_int) < 0 ||
        PyDict_SetItem(annotations.get(), g_state.str.sort_type, g_state.str.SortType) < 0 ||
        PyDict_SetItem(annotations.get(), g_state.str.return_, g_state.str.list_of_int) < 0) {
        return false;
    }
    tidy::Ref sort(new_sort_function(sort_vectorcall, globals, annotations.get(),
                                     g_state.sort_code));
    return sort && PyDict_SetItem(globals, g_state.str.sort, sort.get()) == 0;
}

bool bind_test_dict(PyObject* globals) {
    tidy::Ref test(PyDict_New());
    return test && PyDict_SetItem(globals, g_state.str.dunder_test, test.get()) == 0;
}

// Ends a failed execution step: the traceback entry "init tidyarray" at
// `line` (none for line 0), then the module reference is cleared so that a
// later import starts afresh.
int exec_failed(PyObject* globals, int line) {
    if (line > 0) {
        add_traceback(kInitName, line, globals);
    }
    Py_CLEAR(g_state.module);
    return -1;
}

int exec_module(PyObject* module) {
    if (g_state.module == module) {
        return 0;
    }
    if (g_state.module) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'tidyarray' has already been imported. Re-initialisation is not "
                        "supported.");
        return -1;
    }
    g_state.module = Py_NewRef(module);

    PyObject* globals = PyModule_GetDict(module);
    PyObject* builtins = PyImport_AddModule("builtins");
    if (!globals || !builtins) {
        return exec_failed(nullptr, 0);
    }
    Py_XSETREF(g_state.builtins, Py_NewRef(builtins));
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0 ||
        !check_interpreter_version() || !create_strings()) {
        return exec_failed(nullptr, 0);
    }

    if (import_numpy_api() < 0 || !ready_function_type() || !ensure_top_level_entry(module) ||
        !resolve_value_error() || !build_sort_code() || !fetch_type_objects()) {
        return exec_failed(globals, 1);
    }
    if (!bind_numpy(globals)) {
        return exec_failed(globals, 2);
    }
    if (!bind_int_enum(globals)) {
        return exec_failed(globals, 5);
    }
    int sort_type_line = kClassLine;
    if (!bind_sort_type(globals, &sort_type_line)) {
        return exec_failed(globals, sort_type_line);
    }
    if (!bind_sort(globals)) {
        return exec_failed(globals, kSignatureLine);
    }
    if (!bind_test_dict(globals)) {
        return exec_failed(globals, 1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Module definition

PyModuleDef_Slot tidyarray_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // The process-wide state allows one interpreter per process.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef tidyarray_module = {
    PyModuleDef_HEAD_INIT,
    "tidyarray",
    nullptr,  // no docstring
    0,        // no per-module state: it is process-wide
    nullptr,  // sort is made by the execution step
    tidyarray_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tidyarray() {
    return PyModuleDef_Init(&tidyarray_module);
}
