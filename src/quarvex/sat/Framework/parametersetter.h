// Dispatch of a (key, value) pair to the set overloads of iSAT.
#pragma once

#include <Python.h>

struct PyAbstractSolver;

class ParameterSetter {
public:
    // `item` is the argument tuple (key, value). bool -> set(key, bool),
    // other ints -> set(key, int) when they fit an int, floats -> set(key,
    // double), str -> set(key, char*) with a private copy of the text.
    // Returns a new reference to None, or null with an exception set.
    static PyObject* setParameter(PyAbstractSolver* solver, PyObject* item);
};
