// Int32View: a validated hold on a one-dimensional NumPy array of int_t.
//
// The view keeps a buffer export of the array for as long as its user runs,
// which holds a reference to it (so NumPy's resize, which checks for other
// references, refuses it meanwhile), and gives it back exactly once. The elements are read and written in
// place, from the array's data pointer at 4 bytes a step.
//
// The export is asked to be C-contiguous, and writable where the user
// writes, and it must cover exactly the array's own memory. sort's users can
// rebind the module's np, so the arrays that reach a view are not always
// the module's own; these demands are what keep every element access inside
// the array whatever np returns.
#pragma once

#include "numpy_api.hpp"
#include "py_handles.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

enum class Access { read, write };

// The longest array a sort takes: its length must fit an int32.
constexpr Py_ssize_t kMaxSortLength = INT32_MAX;

bool is_format_space(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

// What a buffer format character stands for, in the wording of the
// mismatch message; null for a character that is no single scalar type.
const char* format_type_name(char type) {
    switch (type) {
        case 'b': return "signed char";
        case 'B': return "unsigned char";
        case 'h': return "short";
        case 'H': return "unsigned short";
        case 'i': return "int";
        case 'I': return "unsigned int";
        case 'l': return "long";
        case 'L': return "unsigned long";
        case 'q': return "long long";
        case 'Q': return "unsigned long long";
        case 'n': return "Py_ssize_t";
        case 'N': return "size_t";
        case 'e': return "half";
        case 'f': return "float";
        case 'd': return "double";
        case 'g': return "long double";
        case '?': return "bool";
        case 'c': return "char";
        case 'O': return "Python object";
        default: return nullptr;
    }
}

// Size in bytes of a signed integer format character, in the platform's
// native sizes or in the standard ones; 0 for any other character.
size_t signed_integer_size(char type, bool standard_sizes) {
    switch (type) {
        case 'b': return 1;
        case 'h': return 2;
        case 'i': return standard_sizes ? 4 : sizeof(int);
        case 'l': return standard_sizes ? 4 : sizeof(long);
        case 'q': return 8;
        case 'n': return standard_sizes ? 0 : sizeof(Py_ssize_t);
        default: return 0;
    }
}

// True when `format` describes one 4-byte signed integer in the machine's
// byte order: an optional byte-order mark, then one type character, with
// spaces and line breaks skipped. Otherwise sets a ValueError.
bool check_int32_format(const char* format) {
    const char* p = format;
    while (is_format_space(*p)) {
        ++p;
    }
    bool standard_sizes = false;
    switch (*p) {
        case '@':
        case '^':
            ++p;
            break;
        case '=':
        case '<':  // the machine is little-endian
            standard_sizes = true;
            ++p;
            break;
        case '>':
        case '!':
            PyErr_Format(PyExc_ValueError,
                         "Buffer dtype mismatch, expected 'int_t' but got big-endian format '%s'",
                         format);
            return false;
        default:
            break;
    }
    while (is_format_space(*p)) {
        ++p;
    }
    const char type = *p;
    const char* rest = type ? p + 1 : p;
    while (is_format_space(*rest)) {
        ++rest;
    }
    const char* type_name = format_type_name(type);
    if (*rest != '\0' || type_name == nullptr) {
        PyErr_Format(PyExc_ValueError,
                     "Buffer dtype mismatch, expected 'int_t' but got format '%s'", format);
        return false;
    }
    if (signed_integer_size(type, standard_sizes) != sizeof(int32_t)) {
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected 'int_t' but got '%s'",
                     type_name);
        return false;
    }
    return true;
}

class Int32View {
public:
    Int32View() noexcept = default;
    Int32View(const Int32View&) = delete;
    Int32View& operator=(const Int32View&) = delete;
    ~Int32View() { release(); }

    // Takes the export of `array`, which must be a NumPy array (or None,
    // which leaves the view empty). False, with a ValueError or the
    // exporter's error set and nothing held, when the export is not one
    // dimension of int_t, does not cover the array's memory, or has more
    // than max_length elements. An export held before is given back first.
    [[nodiscard]] bool acquire(PyObject* array, Access access,
                               Py_ssize_t max_length = kMaxSortLength) {
        release();
        if (array == Py_None) {
            return true;
        }
        int flags = PyBUF_FORMAT | PyBUF_C_CONTIGUOUS;
        if (access == Access::write) {
            flags |= PyBUF_WRITABLE;
        }
        if (PyObject_GetBuffer(array, &buffer_, flags) < 0) {
            return false;
        }
        held_ = true;
        if (!check_export(array, max_length)) {
            release();
            return false;
        }
        data_ = static_cast<int32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
        length_ = PyArray_DIM(reinterpret_cast<PyArrayObject*>(array), 0);
        return true;
    }

    // Gives the export back, if one is held. An exception pending at the
    // call survives it; one raised by the release itself is discarded.
    void release() noexcept {
        if (held_) {
            held_ = false;
            data_ = nullptr;
            length_ = 0;
            tidy::ErrorStash pending;
            PyBuffer_Release(&buffer_);
        }
    }

    int32_t* data() const noexcept { return data_; }
    Py_ssize_t length() const noexcept { return length_; }

    // True when the two views' arrays share any byte.
    bool overlaps(const Int32View& other) const noexcept {
        const auto* a = reinterpret_cast<const char*>(data_);
        const auto* b = reinterpret_cast<const char*>(other.data_);
        const auto a_size = static_cast<size_t>(length_) * sizeof(int32_t);
        const auto b_size = static_cast<size_t>(other.length_) * sizeof(int32_t);
        return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
    }

private:
    bool check_export(PyObject* array, Py_ssize_t max_length) {
        if (buffer_.ndim != 1) {
            PyErr_Format(PyExc_ValueError,
                         "Buffer has wrong number of dimensions (expected %d, got %d)", 1,
                         buffer_.ndim);
            return false;
        }
        if (!check_int32_format(buffer_.format ? buffer_.format : "B")) {
            return false;
        }
        if (buffer_.itemsize != static_cast<Py_ssize_t>(sizeof(int32_t))) {
            PyErr_Format(PyExc_ValueError,
                         "Item size of buffer (%zd bytes) does not match size of 'int_t' (4 bytes)",
                         buffer_.itemsize);
            return false;
        }
        // The elements are reached through the array object, so the export
        // must describe exactly that object's memory.
        auto* arr = reinterpret_cast<PyArrayObject*>(array);
        if (!PyArray_Check(array) || PyArray_NDIM(arr) != 1 || buffer_.buf != PyArray_DATA(arr) ||
            buffer_.shape == nullptr || buffer_.shape[0] != PyArray_DIM(arr, 0)) {
            PyErr_SetString(PyExc_ValueError, "Buffer does not cover the array's own memory");
            return false;
        }
        if (buffer_.shape[0] > max_length) {
            PyErr_Format(PyExc_ValueError,
                         "Buffer has too many elements (expected at most %zd, got %zd)",
                         max_length, buffer_.shape[0]);
            return false;
        }
        return true;
    }

    Py_buffer buffer_{};
    bool held_ = false;
    int32_t* data_ = nullptr;
    Py_ssize_t length_ = 0;
};

}  // namespace
