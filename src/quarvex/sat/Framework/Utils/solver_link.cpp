// The readers' view of the solver type.
#include "solver_link.h"

#include "quarvex/sat/Framework/quarvexdec.h"

bool solver_is_pyisat(PyObject* object) { return PyObject_TypeCheck(object, &PyAbstractSolver_Type) != 0; }

// The cast is unchecked, here and in solver_instance: the object must already be known as a
// solver, through solver_is_pyisat or as a method's self.
bool solver_is_cancelled(PyObject* solver) {
    return reinterpret_cast<PyAbstractSolver*>(solver)->cancelled;
}

iSAT* solver_instance(PyObject* solver) { return reinterpret_cast<solver_struct*>(solver)->isat; }

void solver_fatal_stop(PyObject* solver) { quarvex_fatal_stop(Py_TYPE(solver)); }
