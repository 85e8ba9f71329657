// The solver record, the base solver type PyiSAT and the handler table that
// ties each plug-in class to its library.
#pragma once

#include <Python.h>

#include "pyisatstruct.h"
#include "quarvex/sat/FrameworkInterface/isat.h"

struct PyAbstractSolver {
    solver_struct solverstruct;
    iSAT* solver;    // the same instance as solverstruct.isat
    bool cancelled;  // set for good by an interrupted long call
};

extern PyTypeObject PyAbstractSolver_Type;

// One entry per plug-in class.
struct SolverHandle {
    PyTypeObject* tp;
    void* handle;  // the loader handle of the class's library
};

constexpr int QUARVEX_MAX_SOLVERS = 1000;

// The library handle of exactly this type (no subclass lookup), or null.
void* get_quarvex_solver_handler(PyTypeObject* type);

// Writes the fatal line naming the solver type and ends the process with
// status 255. For exceptions a plug-in must never throw.
[[noreturn]] void quarvex_fatal_stop(PyTypeObject* type);

// The boundary frames: each runs `call` and turns the exception family
// into interpreter exceptions; returns false with an exception set when
// the call threw. Anything outside the family is a fatal stop.
enum class Frame { solver_operation, parameter_read, parameter_write };

template <class Call>
bool quarvex_frame(Frame frame, PyTypeObject* type, Call&& call) {
    try {
        call();
        return true;
    } catch (const NotImplementedException& error) {
        PyErr_SetString(PyExc_NotImplementedError, error.what());
    } catch (const ParameterNotFoundException& error) {
        PyErr_SetString(frame == Frame::solver_operation ? PyExc_TypeError : PyExc_KeyError,
                        error.what());
    } catch (const QuarvexException& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
    } catch (...) {
        quarvex_fatal_stop(type);
    }
    return false;
}
