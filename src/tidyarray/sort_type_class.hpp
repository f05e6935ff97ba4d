// SortType, made the way the class statement
//
//     class SortType(IntEnum):
//         BUBBLE_SORT = 0
//         QUICK_SORT = 1
//         COUNTING_SORT = 2
//         RADIX_SORT = 3
//
// is executed: the bases go through __mro_entries__, the most derived
// metaclass prepares the namespace, the members are assigned into it one
// statement at a time, and the metaclass makes the class.
#pragma once

#include "algorithms.hpp"
#include "globals.hpp"
#include "module_state.hpp"
#include "py_handles.hpp"
#include "traceback_lines.hpp"

namespace {

// The statement of each member: its name and value are its algorithm's
// (g_state.sort_type_members, the code).
struct MemberLine {
    tidy::Algorithm algorithm;
    int line;
};

constexpr MemberLine kMembers[] = {
    {tidy::Algorithm::bubble, kLineMemberBubble},
    {tidy::Algorithm::quick, kLineMemberQuick},
    {tidy::Algorithm::counting, kLineMemberCounting},
    {tidy::Algorithm::radix, kLineMemberRadix},
};
static_assert(tidy::in_code_order(kMembers));

// The bases of `class SortType(base)` after __mro_entries__, for the
// original bases (base,): those bases themselves when base is a class or has
// no such method, else the tuple the method returns, and *replaced is true.
PyObject* resolve_bases(PyObject* original_bases, bool* replaced) {
    *replaced = false;
    PyObject* base = PyTuple_GET_ITEM(original_bases, 0);
    if (PyType_Check(base)) {
        return Py_NewRef(original_bases);
    }
    tidy::Ref method;
    const int found = tidy::get_optional_attr(base, g_state.str.dunder_mro_entries, method);
    if (found <= 0) {
        return found == 0 ? Py_NewRef(original_bases) : nullptr;
    }
    tidy::Ref entries(PyObject_CallOneArg(method.get(), original_bases));
    if (!entries) {
        return nullptr;
    }
    if (!PyTuple_Check(entries.get())) {
        PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
        return nullptr;
    }
    *replaced = true;
    // A plain tuple even when the method gave a subclass of tuple.
    return PyTuple_GetSlice(entries.get(), 0, PyTuple_GET_SIZE(entries.get()));
}

// The most derived metaclass of the bases' metaclasses (borrowed), or null
// with TypeError when they conflict.
PyTypeObject* most_derived_metaclass(PyObject* bases) {
    if (PyTuple_GET_SIZE(bases) == 0) {
        return &PyType_Type;
    }
    PyTypeObject* winner = Py_TYPE(PyTuple_GET_ITEM(bases, 0));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, candidate)) {
            continue;
        }
        if (PyType_IsSubtype(candidate, winner)) {
            winner = candidate;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return winner;
}

// metaclass.__prepare__(name, bases), or a new dict without one.
PyObject* prepare_namespace(PyObject* metaclass, PyObject* name, PyObject* bases) {
    tidy::Ref prepare;
    const int found = tidy::get_optional_attr(metaclass, g_state.str.dunder_prepare, prepare);
    if (found <= 0) {
        return found == 0 ? PyDict_New() : nullptr;
    }
    PyObject* args[] = {name, bases};
    tidy::Ref ns(PyObject_Vectorcall(prepare.get(), args, 2, nullptr));
    if (ns && !PyMapping_Check(ns.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                     reinterpret_cast<PyTypeObject*>(metaclass)->tp_name,
                     Py_TYPE(ns.get())->tp_name);
        return nullptr;
    }
    return ns.release();
}

// Builds SortType and binds it. On failure, *line is the line of the
// statement that failed.
bool bind_sort_type(PyObject* globals, int* line) {
    *line = kLineClassSortType;
    tidy::Ref int_enum(lookup_global(globals, g_state.str.IntEnum));
    tidy::Ref original_bases(int_enum ? PyTuple_Pack(1, int_enum.get()) : nullptr);
    bool bases_replaced = false;
    tidy::Ref bases(original_bases ? resolve_bases(original_bases.get(), &bases_replaced)
                                   : nullptr);
    if (!bases) {
        return false;
    }
    PyTypeObject* metaclass_type = most_derived_metaclass(bases.get());
    if (!metaclass_type) {
        return false;
    }
    PyObject* metaclass = reinterpret_cast<PyObject*>(metaclass_type);
    PyObject* name = g_state.str.SortType;
    tidy::Ref ns(prepare_namespace(metaclass, name, bases.get()));
    if (!ns || PyObject_SetItem(ns.get(), g_state.str.dunder_module, g_state.str.tidyarray) < 0 ||
        PyObject_SetItem(ns.get(), g_state.str.dunder_qualname, name) < 0) {
        return false;
    }
    for (const MemberLine& member : kMembers) {
        *line = member.line;
        const auto code = static_cast<size_t>(member.algorithm);
        tidy::Ref value(PyLong_FromSize_t(code));
        if (!value ||
            PyObject_SetItem(ns.get(), g_state.sort_type_members[code], value.get()) < 0) {
            return false;
        }
    }
    *line = kLineClassSortType;
    if (bases_replaced &&
        PyObject_SetItem(ns.get(), g_state.str.dunder_orig_bases, original_bases.get()) < 0) {
        return false;
    }
    PyObject* args[] = {name, bases.get(), ns.get()};
    tidy::Ref sort_type(PyObject_Vectorcall(metaclass, args, 3, nullptr));
    return sort_type && PyDict_SetItem(globals, name, sort_type.get()) == 0;
}

}  // namespace
