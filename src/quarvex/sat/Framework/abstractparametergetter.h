// The common check of the parameter conversions.
#pragma once

#include <Python.h>

// `object` itself, or null with TypeError "error parsing returned argument."
// when it could not be built.
inline PyObject* checkPyObject(PyObject* object) {
    if (object == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "error parsing returned argument.");
    }
    return object;
}
