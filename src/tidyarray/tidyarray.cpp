// tidyarray: sorts a list of ints by turning it into a one-dimensional
// NumPy int32 array, running one of four algorithms on it, and returning the
// array's contents as a new list. The algorithm is named by SortType, an
// IntEnum.
//
// The module uses multi-phase initialisation, and its state is
// process-wide: it may live in one interpreter per process, and importing
// it again gives back the one module object. The first interpreter to
// import it claims it; a failed import gives the claim up again, and a
// successful one binds the module to its interpreter for the life of the
// process. This file is the module's only translation unit. It includes
// every part of the module, each after the parts it uses, and holds the
// create step, the execution step and the module definition.

#include "py_handles.hpp"        // Ref, ErrorStash, GilRelease, get_optional_attr, kOnSignal
#include "route_thresholds.hpp"  // every size at which the code changes route, shared with tidylist
#include "heap_array.hpp"        // HeapArray, shared with tidylist
#include "algorithms.hpp"  // the algorithm codes and the unknown code's message, shared with tidylist
#include "int32_kernels.hpp"  // the Python-free int32 loops, shared with tidylist
#include "list_read.hpp"      // the read of the list's items, shared with tidylist
#include "result_list.hpp"    // result lists, and the list of new ints, shared with tidylist
#include "list_items.hpp"  // the items kept for a result of the list's own ints, shared with tidylist
#include "item_route.hpp"    // the radix sort of distinct values whose result holds the list's ints
#include "numpy_api.hpp"     // NumPy's C API, file-local to this translation unit
#include "module_state.hpp"  // the process-wide state and the interned strings
#include "traceback_lines.hpp"  // the line number of every traceback entry, named
#include "traceback.hpp"        // add_traceback and fail: how a failing function ends
#include "globals.hpp"          // global lookups: the module namespace, then builtins
#include "lookup_cache.hpp"     // what lookups find, known while the dicts they read stay unchanged
#include "int32_view.hpp"       // Int32View, the validated hold on an int_t array; private_to_call
#include "numpy_calls.hpp"     // np.array, np.zeros, np.empty, tolist, and checks on what they give
#include "zero_fill_scan.hpp"  // the check that np.zeros's counters are zero, without Python
#include "sort_input.hpp"   // np_arr, or the list's own values in its place, as a kernel takes them
#include "work_arrays.hpp"  // a kernel's work arrays: np's, or memory of the call's own
#include "kernels.hpp"      // the four kernels
#include "function_object.hpp"  // the native function type of sort
#include "sort_function.hpp"    // sort: argument layer, body, and its def statement
#include "import_checks.hpp"    // interpreter version, NumPy's C API, type sizes
#include "sort_type_class.hpp"  // the class statement of SortType

#include <cstdint>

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

// Gives up the interpreter's claim on the module after a failed import, so
// that any interpreter may import it next: forgets the interpreter and
// drops every process-wide object the attempt stored. It runs in the
// failing interpreter with its lock held, so the next claimant neither
// drops (perhaps frees) another interpreter's objects nor uses them.
//
// The function type stays ready (ready_function_type): its dict and MRO
// are ordinary objects of the allocator that legacy sub-interpreters share
// with the main interpreter, under the one lock they share, on 3.10 to
// 3.13; isolated sub-interpreters never reach the create step
// (Py_mod_multiple_interpreters). A module object whose create step ran
// but whose execution step never does (importlib.util.module_from_spec
// alone) keeps the claim.
void release_claim() {
    g_state.interpreter_id = -1;
    Py_CLEAR(g_state.builtins);
    Py_CLEAR(g_state.ndarray_type);
    Py_CLEAR(g_state.value_error);
    Py_CLEAR(g_state.sort_code);
    Py_CLEAR(g_state.dtype_kwnames);
    Py_CLEAR(g_state.numpy_module);
    Py_CLEAR(g_state.numpy_array);
    Py_CLEAR(g_state.numpy_zeros);
    Py_CLEAR(g_state.numpy_empty);
    Py_CLEAR(g_state.numpy_int32);
    for (const StringText& string : kStringTexts) {
        Py_CLEAR(g_state.str.*string.slot);
    }
    for (PyObject*& member : g_state.sort_type_members) {
        Py_CLEAR(member);
    }
    forget_lookups();
}

// A new module object named after the ModuleSpec, with its loader, origin and parent.
PyObject* new_module(PyObject* spec) {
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

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1) {
        return nullptr;
    }
    const bool claimed_here = g_state.interpreter_id == -1;
    if (claimed_here) {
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
    PyObject* module = new_module(spec);
    if (!module && claimed_here && !g_state.bound) {
        release_claim();
    }
    return module;
}

// ---------------------------------------------------------------------------
// Execution step, one function per step that can fail

// Enters the module in sys.modules as "tidyarray" unless that entry exists,
// so that an import under a package-qualified name is found by its own name;
// `added` tells whether it did.
bool ensure_top_level_entry(PyObject* module, bool& added) {
    tidy::Ref existing(PyImport_GetModule(g_state.str.tidyarray));
    if (existing) {
        return true;
    }
    added = !PyErr_Occurred() &&
            PyObject_SetItem(PyImport_GetModuleDict(), g_state.str.tidyarray, module) == 0;
    return added;
}

// Removes the "tidyarray" entry of sys.modules if it is this module: the
// entry a failed import added must not hand the half-built module to a
// later `import tidyarray`. User code run since (the IntEnum metaclass,
// say) may have put another object there, which stays. The pending
// exception is set aside meanwhile; an error of the removal is discarded.
void remove_top_level_entry(PyObject* module) {
    tidy::ErrorStash pending;
    tidy::Ref entry(PyImport_GetModule(g_state.str.tidyarray));
    if (entry.get() == module) {
        PyObject_DelItem(PyImport_GetModuleDict(), g_state.str.tidyarray);
    }
}

// The ValueError that sort raises, resolved once: rebinding ValueError later
// changes nothing.
bool resolve_value_error() {
    tidy::Ref value_error(lookup_builtin(g_state.str.ValueError));
    if (!value_error) {
        return false;
    }
    Py_XSETREF(g_state.value_error, value_error.release());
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
        // The import reads the globals (for the package) and never the locals.
        numpy = tidy::Ref(
            PyImport_ImportModuleLevelObject(g_state.str.numpy, globals, nullptr, nullptr, 0));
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
    tidy::Ref from_list(PyList_New(1));
    if (!from_list) {
        return false;
    }
    PyList_SET_ITEM(from_list.get(), 0, Py_NewRef(g_state.str.IntEnum));
    tidy::Ref enum_module(
        PyImport_ImportModuleLevelObject(g_state.str.enum_, globals, nullptr, from_list.get(), 0));
    if (!enum_module) {
        return false;
    }
    tidy::Ref int_enum(import_from(enum_module.get(), g_state.str.IntEnum));
    return int_enum && PyDict_SetItem(globals, g_state.str.IntEnum, int_enum.get()) == 0;
}

// __test__ = {}
bool bind_test_dict(PyObject* globals) {
    tidy::Ref test(PyDict_New());
    return test && PyDict_SetItem(globals, g_state.str.dunder_test, test.get()) == 0;
}

// What an execution step has done that its failure must know of.
struct ExecProgress {
    bool added_top_level_entry = false;
    bool made_sort = false;
};

// Ends a failed execution step so that a later import, in any interpreter,
// starts afresh: removes the top-level entry the step added, clears the
// module reference and gives up the claim. Once sort exists (only the last
// step, __test__, can fail after it, with MemoryError) the claim and the
// state stay: the discarded module holds a function that reads them at
// every call.
int exec_failed(PyObject* module, const ExecProgress& progress) {
    if (progress.added_top_level_entry) {
        remove_top_level_entry(module);
    }
    Py_CLEAR(g_state.module);
    if (!progress.made_sort && !g_state.bound) {
        release_claim();
    }
    return -1;
}

// The same, after the traceback entry "init tidyarray" at `line`.
int exec_failed_at(PyObject* globals, int line, PyObject* module, const ExecProgress& progress) {
    add_traceback(kInitName, line, globals);
    return exec_failed(module, progress);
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
    ExecProgress progress;

    PyObject* globals = PyModule_GetDict(module);
    PyObject* builtins = PyImport_AddModule("builtins");
    if (!globals || !builtins) {
        return exec_failed(module, progress);
    }
    Py_XSETREF(g_state.builtins, Py_NewRef(builtins));
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0 ||
        !check_interpreter_version() || !create_strings()) {
        return exec_failed(module, progress);
    }

    if (import_numpy_api() < 0 || !ready_function_type() ||
        !ensure_top_level_entry(module, progress.added_top_level_entry) || !resolve_value_error() ||
        !build_sort_code() || !fetch_type_objects()) {
        return exec_failed_at(globals, kLineModuleSetup, module, progress);
    }
    if (!bind_numpy(globals) || !capture_genuine_numpy(globals)) {
        return exec_failed_at(globals, kLineImportNumpy, module, progress);
    }
    if (!bind_int_enum(globals)) {
        return exec_failed_at(globals, kLineImportIntEnum, module, progress);
    }
    int sort_type_line = kLineClassSortType;
    if (!bind_sort_type(globals, &sort_type_line)) {
        return exec_failed_at(globals, sort_type_line, module, progress);
    }
    if (!bind_sort(globals)) {
        return exec_failed_at(globals, kLineSortSignature, module, progress);
    }
    capture_sort_type(globals);
    progress.made_sort = true;
    if (!bind_test_dict(globals)) {
        return exec_failed_at(globals, kLineModuleSetup, module, progress);
    }
    g_state.bound = true;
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
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tidyarray",
    .m_doc = nullptr,      // no docstring
    .m_size = 0,           // no per-module state: it is process-wide
    .m_methods = nullptr,  // sort is made by the execution step
    .m_slots = tidyarray_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tidyarray() {
    return PyModuleDef_Init(&tidyarray_module);
}
