// The NumPy calls of sort and the kernels, and the checks on what they give.
//
// Each call np.<function>(argument, dtype=np.int32) looks up np.<function>
// and then np.int32, as the Python statement does. When np is the numpy
// module bound at import, as a plain module, and both attributes are the
// genuine NumPy objects (the same objects, captured at import from NumPy's
// C module and its C API), the array is made through NumPy's C API instead
// of through the call: the same array, made by the same allocator, with
// nothing else that a caller could see. Anything else is called as written.
// The same holds for the result's tolist (to_list).
#pragma once

#include "globals.hpp"
#include "heap_array.hpp"
#include "int32_view.hpp"
#include "list_read.hpp"
#include "lookup_cache.hpp"
#include "result_list.hpp"
#include "module_state.hpp"
#include "numpy_api.hpp"
#include "py_handles.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// The genuine NumPy objects

// module.<name> when it is a C function of that module named <name>, as
// the genuine array, zeros and empty are; else null. Borrowed.
PyObject* c_function_of(PyObject* module, const char* name) {
    PyObject* function = PyDict_GetItemString(PyModule_GetDict(module), name);
    if (function == nullptr || !PyCFunction_Check(function) ||
        PyCFunction_GetSelf(function) != module) {
        return nullptr;
    }
    const PyMethodDef* method = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
    return std::strcmp(method->ml_name, name) == 0 ? function : nullptr;
}

// Captures, once np is bound, the objects that calls of np are compared
// with: the module bound as np, numpy.array, numpy.zeros and numpy.empty as
// NumPy's C module defines them (numpy._core._multiarray_umath from NumPy 2,
// numpy.core._multiarray_umath before; import_array has loaded it), and the
// scalar type of NPY_INT32. Each that cannot be found is left null, which
// sends the calls it stands for through Python. False only with an error.
bool capture_genuine_numpy(PyObject* globals) {
    PyObject* np = PyDict_GetItemWithError(globals, g_state.str.np);
    if (np == nullptr) {
        return !PyErr_Occurred();
    }
    tidy::Ref core;
    for (const char* name : {"numpy._core._multiarray_umath", "numpy.core._multiarray_umath"}) {
        tidy::Ref module_name(PyUnicode_FromString(name));
        if (!module_name) {
            return false;
        }
        core = tidy::Ref(PyImport_GetModule(module_name.get()));
        if (core || PyErr_Occurred()) {
            break;
        }
    }
    if (PyErr_Occurred()) {
        return false;
    }
    // NumPy 1.26 answers for numpy._core._multiarray_umath, the name NumPy
    // 2's headers import first, with a Python module that re-exports the C
    // module's functions: the module they belong to is the one to compare with.
    if (core && PyModule_Check(core.get())) {
        PyObject* array = PyDict_GetItemString(PyModule_GetDict(core.get()), "array");
        PyObject* owner = array && PyCFunction_Check(array) ? PyCFunction_GetSelf(array) : nullptr;
        if (owner && PyModule_Check(owner)) {
            core = tidy::Ref::borrowed(owner);
        }
    }
    const bool c_module = core && PyModule_Check(core.get());
    tidy::Ref int32(reinterpret_cast<PyObject*>(PyArray_TypeObjectFromType(NPY_INT32)));
    if (!int32) {
        return false;
    }
    Py_XSETREF(g_state.numpy_module, Py_NewRef(np));
    PyObject* const functions[] = {
        c_module ? c_function_of(core.get(), "array") : nullptr,
        c_module ? c_function_of(core.get(), "zeros") : nullptr,
        c_module ? c_function_of(core.get(), "empty") : nullptr,
    };
    Py_XSETREF(g_state.numpy_array, Py_XNewRef(functions[0]));
    Py_XSETREF(g_state.numpy_zeros, Py_XNewRef(functions[1]));
    Py_XSETREF(g_state.numpy_empty, Py_XNewRef(functions[2]));
    Py_XSETREF(g_state.numpy_int32, int32.release());
    return true;
}

// True when np is the numpy module bound at import and a plain module, so
// that its attributes are read from its dict and no Python code runs.
bool is_genuine_numpy(PyObject* np) {
    return np != nullptr && np == g_state.numpy_module && Py_IS_TYPE(np, &PyModule_Type);
}

// The genuine function of the name np.<function_name>, or null.
PyObject* genuine_function(PyObject* function_name) {
    if (function_name == g_state.str.array) {
        return g_state.numpy_array;
    }
    if (function_name == g_state.str.zeros) {
        return g_state.numpy_zeros;
    }
    return function_name == g_state.str.empty ? g_state.numpy_empty : nullptr;
}

// ---------------------------------------------------------------------------
// np.<function>(argument, dtype=np.int32)

// What the call is made of, looked up as the statement does.
struct Int32Call {
    tidy::Ref function;         // np.<function>
    tidy::Ref int32;            // np.int32
    bool numpy_module = false;  // np was the genuine numpy module at both lookups

    // True when the call is the genuine function of that name with
    // numpy.int32, made through the genuine numpy module.
    bool is_genuine(PyObject* function_name) const {
        PyObject* genuine = genuine_function(function_name);
        return numpy_module && genuine != nullptr && function.get() == genuine &&
               int32.get() == g_state.numpy_int32;
    }
};

// The bit of knows() that tells what np.<function_name> finds.
unsigned known_bit(PyObject* function_name) {
    if (function_name == g_state.str.array) {
        return kKnowsArray;
    }
    return function_name == g_state.str.zeros ? kKnowsZeros : kKnowsEmpty;
}

// Looks up np.<function_name>, then np again and np.int32; while they are
// known to find the genuine objects (lookup_cache.hpp), takes those. False
// with an error set when a lookup fails.
bool look_up_int32_call(PyObject* globals, PyObject* function_name, Int32Call& call) {
    if (knows(globals, known_bit(function_name))) {
        call.numpy_module = true;
        call.function = tidy::Ref::borrowed(genuine_function(function_name));
        call.int32 = tidy::Ref::borrowed(g_state.numpy_int32);
        return true;
    }
    tidy::Ref np(lookup_global(globals, g_state.str.np));
    if (!np) {
        return false;
    }
    call.numpy_module = is_genuine_numpy(np.get());
    call.function = tidy::Ref(PyObject_GetAttr(np.get(), function_name));
    if (!call.function) {
        return false;
    }
    np = tidy::Ref(lookup_global(globals, g_state.str.np));
    if (!np) {
        return false;
    }
    call.numpy_module = call.numpy_module && is_genuine_numpy(np.get());
    call.int32 = tidy::Ref(PyObject_GetAttr(np.get(), g_state.str.int32));
    return static_cast<bool>(call.int32);
}

// The call through Python: a new reference, or null with an error.
PyObject* call_with_int32_dtype(const Int32Call& call, PyObject* argument) {
    PyObject* args[] = {argument, call.int32.get()};
    return PyObject_Vectorcall(call.function.get(), args, 1, g_state.dtype_kwnames);
}

// numpy.array(list, dtype=numpy.int32) made through the C API: the same
// ndarray (one C-contiguous, aligned dimension of native int32 that owns
// its memory, from NumPy's allocator), filled straight from the items. Only
// for items that are all exact ints within int32: NumPy gives those the
// values they have, and converts them without running Python code or
// warning. An empty Ref, with no error set, when an item is anything else
// or when the memory cannot be had: the call through Python then does what
// it does with them.
tidy::Ref fill_int32_array(PyObject* list) {
    npy_intp length = PyList_GET_SIZE(list);
    tidy::Ref array(PyArray_SimpleNew(1, &length, NPY_INT32));
    if (!array) {
        PyErr_Clear();
        return {};
    }
    auto* data = static_cast<int32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    const tidy::list::Read read = tidy::list::read_exact_int32_items(list, data);
    if (read == tidy::list::Read::interrupted) {
        // The SIGINT stays pending, to be handled once NumPy has converted
        // the items, as it would be had NumPy done all.
        PyErr_SetInterrupt();
    }
    return read == tidy::list::Read::read ? std::move(array) : tidy::Ref();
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

// Whether the genuine np.zeros or np.empty would make an array of `length`
// elements: the call is the genuine one, and the length an npy_intp.
bool makes_genuine_array(const Int32Call& call, PyObject* function_name, uint64_t length) {
    return call.is_genuine(function_name) && length <= static_cast<uint64_t>(NPY_MAX_INTP);
}

// The genuine np.zeros or np.empty of `length` elements, made as
// PyArray_ZEROS or PyArray_EMPTY, which are what the genuine functions run.
PyObject* genuine_array(PyObject* function_name, uint64_t length) {
    npy_intp dims[] = {static_cast<npy_intp>(length)};
    return function_name == g_state.str.zeros ? PyArray_ZEROS(1, dims, NPY_INT32, 0)
                                              : PyArray_EMPTY(1, dims, NPY_INT32, 0);
}

// np.<function_name>(length, dtype=np.int32) for np.zeros or np.empty, with
// the call as `call` looked it up: the genuine call is made as
// genuine_array().
PyObject* call_with_length(const Int32Call& call, PyObject* function_name, uint64_t length) {
    if (makes_genuine_array(call, function_name, length)) {
        return genuine_array(function_name, length);
    }
    tidy::Ref requested(PyLong_FromUnsignedLongLong(length));
    return requested ? call_with_int32_dtype(call, requested.get()) : nullptr;
}

// A work array of a kernel: np.<function>(length, dtype=np.int32), with the
// call as `call` looked it up, held through `view` for writing. np may have
// been rebound, so the array must also have exactly `length` elements and
// share no memory with what the arrays of `others` (views that hold an
// export; a null entry stands for memory of the call's own, which no array
// of np's can share) hold now. The kernel trusts nothing else about it:
// whether it may run its loops over the array's memory is its own later
// test (private_to_call). The new reference, or null with an error set and
// `view` empty.
tidy::Ref make_work_array(const Int32Call& call, PyObject* function_name, uint64_t length,
                          Int32View& view, std::initializer_list<const Int32View*> others) {
    tidy::Ref array(call_with_length(call, function_name, length));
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
    if (std::any_of(others.begin(), others.end(), [&](const Int32View* other) {
            return other != nullptr && view.overlaps(*other);
        })) {
        PyErr_SetString(PyExc_ValueError, "Buffer shares memory with another array of the sort");
        view.release();
        return {};
    }
    return array;
}

// ---------------------------------------------------------------------------
// sorted.tolist()

// The data of `array` when it is exactly a numpy.ndarray of one aligned,
// C-contiguous dimension of native int32, else null. Its tolist is then
// the genuine one (the type's methods cannot be replaced), and gives a new
// Python int of each element's value.
const int32_t* plain_int32_data(PyObject* array) {
    if (!Py_IS_TYPE(array, g_state.ndarray_type)) {
        return nullptr;
    }
    auto* arr = reinterpret_cast<PyArrayObject*>(array);
    const bool plain = PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == NPY_INT32 &&
                       PyArray_ISNOTSWAPPED(arr) && PyArray_ISALIGNED(arr) &&
                       PyArray_IS_C_CONTIGUOUS(arr);
    return plain ? static_cast<const int32_t*>(PyArray_DATA(arr)) : nullptr;
}

// The list of sorted.tolist(), which must be a list (or None); the array is
// dropped once tolist has run. When np is the genuine numpy and the array a
// plain int32 ndarray, the list is built here instead, with the values
// tolist gives; equal neighbours are then one int object. `holders` counts
// the references the call holds to sorted (to_list's own among them), and
// `name` is its variable, for the messages.
//
// Python code may have run since the kernel last checked the array (the
// drop of its work arrays can run finalizers), and the build polls for
// signals, which runs handlers. So the build reads the array itself only
// when it is private to the call; any other plain int32 ndarray is first
// shown to be in memory that an ndarray owns and then read at once, with
// nothing run in between: copied to the heap for the build, or read by
// tolist, which runs no Python code over it.
PyObject* to_list(tidy::Ref sorted, Py_ssize_t holders, const char* name, bool genuine_numpy) {
    if (const int32_t* data = plain_int32_data(sorted.get())) {
        auto* array = reinterpret_cast<PyArrayObject*>(sorted.get());
        const npy_intp n = PyArray_DIM(array, 0);
        const size_t bytes = static_cast<size_t>(n) * sizeof(int32_t);
        if (private_to_call(sorted.get(), holders)) {
            if (genuine_numpy) {
                return tidy::list::build_int_list(data, n, tidy::kOnSignal);
            }
        } else if (!require_ndarray_memory(array, data, bytes, name)) {
            return nullptr;
        } else if (genuine_numpy) {
            // Without heap memory for the copy, tolist builds the list.
            if (tidy::HeapArray<int32_t> copy =
                    tidy::allocate_array<int32_t>(static_cast<size_t>(n))) {
                std::memcpy(copy.get(), data, bytes);
                return tidy::list::build_int_list(copy.get(), n, tidy::kOnSignal);
            }
        }
    }
    tidy::Ref list(PyObject_CallMethodNoArgs(sorted.get(), g_state.str.tolist));
    sorted = tidy::Ref();
    if (!list) {
        return nullptr;
    }
    if (list.get() != Py_None && !PyList_CheckExact(list.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "list",
                     Py_TYPE(list.get())->tp_name);
        return nullptr;
    }
    return list.release();
}

}  // namespace
