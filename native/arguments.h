// Binding the arguments of a raw METH_FASTCALL | METH_KEYWORDS function to its
// parameters, with the messages an ordinary function with the same parameters
// (all positional-or-keyword, all required) gives.
//
//   static const char* const names[] = {"formula", "assumptions"};
//   PyObject* bound[2];
//   if (!quarvex::native::bind_arguments("propagate", names, 2, args, nargs, kwnames, bound))
//       return nullptr;
//
// `display` is the function's qualified name as messages show it ("f",
// "Cls.method"). The bound values are borrowed from the call.
#pragma once

#include <Python.h>

#include <string>

namespace quarvex::native {

inline bool bind_arguments(const char* display, const char* const* names, Py_ssize_t count, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames, PyObject** bound) {
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", display, count,
                     count == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) bound[i] = i < nargs ? args[i] : nullptr;
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t slot = -1;
        for (Py_ssize_t i = 0; i < count && slot < 0; ++i)
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", display, key);
            return false;
        }
        if (bound[slot]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", display, names[slot]);
            return false;
        }
        bound[slot] = args[nargs + k];
    }
    std::string missing;
    Py_ssize_t missing_count = 0;
    for (Py_ssize_t i = 0; i < count; ++i)
        if (!bound[i]) ++missing_count;
    if (missing_count == 0) return true;
    Py_ssize_t seen = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (bound[i]) continue;
        ++seen;
        if (seen > 1) missing += seen == missing_count ? (missing_count > 2 ? ", and " : " and ") : ", ";
        missing += "'";
        missing += names[i];
        missing += "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional argument%s: %s", display, missing_count,
                 missing_count == 1 ? "" : "s", missing.c_str());
    return false;
}

// Unpacks an iterable into exactly `count` new references in `items`, with
// the interpreter's messages for a value that is not iterable, too few or too
// many items. On failure nothing is left owned.
inline bool unpack_exactly(PyObject* value, Py_ssize_t count, PyObject** items) {
    if ((PyTuple_CheckExact(value) || PyList_CheckExact(value)) && PySequence_Fast_GET_SIZE(value) == count) {
        for (Py_ssize_t i = 0; i < count; ++i) {
            items[i] = PySequence_Fast_GET_ITEM(value, i);
            Py_INCREF(items[i]);
        }
        return true;
    }
    PyObject* iterator = PyObject_GetIter(value);
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(value)->tp_iter && !PySequence_Check(value)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        }
        return false;
    }
    Py_ssize_t got = 0;
    for (; got < count; ++got) {
        items[got] = PyIter_Next(iterator);
        if (!items[got]) break;
    }
    bool ok = got == count;
    if (!ok) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count, got);
    } else if (PyObject* extra = PyIter_Next(iterator)) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
        ok = false;
    } else if (PyErr_Occurred()) {
        ok = false;
    }
    Py_DECREF(iterator);
    if (!ok)
        for (Py_ssize_t i = 0; i < got; ++i) Py_DECREF(items[i]);
    return ok;
}

}  // namespace quarvex::native
