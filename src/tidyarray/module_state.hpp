// The process-wide state of tidyarray.
//
// One copy per process, made by the module's execution step and kept until
// the process ends: the module has no tear-down, and by the time static
// destructors run the interpreter may be gone. So every object pointer here
// owns one reference that is never dropped, except when a later execution
// step replaces it with a fresh one, or when a failed import gives up its
// interpreter's claim (release_claim in tidyarray.cpp).
#pragma once

#include "algorithms.hpp"
#include "py_handles.hpp"

#include <array>
#include <cstdint>
#include <iterator>

namespace {

// The source file name of the traceback entries and of sort.__code__. The
// angle brackets tell linecache that there is no such file to show lines of.
constexpr const char kSourceFile[] = "<tidyarray>";

// Identifiers and literal strings, interned once per execution step.
struct Strings {
    // names of the module namespace
    PyObject* np;
    PyObject* IntEnum;
    PyObject* SortType;
    PyObject* sort;
    PyObject* dunder_test;
    PyObject* ValueError;
    PyObject* tidyarray;
    PyObject* numpy;
    PyObject* enum_;
    // attributes used by the import
    PyObject* dunder_spec;
    PyObject* initializing;
    PyObject* dunder_name;
    PyObject* dunder_prepare;
    PyObject* dunder_module;
    PyObject* dunder_qualname;
    PyObject* dunder_mro_entries;
    PyObject* dunder_orig_bases;
    // NumPy names used by sort and the kernels
    PyObject* array;
    PyObject* int32;
    PyObject* zeros;
    PyObject* empty;
    PyObject* dtype;
    PyObject* tolist;
    // parameters, locals and annotations of sort
    PyObject* arr;
    PyObject* sort_type;
    PyObject* np_arr;
    PyObject* return_;
    PyObject* list_of_int;
    // texts
    PyObject* empty_str;
    PyObject* subclass_note;
    PyObject* unknown_sort_type;
};

struct StringText {
    PyObject* Strings::*slot;
    const char* text;
};

constexpr StringText kStringTexts[] = {
    {&Strings::np, "np"},
    {&Strings::IntEnum, "IntEnum"},
    {&Strings::SortType, "SortType"},
    {&Strings::sort, "sort"},
    {&Strings::dunder_test, "__test__"},
    {&Strings::ValueError, "ValueError"},
    {&Strings::tidyarray, "tidyarray"},
    {&Strings::numpy, "numpy"},
    {&Strings::enum_, "enum"},
    {&Strings::dunder_spec, "__spec__"},
    {&Strings::initializing, "_initializing"},
    {&Strings::dunder_name, "__name__"},
    {&Strings::dunder_prepare, "__prepare__"},
    {&Strings::dunder_module, "__module__"},
    {&Strings::dunder_qualname, "__qualname__"},
    {&Strings::dunder_mro_entries, "__mro_entries__"},
    {&Strings::dunder_orig_bases, "__orig_bases__"},
    {&Strings::array, "array"},
    {&Strings::int32, "int32"},
    {&Strings::zeros, "zeros"},
    {&Strings::empty, "empty"},
    {&Strings::dtype, "dtype"},
    {&Strings::tolist, "tolist"},
    {&Strings::arr, "arr"},
    {&Strings::sort_type, "sort_type"},
    {&Strings::np_arr, "np_arr"},
    {&Strings::return_, "return"},
    {&Strings::list_of_int, "list[int]"},
    {&Strings::empty_str, ""},
    {&Strings::subclass_note, "Subclasses of built-in types are rejected; pass a plain list."},
    {&Strings::unknown_sort_type, tidy::kUnknownSortType},
};
static_assert(sizeof(Strings) == std::size(kStringTexts) * sizeof(PyObject*),
              "every string of Strings needs its text");

struct ModuleState {
    PyObject* module;             // the module being or having been initialised, or null
    bool bound = false;           // an import succeeded: the claim below is final
    int64_t interpreter_id = -1;  // the one interpreter allowed to import, or -1: any
    PyObject* builtins;           // the builtins module
    PyTypeObject* ndarray_type;   // numpy.ndarray
    PyObject* value_error;        // builtins.ValueError, as found at import
    PyObject* sort_code;          // sort.__code__
    PyObject* dtype_kwnames;      // ("dtype",), for calls with dtype=np.int32
    Strings str;
    // The names of the SortType members, by the code of their algorithm
    // (tidy::kAlgorithms), interned with the strings above.
    PyObject* sort_type_members[tidy::kAlgorithmCount];
    // The genuine NumPy objects, captured at import (capture_genuine_numpy)
    // and compared by identity at each call; each null when it could not be
    // had, which sends every call through Python.
    PyObject* numpy_module;  // the numpy module bound as np
    PyObject* numpy_array;   // numpy.array, from NumPy's C module
    PyObject* numpy_zeros;   // numpy.zeros, from NumPy's C module
    PyObject* numpy_empty;   // numpy.empty, from NumPy's C module
    PyObject* numpy_int32;   // numpy.int32, the C API's scalar type of NPY_INT32
    // SortType as the import made it, its metaclass, and the version tags
    // both had then (0 when the comparisons must always run; see
    // capture_sort_type in sort_function.hpp).
    PyObject* sort_type_class;
    PyTypeObject* sort_type_meta;
    unsigned int sort_type_version;
    unsigned int sort_type_meta_version;
};

constinit ModuleState g_state{};

// Interns every string of kStringTexts and every SortType member name. The
// old strings are replaced only once all the new ones exist, so no string is
// ever null after a success.
bool create_strings() {
    std::array<tidy::Ref, std::size(kStringTexts)> fresh;
    std::array<tidy::Ref, tidy::kAlgorithmCount> members;
    for (size_t i = 0; i < fresh.size(); ++i) {
        fresh[i] = tidy::Ref(PyUnicode_InternFromString(kStringTexts[i].text));
        if (!fresh[i]) {
            return false;
        }
    }
    for (size_t i = 0; i < members.size(); ++i) {
        members[i] = tidy::Ref(PyUnicode_InternFromString(tidy::kAlgorithms[i].sort_type_member));
        if (!members[i]) {
            return false;
        }
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        Py_XSETREF(g_state.str.*kStringTexts[i].slot, fresh[i].release());
    }
    for (size_t i = 0; i < members.size(); ++i) {
        Py_XSETREF(g_state.sort_type_members[i], members[i].release());
    }
    tidy::Ref kwnames(PyTuple_Pack(1, g_state.str.dtype));
    if (!kwnames) {
        return false;
    }
    Py_XSETREF(g_state.dtype_kwnames, kwnames.release());
    return true;
}

}  // namespace
