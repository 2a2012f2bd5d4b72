#pragma once
// The hand-written CPython binding: the configuration class and the analyze entry.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "config.h"

namespace tessaron::py {

struct ConfigObject {
    PyObject_HEAD
    AnalysisConfig config;
    int borrow;  // 0 free, -1 mutably borrowed, >0 shared borrows
};

// Creates the PyAnalysisConfig class for `module` (a new reference, or null with an error set).
PyObject* make_config_type(PyObject* module);

// The analyze function, bound to the configuration class it accepts.
PyObject* make_analyze_function(PyObject* module, PyObject* config_type);
PyObject* make_version_function(PyObject* module);

// Replaces a pending TypeError by "argument '{name}': {message}" with the original as
// its cause; other pending errors are left as they are.
void name_type_error(const char* name);

}  // namespace tessaron::py
