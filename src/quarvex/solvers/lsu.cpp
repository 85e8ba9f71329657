// quarvex.solvers.lsu: the linear-search module. It holds one function,
// `linear`, which takes no arguments and does nothing yet.
#include <Python.h>

namespace {

// linear(): refuses any argument with the texts an ordinary function without
// parameters gives, and returns None.
PyObject* linear(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs > 0) {
        PyErr_Format(PyExc_TypeError, "linear() takes 0 positional arguments but %zd %s given", nargs,
                     nargs == 1 ? "was" : "were");
        return nullptr;
    }
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_Format(PyExc_TypeError, "linear() got an unexpected keyword argument '%U'",
                     PyTuple_GET_ITEM(kwnames, 0));
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef lsu_methods[] = {
    {"linear", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(linear)), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef lsu_module = {
    PyModuleDef_HEAD_INIT, "lsu", nullptr, -1, lsu_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_lsu() { return PyModule_Create(&lsu_module); }
