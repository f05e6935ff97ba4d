// The checks tidyarray's import makes before it runs any statement of its
// own: the interpreter version it was compiled for, NumPy's import of its C
// API table, and the sizes of the type objects whose structs the module was
// compiled against.
#pragma once

#include "module_state.hpp"
#include "numpy_api.hpp"
#include "py_handles.hpp"

#include <cctype>
#include <cstring>

namespace {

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

}  // namespace
