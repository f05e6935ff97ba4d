// NumPy's C API, seen by the one translation unit of tidyarray.
//
// The array interface table that NumPy's header defines is a static of this
// file's includer; tidyarray.cpp is the only file that is compiled, and it
// includes every other file of the module, so the table is filled once, by
// import_array in the execution step, and is file-local like everything else.
#pragma once

#include "py_handles.hpp"  // Python.h, with PY_SSIZE_T_CLEAN, comes first

// Only the accessor functions (PyArray_DATA, PyArray_DIM, ...), never the
// struct fields, so that the same source builds against NumPy 2.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>  // for the size check of numpy.ufunc
