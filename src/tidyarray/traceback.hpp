// Traceback entries for the module's own functions, and the one way every
// failing function of the module ends.
#pragma once

#include "module_state.hpp"
#include "py_handles.hpp"

#include <frameobject.h>

namespace {

// Adds an entry "function" at `line` of kSourceFile on top of the traceback
// of the pending exception. The code object and frame are made with that
// exception set aside; if either cannot be made, the exception goes on
// without the entry. `globals` must be a dict: the frame's namespace.
void add_traceback(const char* function, int line, PyObject* globals) {
    tidy::Ref frame;
    {
        tidy::ErrorStash pending;
        tidy::Ref code(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceFile, function, line)));
        if (code) {
            frame = tidy::Ref(reinterpret_cast<PyObject*>(
                PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()),
                            globals, nullptr)));
        }
    }
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
    }
}

// Ends a failing function with an exception pending: releases the views
// given, in that order (each release keeps the pending exception), adds the
// function's traceback entry and returns the null result. The objects the
// function made are dropped by their owners as it returns.
template <class... Views>
[[nodiscard]] PyObject* fail(const char* function, int line, PyObject* globals, Views&... views) {
    (views.release(), ...);
    add_traceback(function, line, globals);
    return nullptr;
}

}  // namespace
