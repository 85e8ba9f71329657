// Distributive CNF conversion, symbolic CNF and resolution.
//
// add_distributive_members(kind, body) fills the bodies of DistributiveCNF
// and SymbolicCNF; add_resolution_functions(module) binds the five module
// functions last, in their order. Until they are written the functions
// refuse with NotImplementedError.
#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

void add_distributive_members(Kind, ClassBuilder&) {}

namespace {

PyObject* not_yet(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

}  // namespace

void add_resolution_functions(py::module_& m) {
    for (const char* name : {"_find_negation", "_is_tautology", "_has_equals", "_check_tautology", "resolve"}) {
        PyObject* module_name = PyModule_GetNameObject(m.ptr());
        if (!module_name) throw py::error_already_set();
        py::object fn = py::reinterpret_steal<py::object>(PyCFunction_NewEx(raw_def(name, not_yet), nullptr, module_name));
        Py_DECREF(module_name);
        if (!fn) throw py::error_already_set();
        m.attr(name) = fn;
    }
}

}  // namespace quarvex::modelling
