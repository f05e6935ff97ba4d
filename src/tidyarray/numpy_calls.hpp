// The NumPy calls of sort and the kernels, and the checks on what they give.
#pragma once

#include "globals.hpp"
#include "int32_view.hpp"
#include "module_state.hpp"
#include "py_handles.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace {

// np.<function>(argument, dtype=np.int32), with np looked up afresh for the
// function and again for the dtype. A new reference, or null with an error.
PyObject* call_with_int32_dtype(PyObject* globals, PyObject* function_name, PyObject* argument) {
    tidy::Ref np(lookup_global(globals, g_state.str.np));
    if (!np) {
        return nullptr;
    }
    tidy::Ref function(PyObject_GetAttr(np.get(), function_name));
    if (!function) {
        return nullptr;
    }
    np = tidy::Ref(lookup_global(globals, g_state.str.np));
    if (!np) {
        return nullptr;
    }
    tidy::Ref int32(PyObject_GetAttr(np.get(), g_state.str.int32));
    if (!int32) {
        return nullptr;
    }
    PyObject* args[] = {argument, int32.get()};
    return PyObject_Vectorcall(function.get(), args, 1, g_state.dtype_kwnames);
}

// True when obj is a numpy.ndarray or of a subclass; else TypeError.
bool require_ndarray(PyObject* obj) {
    if (PyObject_TypeCheck(obj, g_state.ndarray_type)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name,
                 g_state.ndarray_type->tp_name);
    return false;
}

// A work array of a kernel: np.<function>(length, dtype=np.int32), held
// through `view` for writing. np may have been rebound, so the array must
// also have exactly `length` elements and share no memory with what the
// arrays of `others` hold now. The kernel trusts nothing else about it:
// whether it may run its loops over the array's memory is its own later
// test (private_to_call). The new reference, or null with an error set and
// `view` empty.
tidy::Ref make_work_array(PyObject* globals, PyObject* function_name, uint64_t length,
                          Int32View& view, std::initializer_list<const Int32View*> others) {
    tidy::Ref requested(PyLong_FromUnsignedLongLong(length));
    if (!requested) {
        return {};
    }
    tidy::Ref array(call_with_int32_dtype(globals, function_name, requested.get()));
    if (!array || !require_ndarray(array.get()) ||
        !view.acquire(array.get(), Access::write, PY_SSIZE_T_MAX)) {
        return {};
    }
    if (static_cast<uint64_t>(view.length()) != length) {
        PyErr_Format(PyExc_ValueError, "Buffer has wrong length (expected %llu, got %zd)",
                     static_cast<unsigned long long>(length), view.length());
        view.release();
        return {};
    }
    if (std::any_of(others.begin(), others.end(),
                    [&](const Int32View* other) { return view.overlaps(*other); })) {
        PyErr_SetString(PyExc_ValueError, "Buffer shares memory with another array of the sort");
        view.release();
        return {};
    }
    return array;
}

}  // namespace
