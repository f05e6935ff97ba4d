// The process-wide state of tidyarray.
//
// One copy per process, made by the module's execution step and kept until
// the process ends: the module has no tear-down, and by the time static
// destructors run the interpreter may be gone. So every object pointer here
// owns one reference that is never dropped, except when a later execution
// step replaces it with a fresh one.
#pragma once

#include "numpy_api.hpp"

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
    PyObject* test;
    PyObject* ValueError;
    PyObject* tidyarray;
    PyObject* numpy;
    PyObject* enum_;
    // attributes used by the import
    PyObject* spec;
    PyObject* initializing;
    PyObject* name;
    PyObject* prepare;
    PyObject* module;
    PyObject* qualname;
    PyObject* mro_entries;
    PyObject* orig_bases;
    // SortType members, in order of definition
    PyObject* BUBBLE_SORT;
    PyObject* QUICK_SORT;
    PyObject* COUNTING_SORT;
    PyObject* RADIX_SORT;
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
    {&Strings::test, "__test__"},
    {&Strings::ValueError, "ValueError"},
    {&Strings::tidyarray, "tidyarray"},
    {&Strings::numpy, "numpy"},
    {&Strings::enum_, "enum"},
    {&Strings::spec, "__spec__"},
    {&Strings::initializing, "_initializing"},
    {&Strings::name, "__name__"},
    {&Strings::prepare, "__prepare__"},
    {&Strings::module, "__module__"},
    {&Strings::qualname, "__qualname__"},
    {&Strings::mro_entries, "__mro_entries__"},
    {&Strings::orig_bases, "__orig_bases__"},
    {&Strings::BUBBLE_SORT, "BUBBLE_SORT"},
    {&Strings::QUICK_SORT, "QUICK_SORT"},
    {&Strings::COUNTING_SORT, "COUNTING_SORT"},
    {&Strings::RADIX_SORT, "RADIX_SORT"},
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
    {&Strings::unknown_sort_type, "未知排序类型"},
};

struct ModuleState {
    PyObject* module;                // the initialised module, or null
    int64_t interpreter_id = -1;     // the one interpreter allowed to import
    PyObject* builtins;              // the builtins module
    PyTypeObject* ndarray_type;      // numpy.ndarray
    PyObject* value_error;           // builtins.ValueError, as found at import
    PyObject* sort_code;             // sort.__code__
    PyObject* dtype_kwnames;         // ("dtype",), for calls with dtype=np.int32
    Strings str;
};

constinit ModuleState g_state{};

// Interns every string of kStringTexts. The old strings are replaced only
// once all the new ones exist, so no string is ever null after a success.
bool create_strings() {
    std::array<tidy::Ref, std::size(kStringTexts)> fresh;
    for (size_t i = 0; i < fresh.size(); ++i) {
        fresh[i] = tidy::Ref(PyUnicode_InternFromString(kStringTexts[i].text));
        if (!fresh[i]) {
            return false;
        }
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        Py_XSETREF(g_state.str.*kStringTexts[i].slot, fresh[i].release());
    }
    tidy::Ref kwnames(PyTuple_Pack(1, g_state.str.dtype));
    if (!kwnames) {
        return false;
    }
    Py_XSETREF(g_state.dtype_kwnames, kwnames.release());
    return true;
}

}  // namespace
