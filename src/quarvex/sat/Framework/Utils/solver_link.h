// What the readers need of the solver type. Kept in one place so the
// readers depend on nothing else of the native core; defined in
// solver_link.cpp over the solver record of Framework/quarvexdec.h.
#pragma once

#include <Python.h>

class iSAT;

bool solver_is_pyisat(PyObject* object);        // a PyiSAT (or subclass) instance
bool solver_is_cancelled(PyObject* solver);     // interrupted earlier
iSAT* solver_instance(PyObject* solver);        // its plug-in instance
// Reports an exception outside the solver's family the way every solver
// method does: the fatal line on standard error, then exit status 255.
[[noreturn]] void solver_fatal_stop(PyObject* solver);
