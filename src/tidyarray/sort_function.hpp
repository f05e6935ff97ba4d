// tidyarray.sort(arr, sort_type): the argument layer, the body, and the
// def statement that makes the function at import.
//
// The body turns arr into a fresh int32 array as np.array does (or reads the
// list's own values in its place, sort_input.hpp), picks a kernel by
// comparing sort_type with the SortType members in order, and returns the
// kernel's sorted array as a list, as its tolist does. np and SortType are
// looked up at each use (or their results known while the dicts they read
// are unchanged, lookup_cache.hpp), so rebinding them takes effect at the
// next use. While np is the genuine numpy, the array and the list are made
// natively (numpy_calls.hpp, to_list), with the same results.
#pragma once

#include "algorithms.hpp"
#include "function_object.hpp"
#include "globals.hpp"
#include "kernels.hpp"
#include "lookup_cache.hpp"
#include "module_state.hpp"
#include "py_handles.hpp"
#include "sort_input.hpp"
#include "traceback.hpp"
#include "traceback_lines.hpp"

#include <cassert>
#include <cstdint>
#include <iterator>
#include <utility>

namespace {

constexpr const char kSortName[] = "tidyarray.sort";

struct KernelRow {
    tidy::Algorithm algorithm;  // its SortType member is the one compared with
    Kernel kernel;
    int compare_line;
    int call_line;
};

// Compared in this order, the order of the codes; the first equal member
// picks the kernel.
constexpr KernelRow kKernelRows[] = {
    {tidy::Algorithm::bubble, bubble_sort, kLineCompareBubble, kLineCallBubble},
    {tidy::Algorithm::quick, quick_sort, kLineCompareQuick, kLineCallQuick},
    {tidy::Algorithm::counting, counting_sort, kLineCompareCounting, kLineCallCounting},
    {tidy::Algorithm::radix, radix_sort, kLineCompareRadix, kLineCallRadix},
};
static_assert(tidy::in_code_order(kKernelRows));

// The name of the SortType member of a row's algorithm.
PyObject* member_name(const KernelRow& row) {
    return g_state.sort_type_members[static_cast<size_t>(row.algorithm)];
}

// 1 when sort_type == SortType.<member>, with sort_type as the left operand;
// 0 when not; -1 with an error set. True, False and None are taken as they
// are; any other result goes through its truth test.
int selects(PyObject* globals, PyObject* sort_type, PyObject* member_name) {
    tidy::Ref sort_type_class(lookup_global(globals, g_state.str.SortType));
    if (!sort_type_class) {
        return -1;
    }
    tidy::Ref member(PyObject_GetAttr(sort_type_class.get(), member_name));
    if (!member) {
        return -1;
    }
    tidy::Ref equal(PyObject_RichCompare(sort_type, member.get(), Py_EQ));
    if (!equal) {
        return -1;
    }
    if (equal.get() == Py_True) {
        return 1;
    }
    if (equal.get() == Py_False || equal.get() == Py_None) {
        return 0;
    }
    return PyObject_IsTrue(equal.get());
}

// ---------------------------------------------------------------------------
// The row a selector picks, known without its comparisons
//
// Comparing sort_type with the members looks up SortType in the module
// namespace and each member on the class, and compares. While SortType is
// the class the import made, and neither it nor its metaclass has changed
// since (their version tags, which CPython renews on any change to a type's
// attributes or to those of its bases, are the ones they had then), the
// lookups give the same members as then and run no Python code; so do the
// comparisons of an exact int or a member with them, int's own. The row is
// then the selector's value, and nothing a caller could see is left out.

// Records SortType, after the import made it and bound it in globals, when
// its comparisons are int's and its members the codes; looking the members
// up also has the version tags assigned. Anything else leaves every call
// to its comparisons.
void capture_sort_type(PyObject* globals) {
    g_state.sort_type_version = 0;
    PyObject* sort_type = PyDict_GetItem(globals, g_state.str.SortType);
    if (sort_type == nullptr || !PyType_Check(sort_type) ||
        reinterpret_cast<PyTypeObject*>(sort_type)->tp_richcompare != PyLong_Type.tp_richcompare) {
        return;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(sort_type);
    for (const KernelRow& row : kKernelRows) {
        tidy::Ref member(PyObject_GetAttr(sort_type, member_name(row)));
        int overflow = 0;
        if (!member || Py_TYPE(member.get()) != type ||
            PyLong_AsLongAndOverflow(member.get(), &overflow) != static_cast<long>(row.algorithm)) {
            PyErr_Clear();
            return;
        }
    }
    PyTypeObject* meta = Py_TYPE(sort_type);
#if PY_VERSION_HEX >= 0x030C0000
    static_cast<void>(PyUnstable_Type_AssignVersionTag(type));
    static_cast<void>(PyUnstable_Type_AssignVersionTag(meta));
#endif
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ||
        !PyType_HasFeature(meta, Py_TPFLAGS_VALID_VERSION_TAG)) {
        return;
    }
    Py_XSETREF(g_state.sort_type_class, Py_NewRef(sort_type));
    g_state.sort_type_meta = meta;
    g_state.sort_type_meta_version = meta->tp_version_tag;
    g_state.sort_type_version = type->tp_version_tag;
}

bool unchanged_type(PyTypeObject* type, unsigned int version) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag == version;
}

// The index in kKernelRows (the code) of the row the comparisons of
// sort_type would pick, std::size(kKernelRows) for none; -1 when that is
// not known without running them.
int known_row(PyObject* globals, PyObject* sort_type) {
    if (g_state.sort_type_version == 0) {
        return -1;
    }
    PyObject* const sort_type_class = g_state.sort_type_class;
    if (!PyLong_CheckExact(sort_type) &&
        Py_TYPE(sort_type) != reinterpret_cast<PyTypeObject*>(sort_type_class)) {
        return -1;
    }
    // SortType is found, running no Python code, as the import bound it.
    if (!knows(globals, kKnowsSortType) || Py_TYPE(sort_type_class) != g_state.sort_type_meta ||
        !unchanged_type(reinterpret_cast<PyTypeObject*>(sort_type_class),
                        g_state.sort_type_version) ||
        !unchanged_type(g_state.sort_type_meta, g_state.sort_type_meta_version)) {
        return -1;
    }
    int overflow = 0;  // an int raises nothing here
    const long code = PyLong_AsLongAndOverflow(sort_type, &overflow);
    const auto rows = static_cast<long>(std::size(kKernelRows));
    return overflow == 0 && code >= 0 && code < rows ? static_cast<int>(code)
                                                     : static_cast<int>(rows);
}

// The items whose references are taken as the list is read, when sort_type
// is an int (a SortType member included) of the radix or counting sort's
// code. The comparisons still decide which kernel runs.
HoldItems items_to_hold(PyObject* sort_type) {
    int overflow = 0;  // an int raises nothing here
    const long code = PyLong_Check(sort_type) ? PyLong_AsLongAndOverflow(sort_type, &overflow) : -1;
    if (overflow != 0) {
        return HoldItems::none;
    }
    if (code == static_cast<long>(tidy::Algorithm::radix)) {
        return HoldItems::distinct;
    }
    return code == static_cast<long>(tidy::Algorithm::counting) ? HoldItems::distinct_in_order
                                                                : HoldItems::none;
}

// Raises the ValueError for a selector equal to no member, through the
// ValueError resolved at import.
void raise_unknown_sort_type() {
    tidy::Ref error(PyObject_CallOneArg(g_state.value_error, g_state.str.unknown_sort_type));
    if (error) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    }
}

PyObject* sort_body(PyObject* globals, PyObject* arr, PyObject* sort_type) {
    SortInput input;  // np_arr, its view released on every path before np_arr is dropped
    if (!input.make(globals, arr, items_to_hold(sort_type))) {
        return fail(kSortName, kLineBuildArray, globals, input);
    }
    const int known = known_row(globals, sort_type);
    for (const KernelRow& row : kKernelRows) {
        const int selected = known >= 0 ? &row - kKernelRows == known
                                        : selects(globals, sort_type, member_name(row));
        if (selected < 0) {
            return fail(kSortName, row.compare_line, globals, input);
        }
        if (selected == 0) {
            continue;
        }
        PyObject* list = row.kernel(globals, input);
        if (!list) {
            return fail(kSortName, row.call_line, globals, input);
        }
        input.release();
        return list;
    }
    raise_unknown_sort_type();
    return fail(kSortName, kLineUnknownSortType, globals, input);
}

// ---------------------------------------------------------------------------
// Argument layer, with the interpreter's wording for argument errors

PyObject* raise_argument_count(Py_ssize_t given, PyObject* globals) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 "sort", "exactly", static_cast<Py_ssize_t>(2), "s", given);
    add_traceback(kSortName, kLineSortSignature, globals);
    return nullptr;
}

PyObject* raise_keyword_error(const char* format, PyObject* name, PyObject* globals) {
    PyErr_Format(PyExc_TypeError, format, "sort", name);
    add_traceback(kSortName, kLineSortSignature, globals);
    return nullptr;
}

// The parameter a keyword name stands for: 0 arr, 1 sort_type, -1 neither.
int parameter_index(PyObject* name) {
    PyObject* const parameters[] = {g_state.str.arr, g_state.str.sort_type};
    for (int i = 0; i < 2; ++i) {
        if (name == parameters[i]) {
            return i;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (PyUnicode_Compare(name, parameters[i]) == 0) {
            return i;
        }
    }
    return -1;
}

PyObject* sort_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    PyObject* const globals = as_function(self)->globals;
    const Py_ssize_t positional = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (keywords == 0 ? positional != 2 : positional > 2) {
        return raise_argument_count(positional, globals);
    }
    PyObject* values[2] = {nullptr, nullptr};  // arr, sort_type; borrowed
    for (Py_ssize_t i = 0; i < positional; ++i) {
        values[i] = args[i];
    }
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(name)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", "sort");
            add_traceback(kSortName, kLineSortSignature, globals);
            return nullptr;
        }
        const int index = parameter_index(name);
        if (index < 0) {
            return raise_keyword_error("%s() got an unexpected keyword argument '%U'", name,
                                       globals);
        }
        if (values[index]) {
            return raise_keyword_error("%s() got multiple values for keyword argument '%U'", name,
                                       globals);
        }
        values[index] = args[positional + k];
    }
    for (Py_ssize_t i = 0; i < 2; ++i) {
        if (!values[i]) {
            return raise_argument_count(i, globals);
        }
    }

    PyObject* const arr = values[0];
    if (!PyList_CheckExact(arr)) {
        const bool subclass = PyList_Check(arr);
        PyErr_Format(PyExc_TypeError,
                     "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)%s%U",
                     "arr", "list", Py_TYPE(arr)->tp_name, subclass ? ". " : "",
                     subclass ? g_state.str.subclass_note : g_state.str.empty_str);
        return nullptr;
    }
    PyObject* result = sort_body(globals, arr, values[1]);
    assert((result != nullptr) != (PyErr_Occurred() != nullptr));
    return result;
}

// ---------------------------------------------------------------------------
// The def statement, run by the import

// sort.__code__: two positional-or-keyword arguments, the local names arr,
// sort_type and np_arr, flags 3 (optimised, new locals), first line
// kLineSortSignature, and no instructions: empty code, line and exception
// tables (from 3.11 on, PyCode_NewEmpty gives instructions that raise, and
// a line table for them). Built through code.replace, whose keywords hold
// across interpreter versions where the code constructor's arguments do not.
bool build_sort_code() {
    tidy::Ref empty(
        reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceFile, "sort", kLineSortSignature)));
    if (!empty) {
        return false;
    }
    tidy::Ref replace(PyObject_GetAttrString(empty.get(), "replace"));
    tidy::Ref args(PyTuple_New(0));
    tidy::Ref varnames(PyTuple_Pack(3, g_state.str.arr, g_state.str.sort_type, g_state.str.np_arr));
    tidy::Ref kwargs(Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:O,s:y,s:y}", "co_argcount", 2,
                                   "co_posonlyargcount", 0, "co_kwonlyargcount", 0, "co_nlocals", 3,
                                   "co_flags", CO_OPTIMIZED | CO_NEWLOCALS, "co_varnames",
                                   varnames.get(), "co_code", "", "co_linetable", ""));
    if (!replace || !args || !varnames || !kwargs) {
        return false;
    }
#if PY_VERSION_HEX >= 0x030B0000
    tidy::Ref no_bytes(PyBytes_FromStringAndSize(nullptr, 0));
    if (!no_bytes || PyDict_SetItemString(kwargs.get(), "co_exceptiontable", no_bytes.get()) < 0) {
        return false;
    }
#endif
    tidy::Ref code(PyObject_Call(replace.get(), args.get(), kwargs.get()));
    if (!code) {
        return false;
    }
    Py_XSETREF(g_state.sort_code, code.release());
    return true;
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
    tidy::Ref sort(
        new_sort_function(sort_vectorcall, globals, annotations.get(), g_state.sort_code));
    return sort && PyDict_SetItem(globals, g_state.str.sort, sort.get()) == 0;
}

}  // namespace
