// tidybench: a bench-only extension module, built next to tidylist from the
// same headers and with the same flags, and never installed. It gives the
// benchmark two reference points that the real modules must not expose:
//
//  - round_trip(list): tidylist's own list -> int32 array -> new list
//    conversion with no sorting in between, the floor under every
//    tidylist.sort call;
//  - textbook_bubble(list): the same conversion around the plain bubble sort
//    whose inner loop branches on every comparison.

#include "py_handles.hpp"
#include "list_read.hpp"
#include "result_list.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// The bubble sort as textbooks write it: n(n-1)/2 comparisons, each followed
// by a conditional exchange that the compiler keeps as a branch.
void textbook_bubble_sort_int32(int32_t* a, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = 0; j + 1 < n - i; ++j) {
            if (a[j] > a[j + 1]) {
                const int32_t t = a[j];
                a[j] = a[j + 1];
                a[j + 1] = t;
            }
        }
    }
}

// The list argument of both functions, or null with TypeError set.
PyObject* list_argument(PyObject* arg) {
    if (!PyList_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "a list is required");
        return nullptr;
    }
    return arg;
}

// list -> int32 array -> work on the array -> new list, through tidylist's
// own conversion, so the floor measures exactly what sort pays for.
PyObject* convert_work_and_build(PyObject* arg, void (*work)(int32_t*, size_t)) {
    PyObject* items = list_argument(arg);
    if (!items) {
        return nullptr;
    }
    const Py_ssize_t n = PyList_GET_SIZE(items);
    tidy::HeapArray<int32_t> array = tidy::allocate_array<int32_t>(static_cast<size_t>(n));
    if (!array) {
        PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
        return nullptr;
    }
    if (tidy::list::read_int32_items(items, n, array.get()) != tidy::list::Read::read) {
        return nullptr;
    }
    work(array.get(), static_cast<size_t>(n));
    return tidy::list::build_int_list(array.get(), n);
}

PyObject* round_trip(PyObject*, PyObject* arg) {
    return convert_work_and_build(arg, [](int32_t*, size_t) {});
}

PyObject* textbook_bubble(PyObject*, PyObject* arg) {
    return convert_work_and_build(arg, textbook_bubble_sort_int32);
}

PyMethodDef tidybench_methods[] = {
    {.ml_name = "round_trip",
     .ml_meth = round_trip,
     .ml_flags = METH_O,
     .ml_doc = "list -> int32 array -> new list, nothing sorted"},
    {.ml_name = "textbook_bubble",
     .ml_meth = textbook_bubble,
     .ml_flags = METH_O,
     .ml_doc = "bubble sort with a branch per comparison"},
    {},
};

PyModuleDef tidybench_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tidybench",
    .m_doc = "Reference points for the tidysort benchmark; not part of the package.",
    .m_size = -1,
    .m_methods = tidybench_methods,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tidybench() {
    return PyModule_Create(&tidybench_module);
}
