// The leading part of every solver object: what code outside the solver
// type (the readers) may rely on.
#pragma once

#include <Python.h>

class iSAT;

struct solver_struct {
    PyObject_HEAD
    iSAT* isat;  // the plug-in instance owned by the object
};
