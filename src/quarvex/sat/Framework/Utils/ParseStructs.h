// The state of one read.
#pragma once

#include <Python.h>

#include "dimacs/reader.h"

// A value with its integer reading, and one weight as read (see
// dimacs/weights.h).
using rounded_value_t = dimacs::RoundedValue;
using weight_t = dimacs::Weight;

// One read: the interpreter lists being filled (null when not wanted) and
// what the reader learnt of the input. Cleared at the start of every read.
struct formula_odt {
    PyObject* softClauses = nullptr;
    PyObject* hardClauses = nullptr;
    PyObject* comments = nullptr;
    dimacs::ReadCounts counts;
};
