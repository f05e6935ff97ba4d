// What a call's lookups of np, np.<function>, np.int32 and SortType find,
// known without making them while the dicts they read are unchanged.
//
// A call looks up np in the module namespace, np.array, np.zeros, np.empty
// and np.int32 in numpy's dict, and SortType in the namespace, several
// times. While both dicts have exact str keys only and np is the genuine
// numpy module, a plain module, those lookups run no Python code and find
// what the two dicts hold, nothing else. So knows() reads the dicts once,
// notes which lookups find the genuine objects, and marks the dicts'
// state; while the mark still holds, the next lookup knows its result.
// Any change to either dict (a rebinding, one undone included) breaks the
// mark, and the next lookup reads the dicts afresh: a rebinding is seen at
// the lookup where it would be seen without this, mid-call included.
//
// The mark: through 3.11, each dict's version tag, which CPython renews at
// every change from a process-wide counter, so that no two states of any
// dicts share a tag. From 3.12, where the tag is deprecated, a count of
// changes to the watched dicts, kept by a dict watcher of our own.
#pragma once

#include "module_state.hpp"
#include "py_handles.hpp"

#include <cstdint>

namespace {

// What a lookup is known to find, as bits.
constexpr unsigned kKnowsSortType = 1;  // SortType is the class the import made
constexpr unsigned kKnowsArray = 2;     // np.array is numpy.array, np.int32 numpy.int32
constexpr unsigned kKnowsZeros = 4;     // np.zeros is numpy.zeros, np.int32 numpy.int32
constexpr unsigned kKnowsEmpty = 8;     // np.empty is numpy.empty, np.int32 numpy.int32

struct KnownLookups {
    PyObject* globals;  // the namespace marked, compared only
    uint64_t globals_mark;
    uint64_t numpy_mark;
    unsigned known;  // the bits above
    bool marked;     // the marks are set
};

constinit KnownLookups g_known{};

#if PY_VERSION_HEX >= 0x030C0000

constinit uint64_t g_watched_changes = 1;
constexpr int kNoWatcherYet = -1;
constexpr int kNoWatcherToBeHad = -2;  // every slot was taken: not asked for again
constinit int g_dict_watcher = kNoWatcherYet;

int count_dict_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++g_watched_changes;
    return 0;
}

// Has the watcher watch dict. False when it cannot: every watcher slot of
// the interpreter was taken when it was first asked for, or the
// interpreter's tear-down has cleared it. The error is cleared, since no
// error is pending where the lookups run.
bool watch(PyObject* dict) {
    if (g_dict_watcher == kNoWatcherYet) {
        const int watcher = PyDict_AddWatcher(count_dict_change);
        if (watcher < 0) {
            PyErr_Clear();
        }
        g_dict_watcher = watcher < 0 ? kNoWatcherToBeHad : watcher;
    }
    if (g_dict_watcher < 0) {
        return false;
    }
    if (PyDict_Watch(g_dict_watcher, dict) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// The mark of a watched dict's state. Watching again is how a mark is
// checked to hold: a watcher that the interpreter's tear-down has cleared
// counts nothing.
uint64_t mark_of(PyObject*) {
    return g_watched_changes;
}

bool marks_hold(PyObject* globals) {
    return g_known.marked && g_known.globals == globals &&
           g_known.globals_mark == g_watched_changes && watch(globals);
}

#else

bool watch(PyObject*) {
    return true;
}

uint64_t mark_of(PyObject* dict) {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

bool marks_hold(PyObject* globals) {
    return g_known.marked && g_known.globals == globals &&
           g_known.globals_mark == mark_of(globals) &&
           (g_state.numpy_module == nullptr ||
            g_known.numpy_mark == mark_of(PyModule_GetDict(g_state.numpy_module)));
}

#endif

// Whether every key of dict is an exact str, so that no lookup in it
// compares a key with Python code, or can fail.
bool str_keys_only(PyObject* dict) {
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) {
            return false;
        }
    }
    return true;
}

// The bits of what the lookups in numpy's dict find, np being the genuine
// module: each function's bit when it and int32 are the genuine ones.
unsigned known_in_numpy(PyObject* numpy_dict) {
    if (!str_keys_only(numpy_dict) ||
        PyDict_GetItemWithError(numpy_dict, g_state.str.int32) != g_state.numpy_int32) {
        return 0;
    }
    struct Entry {
        PyObject* name;
        PyObject* genuine;
        unsigned bit;
    };
    const Entry entries[] = {
        {g_state.str.array, g_state.numpy_array, kKnowsArray},
        {g_state.str.zeros, g_state.numpy_zeros, kKnowsZeros},
        {g_state.str.empty, g_state.numpy_empty, kKnowsEmpty},
    };
    unsigned known = 0;
    for (const Entry& entry : entries) {
        if (entry.genuine != nullptr &&
            PyDict_GetItemWithError(numpy_dict, entry.name) == entry.genuine) {
            known |= entry.bit;
        }
    }
    return known;
}

// Reads what the lookups in the namespace find, and in numpy's dict when
// `numpy_too`, with no Python code run: the str keys are checked before
// anything is looked up.
unsigned read_lookups(PyObject* globals, bool numpy_too) {
    if (!str_keys_only(globals)) {
        return 0;
    }
    PyObject* sort_type = PyDict_GetItemWithError(globals, g_state.str.SortType);
    unsigned known =
        sort_type != nullptr && sort_type == g_state.sort_type_class ? kKnowsSortType : 0;
    if (!numpy_too) {
        return known;
    }
    PyObject* np = PyDict_GetItemWithError(globals, g_state.str.np);
    if (np != nullptr && np == g_state.numpy_module) {
        known |= known_in_numpy(PyModule_GetDict(np));
    }
    return known;
}

// Whether the lookup of `bit` in `globals` is known to find the genuine
// object now. Unmarked dicts (no watcher to be had) are read at each use
// for SortType alone, as its shortcut always read the namespace: reading
// numpy's large dict pays only while the result is kept. np's module type
// is no part of a dict, so the numpy bits also need np to be a plain module
// at each use (np.__class__ may be assigned).
bool knows(PyObject* globals, unsigned bit) {
    if (!marks_hold(globals)) {
        PyObject* numpy_dict =
            g_state.numpy_module != nullptr ? PyModule_GetDict(g_state.numpy_module) : nullptr;
        g_known.marked = false;
        if (!watch(globals) || (numpy_dict != nullptr && !watch(numpy_dict))) {
            return bit == kKnowsSortType && (read_lookups(globals, false) & bit) != 0;
        }
        g_known.known = read_lookups(globals, true);
        g_known.globals = globals;
        g_known.globals_mark = mark_of(globals);
        g_known.numpy_mark = numpy_dict != nullptr ? mark_of(numpy_dict) : 0;
        g_known.marked = true;
    }
    return (g_known.known & bit) != 0 &&
           (bit == kKnowsSortType || Py_IS_TYPE(g_state.numpy_module, &PyModule_Type));
}

// Forgets the marks, for an import that gives up its claim.
void forget_lookups() {
    g_known = KnownLookups{};
#if PY_VERSION_HEX >= 0x030C0000
    if (g_dict_watcher >= 0) {
        static_cast<void>(PyDict_ClearWatcher(g_dict_watcher));
        PyErr_Clear();
    }
    g_dict_watcher = kNoWatcherYet;
#endif
}

}  // namespace
