// The type of tidyarray.sort: a native callable that carries the attributes
// of a Python function (__name__, __qualname__, __module__, __globals__,
// __annotations__, __code__, __defaults__, __kwdefaults__, __closure__), so
// that inspect.signature and other introspection read it like one.
//
// Like a builtin function, it binds to nothing: as a class attribute it is
// the function itself, and a call through an instance passes no self. Its
// __get__ (with no __set__) makes it a method descriptor to inspect, so
// inspect.isroutine holds and pydoc documents it as a function, with its
// signature, rather than as data.
//
// The type is static and allows no instantiation from Python; the module's
// execution step makes its one instance. Instances are not collected: the
// instance and the module namespace refer to each other and both live until
// the process ends.
#pragma once

#include "module_state.hpp"

#include <cstddef>

namespace {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module_name;
    PyObject* globals;      // the module namespace
    PyObject* annotations;  // a dict
    PyObject* code;
};

FunctionObject* as_function(PyObject* self) {
    return reinterpret_cast<FunctionObject*>(self);
}

void function_dealloc(PyObject* self) {
    FunctionObject* f = as_function(self);
    Py_XDECREF(f->name);
    Py_XDECREF(f->qualname);
    Py_XDECREF(f->module_name);
    Py_XDECREF(f->globals);
    Py_XDECREF(f->annotations);
    Py_XDECREF(f->code);
    PyObject_Free(self);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Looked up on a class or an instance, the function itself.
PyObject* function_get(PyObject* self, PyObject*, PyObject*) {
    return Py_NewRef(self);
}

// Pickled by reference, like a Python function: module.__qualname__.
PyObject* function_reduce(PyObject* self, PyObject*) {
    return Py_NewRef(as_function(self)->qualname);
}

template <PyObject* FunctionObject::*Field>
PyObject* get_field(PyObject* self, void*) {
    return Py_NewRef(as_function(self)->*Field);
}

PyObject* get_none(PyObject*, void*) {
    Py_RETURN_NONE;
}

// An attribute that can be read and not set, and has no docstring.
constexpr PyGetSetDef read_only(const char* name, getter get) {
    return {.name = name, .get = get, .set = nullptr, .doc = nullptr, .closure = nullptr};
}

PyGetSetDef function_getset[] = {
    read_only("__name__", get_field<&FunctionObject::name>),
    read_only("__qualname__", get_field<&FunctionObject::qualname>),
    read_only("__module__", get_field<&FunctionObject::module_name>),
    read_only("__globals__", get_field<&FunctionObject::globals>),
    read_only("__annotations__", get_field<&FunctionObject::annotations>),
    read_only("__code__", get_field<&FunctionObject::code>),
    read_only("__defaults__", get_none),
    read_only("__kwdefaults__", get_none),
    read_only("__closure__", get_none),
    {},
};

PyMethodDef function_methods[] = {
    {.ml_name = "__reduce__",
     .ml_meth = function_reduce,
     .ml_flags = METH_NOARGS,
     .ml_doc = nullptr},
    {},
};

// Filled in by ready_function_type; zero until then. tp_doc stays null, so
// an instance's __doc__ is None.
PyTypeObject g_function_type{};

// Prepares the type; every execution step calls it, and repeated calls are
// harmless.
bool ready_function_type() {
    PyTypeObject& type = g_function_type;
    if (type.tp_name == nullptr) {
        Py_SET_REFCNT(&type, 1);  // a static object: never deallocated
        type.tp_name = "tidyarray.function";
        type.tp_basicsize = sizeof(FunctionObject);
        type.tp_dealloc = function_dealloc;
        type.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        type.tp_repr = function_repr;
        type.tp_call = PyVectorcall_Call;
        type.tp_flags =
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION;
        type.tp_methods = function_methods;
        type.tp_getset = function_getset;
        type.tp_descr_get = function_get;
    }
    return PyType_Ready(&type) == 0;
}

// A new function object named "sort" in module "tidyarray", or null with
// MemoryError set. Takes new references to all of its arguments.
PyObject* new_sort_function(vectorcallfunc call, PyObject* globals, PyObject* annotations,
                            PyObject* code) {
    FunctionObject* f = PyObject_New(FunctionObject, &g_function_type);
    if (!f) {
        return nullptr;
    }
    f->vectorcall = call;
    f->name = Py_NewRef(g_state.str.sort);
    f->qualname = Py_NewRef(g_state.str.sort);
    f->module_name = Py_NewRef(g_state.str.tidyarray);
    f->globals = Py_NewRef(globals);
    f->annotations = Py_NewRef(annotations);
    f->code = Py_NewRef(code);
    return reinterpret_cast<PyObject*>(f);
}

}  // namespace
