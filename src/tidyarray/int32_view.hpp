// Int32View: a validated hold on a one-dimensional NumPy array of int_t,
// and the test of whether an array is private to the running call.
//
// The view keeps a buffer export of the array for as long as its user runs,
// which holds a reference to it, and gives it back exactly once. The export
// is asked to be C-contiguous, and writable where the user writes, and it
// must cover exactly the array's own memory.
//
// An export does not pin the memory: NumPy frees an array's memory under
// one in ndarray.__setstate__, in resize(refcheck=False), on NumPy 1.x in
// an assignment to .data, and through the base of a view. sort's users can
// rebind the module's np, so the arrays that reach a view are not always
// the module's own, and any Python code that runs after the view was taken
// may have done any of that. So the view's data pointer is good only until
// Python code runs, unless the array is private to the call
// (private_to_call); a kernel that reads or writes an array that is not
// first asks unchanged(), with no Python code run in between.
#pragma once

#include "module_state.hpp"
#include "numpy_api.hpp"
#include "py_handles.hpp"

#include <climits>
#include <cstddef>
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
        case '^': ++p; break;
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
        default: break;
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

// True when the `bytes` bytes at `data` lie inside the memory that `array`
// owns, or that the ndarray at the end of its chain of bases owns. NumPy
// frees such memory only when its owner replaces or drops it, which the
// owner's own fields then show (another data pointer, another size).
// Memory that belongs to an object of another kind (the memoryview under
// np.frombuffer, say) can be let go of without a trace, so it does not
// count. Reads the objects only; calls nothing.
bool owned_by_an_ndarray(PyArrayObject* array, const void* data, size_t bytes) {
    if (bytes == 0) {
        return true;  // no memory to reach
    }
    constexpr int kMaxBases = 64;  // NumPy collapses chains of views; this only bounds the walk
    for (int depth = 0; depth < kMaxBases; ++depth) {
        if (PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA)) {
            const auto start = reinterpret_cast<uintptr_t>(PyArray_DATA(array));
            const auto owned = static_cast<size_t>(PyArray_NBYTES(array));
            const auto first = reinterpret_cast<uintptr_t>(data);
            return first >= start && first - start <= owned && bytes <= owned - (first - start);
        }
        PyObject* base = PyArray_BASE(array);
        if (base == nullptr || !PyArray_Check(base)) {
            return false;
        }
        array = reinterpret_cast<PyArrayObject*>(base);
    }
    return false;
}

// owned_by_an_ndarray, else false with the ValueError "Buffer of <name> is
// not memory that an ndarray owns".
bool require_ndarray_memory(PyArrayObject* array, const void* data, size_t bytes,
                            const char* name) {
    if (owned_by_an_ndarray(array, data, bytes)) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, "Buffer of %s is not memory that an ndarray owns", name);
    return false;
}

// The references a private array has inside a kernel (see private_to_call).
constexpr Py_ssize_t kSortArrayHolders = 3;  // sort's reference, sort's view, the kernel's view
constexpr Py_ssize_t kWorkArrayHolders = 2;  // the kernel's reference and its view
// The references a private array has when its result list is made (to_list).
constexpr Py_ssize_t kSortArrayListHolders = 3;  // sort's reference and view, to_list's reference
constexpr Py_ssize_t kWorkArrayListHolders = 1;  // to_list's reference

// True when no code but the running call can reach `array` or its memory:
// exactly numpy.ndarray (a subclass may run Python code in its buffer
// slots), held by nothing but the `holders` references the call owns, with
// no weak reference (which could hand it to any code later), no base and
// owning its data (so that no other object shares the memory). An array
// that passes stays private, and unchanged, for the rest of the call,
// whatever Python code runs meanwhile: ndarrays are not tracked by the
// garbage collector, so not even gc.get_objects finds it. The genuine
// NumPy's arrays always pass.
bool private_to_call(PyObject* array, Py_ssize_t holders) {
    PyTypeObject* type = Py_TYPE(array);
    if (type != g_state.ndarray_type || Py_REFCNT(array) != holders ||
        type->tp_weaklistoffset <= 0) {
        return false;
    }
    PyObject* weak_references =
        *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(array) + type->tp_weaklistoffset);
    auto* arr = reinterpret_cast<PyArrayObject*>(array);
    return weak_references == nullptr && PyArray_BASE(arr) == nullptr &&
           PyArray_CHKFLAGS(arr, NPY_ARRAY_OWNDATA);
}

class Int32View {
public:
    Int32View() noexcept = default;
    Int32View(const Int32View&) = delete;
    Int32View& operator=(const Int32View&) = delete;
    ~Int32View() { release(); }

    // Takes the export of `array`, which must be a NumPy array (its callers
    // have checked it with require_ndarray). False, with a ValueError or the
    // exporter's error set and nothing held, when the export is not one
    // dimension of int_t, does not cover the array's memory, or has more
    // than max_length elements. An export held before is given back first.
    [[nodiscard]] bool acquire(PyObject* array, Access access,
                               Py_ssize_t max_length = kMaxSortLength) {
        release();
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
        array_ = reinterpret_cast<PyArrayObject*>(array);
        data_ = static_cast<int32_t*>(PyArray_DATA(array_));
        length_ = PyArray_DIM(array_, 0);
        type_ = PyArray_TYPE(array_);
        writes_ = access == Access::write;
        return true;
    }

    // True when the array the view was taken from still has the memory and
    // layout the view recorded, in memory an ndarray owns (owned_by_an_ndarray):
    // one dimension of length(), data at data(), the same native 4-byte type
    // (its type number fixes the size), C-contiguous, and writable if the
    // view writes. Then data()[0..length()) is live memory of the array
    // until Python code runs again. Reads the array objects only; calls
    // nothing. Else false with a ValueError "Buffer of <name> ...", which a
    // view without an export gets too.
    [[nodiscard]] bool unchanged(const char* name) const {
        PyArrayObject* arr = array_;  // set whenever an export is held
        if (!held_ || PyArray_NDIM(arr) != 1 || PyArray_DIM(arr, 0) != length_ ||
            PyArray_DATA(arr) != data_ || PyArray_TYPE(arr) != type_ ||
            !PyArray_ISNOTSWAPPED(arr) || !PyArray_IS_C_CONTIGUOUS(arr) ||
            (writes_ && !PyArray_ISWRITEABLE(arr))) {
            PyErr_Format(PyExc_ValueError, "Buffer of %s changed while the sort ran", name);
            return false;
        }
        return require_ndarray_memory(arr, data_, static_cast<size_t>(length_) * sizeof(int32_t),
                                      name);
    }

    // Gives the export back, if one is held. An exception pending at the
    // call survives it; one raised by the release itself is discarded.
    void release() noexcept {
        if (held_) {
            held_ = false;
            array_ = nullptr;
            data_ = nullptr;
            length_ = 0;
            tidy::ErrorStash pending;
            PyBuffer_Release(&buffer_);
        }
    }

    int32_t* data() const noexcept { return data_; }
    Py_ssize_t length() const noexcept { return length_; }

    // True when this view's memory shares a byte with the memory that
    // `other`'s array holds now (Python code run since `other` was taken may
    // have moved it). Both views must hold an export. Reads the array
    // objects only.
    bool overlaps(const Int32View& other) const noexcept {
        const auto a = reinterpret_cast<uintptr_t>(data_);
        const auto b = reinterpret_cast<uintptr_t>(PyArray_DATA(other.array_));
        const auto a_size = static_cast<size_t>(length_) * sizeof(int32_t);
        const auto b_size = static_cast<size_t>(PyArray_NBYTES(other.array_));
        return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
    }

private:
    bool check_export(PyObject* array, Py_ssize_t max_length) const {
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
                         "Buffer has too many elements (expected at most %zd, got %zd)", max_length,
                         buffer_.shape[0]);
            return false;
        }
        return true;
    }

    Py_buffer buffer_{};
    bool held_ = false;
    PyArrayObject* array_ = nullptr;  // the array exported; the export keeps it alive
    int32_t* data_ = nullptr;
    Py_ssize_t length_ = 0;
    int type_ = 0;  // its dtype's type number
    bool writes_ = false;
};

}  // namespace
