// The DIMACS readers and integer-text functions of corebridge.
//
// Module functions: fast_int, fast_int_list, load_cnf, load_wcnf
// (QUARVEX_UTILS_MODULE_METHODS). Solver methods: load_cnf, load_wcnf
// (QUARVEX_UTILS_SOLVER_METHODS), which run the readers with the solver
// object itself as the solver.
#pragma once

#include <Python.h>

// Module functions.
PyObject* Utils_fast_parse_cnf(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Utils_fast_parse_wcnf(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* Utils_fast_parse_int(PyObject* module, PyObject* args);
PyObject* Utils_fast_parse_int_vect(PyObject* module, PyObject* args);

// Solver methods (self is a PyiSAT object).
PyObject* Utils_solver_load_cnf(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* Utils_solver_load_wcnf(PyObject* self, PyObject* args, PyObject* kwargs);

// The readers themselves. `solver` is null when no solver was given; a
// given one must be a PyiSAT object. Return a new formula, or null with an
// interpreter error set.
PyObject* Utils_fast_parse_cnf_parsed(const char* path, PyObject* solver, bool return_complete);
PyObject* Utils_fast_parse_wcnf_parsed(const char* path, PyObject* solver, bool return_complete);

// Method-table entries, to be placed in corebridge's module table and in
// PyiSAT's method table.
#define QUARVEX_UTILS_KEYWORD_FUNCTION(function) \
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function))

#define QUARVEX_UTILS_MODULE_METHODS                                                        \
    {"fast_int", Utils_fast_parse_int, METH_VARARGS, "Convert a int string to integer number."}, \
    {"fast_int_list", Utils_fast_parse_int_vect, METH_VARARGS,                              \
     "Convert a int string list to integer number list."},                                   \
    {"load_cnf", QUARVEX_UTILS_KEYWORD_FUNCTION(Utils_fast_parse_cnf),                      \
     METH_VARARGS | METH_KEYWORDS,                                                           \
     "Parse the whole cnf file into a wcnf object.Optionally can load the clauses also in a " \
     "object which implements the iSAT interface."},                                         \
    {"load_wcnf", QUARVEX_UTILS_KEYWORD_FUNCTION(Utils_fast_parse_wcnf),                    \
     METH_VARARGS | METH_KEYWORDS,                                                           \
     "Parse the whole wcnf file into a wcnf object.Optionally can load the clauses also in a " \
     "object which implements the iSAT interface."}

#define QUARVEX_UTILS_SOLVER_METHODS                                    \
    {"load_cnf", QUARVEX_UTILS_KEYWORD_FUNCTION(Utils_solver_load_cnf),  \
     METH_VARARGS | METH_KEYWORDS, "Parse a cnf file into the solver"},  \
    {"load_wcnf", QUARVEX_UTILS_KEYWORD_FUNCTION(Utils_solver_load_wcnf), \
     METH_VARARGS | METH_KEYWORDS, "Parse a wcnf file into the solver"}
