// Lookups of the module's global names, made afresh at every use.
#pragma once

#include "module_state.hpp"
#include "py_handles.hpp"

namespace {

// A new reference to builtins.<name>, or null with NameError set when the
// builtins module lacks it (any other error of the lookup passes through).
PyObject* lookup_builtin(PyObject* name) {
    tidy::Ref value;
    if (tidy::get_optional_attr(g_state.builtins, name, value) == 0) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value.release();
}

// A new reference to the global `name`: from the module namespace `globals`,
// else from the builtins module, else null with NameError set. Nothing is
// cached, so a rebinding takes effect at the next lookup.
PyObject* lookup_global(PyObject* globals, PyObject* name) {
    if (PyObject* value = PyDict_GetItemWithError(globals, name)) {
        return Py_NewRef(value);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return lookup_builtin(name);
}

}  // namespace
