// Lookups of the module's global names, made afresh at every use.
#pragma once

#include "module_state.hpp"

namespace {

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
    PyObject* value = PyObject_GetAttr(g_state.builtins, name);
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

}  // namespace
