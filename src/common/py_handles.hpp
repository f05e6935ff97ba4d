// Small owners for what the extension modules hold from the interpreter, and
// the interrupt that stops the long loops when a signal handler raised.
//
// Rules of use:
//  1. A raw PyObject* is always borrowed. A Ref always owns exactly one
//     strong reference, which it drops when it goes out of scope.
//  2. Ref steals the reference it is built from: build it only from a new
//     reference (or from nullptr, which tests false).
//  3. Ref is move-only, so a reference can never be dropped twice.
//     release() hands the reference back, for returning it to the
//     interpreter; get() lends it.
//  4. Nothing here throws. No C++ exception may cross into the interpreter.
//  5. Everything here except the body of a GilRelease scope needs the
//     interpreter lock held.
//  6. The modules are built without C++ exceptions (CMakeLists.txt), so a
//     forced unwind (pthread_exit of a daemon thread that asks for the lock
//     back at interpreter shutdown) runs none of these destructors: it
//     passes our frames as it passes C frames, and what the dying thread
//     held stays held, as in a C extension. Never add a try/catch.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "interrupt.hpp"

#include <utility>

namespace tidy {

class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* owned) noexcept : obj_(owned) {}
    Ref(Ref&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = other.obj_;
            other.obj_ = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(obj_); }

    // A new owner of one more reference to a borrowed object.
    static Ref borrowed(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }

private:
    PyObject* obj_ = nullptr;
};

// Looks up obj.<name> into `out`: 1 when found; 0 when obj has no such
// attribute, with the AttributeError cleared and `out` empty; -1 with the
// error set when the lookup fails otherwise. (PyObject_GetOptionalAttr does
// this from 3.13 on only.)
inline int get_optional_attr(PyObject* obj, PyObject* name, Ref& out) noexcept {
    out = Ref(PyObject_GetAttr(obj, name));
    if (out) {
        return 1;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return -1;
    }
    PyErr_Clear();
    return 0;
}

// The same with the name given as UTF-8 text.
inline int get_optional_attr(PyObject* obj, const char* name, Ref& out) noexcept {
    Ref name_object(PyUnicode_FromString(name));
    if (!name_object) {
        out = Ref();
        return -1;
    }
    return get_optional_attr(obj, name_object.get(), out);
}

// Sets the pending exception aside for the life of the scope and puts it
// back at its end; any exception raised inside the scope is discarded.
class ErrorStash {
public:
    ErrorStash() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exc_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &value_, &traceback_);
#endif
    }
    ErrorStash(const ErrorStash&) = delete;
    ErrorStash& operator=(const ErrorStash&) = delete;
    ~ErrorStash() {
        PyErr_Clear();
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exc_);
#else
        PyErr_Restore(type_, value_, traceback_);
#endif
    }

private:
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc_ = nullptr;
#else
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
#endif
};

// Lets other Python threads run for the life of the scope. The body must not
// touch any Python object.
class GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;
    ~GilRelease() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// The test build of the signal net (TIDY_SIGNAL_EVERY_POLL, CMakeLists.txt)
// has a SIGINT arrive at every poll and at every look for one, so that the
// handler its tests install runs at each of them; in any other build this
// does nothing. The signal goes to Python's handler only when one is set.
inline void signal_at_every_poll() noexcept {
#if defined(TIDY_SIGNAL_EVERY_POLL)
    PyErr_SetInterrupt();
#endif
}

// Whether a SIGINT arrived since the last look, without running Python code
// (PyOS_InterruptOccurred, which takes the signal: a caller that stops for
// it gives it back to Python for its handler to run). In the main thread
// only, where Python runs signal handlers; elsewhere always false.
inline bool sigint_arrived() noexcept {
    signal_at_every_poll();
    return PyOS_InterruptOccurred() != 0;
}

// The interrupt of the long loops: stop when a signal handler raised.
// PyErr_CheckSignals runs the Python handlers of pending signals, in the main
// thread of the main interpreter only (elsewhere it finds nothing to do),
// and leaves the exception one of them raised (KeyboardInterrupt for
// Ctrl-C) set for the caller to return. From 3.12 on it may also run a
// garbage collection that is due, in any thread. Either way any Python code
// may run, so a loop given this interrupt must run over memory that no
// Python code can reach. Needs the interpreter lock.
inline bool raised_by_signal_handler(void*) noexcept {
    signal_at_every_poll();
    return PyErr_CheckSignals() != 0;
}
inline constexpr Interrupt kOnSignal{&raised_by_signal_handler, nullptr};

}  // namespace tidy
