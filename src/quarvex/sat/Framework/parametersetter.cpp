/*
 * Passes a (key, value) pair to the iSAT set overload that fits the value's interpreter type.
 * setParameter() tests the type, parses the pair into C values and calls setParam(), where the C++
 * type of the value selects the overload and the boundary frame turns a plug-in exception into an
 * interpreter one.
 */
#include "parametersetter.h"

#include <cstring>
#include <new>
#include <vector>

#include "quarvexdec.h"

namespace {

const char* const kBadPair = "parameter must be a key (string) and its value (int, float, bool or str).";

PyObject* bad_pair() {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, kBadPair);
    return nullptr;
}

template <class Value>
PyObject* setParam(PyAbstractSolver* solver, const char* key, Value value) {
    iSAT* isat = solver->solver;
    if (!quarvex_frame(Frame::parameter_write, Py_TYPE(solver), [&] { isat->set(key, value); }))
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

PyObject* ParameterSetter::setParameter(PyAbstractSolver* solver, PyObject* item) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        PyErr_SetString(PyExc_TypeError, "parameter must be a key and its value.");
        return nullptr;
    }
    PyObject* value = PyTuple_GET_ITEM(item, 1);
    const char* key = nullptr;
    // bool is a subclass of int, so it must be tested first; otherwise True would reach set(key,
    // int) as 1.
    if (Py_IS_TYPE(value, &PyBool_Type)) {
        int flag = 0;
        if (!PyArg_ParseTuple(item, "sp", &key, &flag)) return bad_pair();
        return setParam(solver, key, flag != 0);
    }
    if (PyLong_Check(value)) {
        int number = 0;
        // A number outside the range of int, such as 2147483648, fails here and gets the TypeError
        // of bad_pair().
        if (!PyArg_ParseTuple(item, "si", &key, &number)) return bad_pair();
        return setParam(solver, key, number);
    }
    if (PyFloat_Check(value)) {
        double number = 0;
        if (!PyArg_ParseTuple(item, "sd", &key, &number)) return bad_pair();
        return setParam(solver, key, number);
    }
    if (PyUnicode_Check(value)) {
        const char* text = nullptr;
        if (!PyArg_ParseTuple(item, "ss", &key, &text)) return bad_pair();
        // The plug-in gets a writable string: give it its own copy, never
        // the interpreter's (immutable, possibly shared) characters.
        std::vector<char> copy;
        try {
            // The extra 1 copies the closing null too.
            copy.assign(text, text + std::strlen(text) + 1);
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
        return setParam(solver, key, copy.data());
    }
    return bad_pair();
}
