// Small helpers shared by the two encoder modules (encoder, bound_extender).
//
// Everything here works on interpreter objects with the interpreter's own
// semantics (truth tests, numeric equality, max over abs), so that a list of
// numpy integers or a user's number type behaves as it would in a script. The
// exact-type fast paths only skip work whose outcome they can decide for sure.
//
// Errors travel as C++ exceptions: a failed C API call leaves the interpreter
// error set and throws py::error_already_set; the module entry points turn it
// back into the pending interpreter error.
#pragma once

#include <pybind11/pybind11.h>

#include "native/guarded.h"
#include "native/imports.h"

#include <array>
#include <climits>
#include <initializer_list>
#include <string>
#include <utility>

namespace quarvex::encoders {

namespace py = pybind11;

// Throws the pending interpreter error.
[[noreturn]] inline void throw_pending() { throw py::error_already_set(); }

// Owns a new reference returned by a C API call, or throws its error.
inline py::object owned(PyObject* result) {
    if (!result) throw_pending();
    return py::reinterpret_steal<py::object>(result);
}

inline py::object borrowed(PyObject* object) { return py::reinterpret_borrow<py::object>(object); }

[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw_pending();
}

[[noreturn]] inline void raise(PyObject* type, PyObject* message) {
    PyErr_SetObject(type, message);
    throw_pending();
}

// Interned once, kept for the life of the process.
inline PyObject* intern(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (!name) throw_pending();
    return name;
}

inline bool truthy(PyObject* object) {
    if (object == Py_None || object == Py_False) return false;
    if (object == Py_True) return true;
    int answer = PyObject_IsTrue(object);
    if (answer < 0) throw_pending();
    return answer != 0;
}

inline bool compare(PyObject* left, PyObject* right, int op) {
    int answer = PyObject_RichCompareBool(left, right, op);
    if (answer < 0) throw_pending();
    return answer != 0;
}

inline py::object getattr(PyObject* object, PyObject* name) { return owned(PyObject_GetAttr(object, name)); }

inline py::object getitem(PyObject* container, PyObject* key) { return owned(PyObject_GetItem(container, key)); }

// callable(*args) or callable(*positional, **dict(zip(kwnames, rest))).
inline py::object call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr) {
    Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    Py_ssize_t positional = static_cast<Py_ssize_t>(args.size()) - keywords;
    return owned(PyObject_Vectorcall(callable, args.begin(), static_cast<size_t>(positional), kwnames));
}

// object.name(*args)
inline py::object call_method(PyObject* object, PyObject* name, std::initializer_list<PyObject*> args = {}) {
    PyObject* stack[8];
    size_t count = 0;
    stack[count++] = object;
    for (PyObject* arg : args) stack[count++] = arg;
    return owned(PyObject_VectorcallMethod(name, stack, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// w == 1 by the interpreter's equality (1, 1.0, True and numpy ones count).
inline bool equals_one(PyObject* weight, PyObject* one) {
    if (weight == one) return true;
    if (PyLong_CheckExact(weight)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(weight, &overflow);
        if (value == -1 && PyErr_Occurred()) throw_pending();
        return overflow == 0 && value == 1;
    }
    if (PyFloat_CheckExact(weight)) return PyFloat_AS_DOUBLE(weight) == 1.0;
    return compare(weight, one, Py_EQ);
}

// all(w == 1 for w in weights)
inline bool all_equal_one(PyObject* weights, PyObject* one) {
    if (PyList_CheckExact(weights) || PyTuple_CheckExact(weights)) {
        // Index on every step: an element's __eq__ may change the list.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(weights); ++i) {
            py::object weight = borrowed(PySequence_Fast_GET_ITEM(weights, i));
            if (!equals_one(weight.ptr(), one)) return false;
        }
        return true;
    }
    py::object iterator = owned(PyObject_GetIter(weights));
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        py::object weight = py::reinterpret_steal<py::object>(item);
        if (!equals_one(weight.ptr(), one)) return false;
    }
    if (PyErr_Occurred()) throw_pending();
    return true;
}

// "No weights": none or empty, or every weight equal to 1.
inline bool unweighted(PyObject* weights, PyObject* one) {
    return !truthy(weights) || all_equal_one(weights, one);
}

// max(abs(l) for l in literals), with the interpreter's errors for an empty
// sequence, a non-iterable or a non-number.
inline py::object greatest_absolute(PyObject* literals) {
    py::object iterator = owned(PyObject_GetIter(literals));
    py::object best;
    long best_small = -1;  // valid while every value seen so far is a small exact int
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        py::object literal = py::reinterpret_steal<py::object>(item);
        if (PyLong_CheckExact(literal.ptr()) && (best_small >= 0 || !best)) {
            int overflow = 0;
            long value = PyLong_AsLongAndOverflow(literal.ptr(), &overflow);
            if (overflow == 0 && value != LONG_MIN) {
                long magnitude = value < 0 ? -value : value;
                if (!best || magnitude > best_small) {
                    best_small = magnitude;
                    best = value < 0 ? owned(PyNumber_Absolute(literal.ptr())) : literal;
                }
                continue;
            }
            if (PyErr_Occurred()) throw_pending();
        }
        py::object magnitude = owned(PyNumber_Absolute(literal.ptr()));
        if (!best || compare(magnitude.ptr(), best.ptr(), Py_GT)) best = magnitude;
        best_small = -1;
    }
    if (PyErr_Occurred()) throw_pending();
    if (!best) raise(PyExc_ValueError, "max() arg is an empty sequence");
    return best;
}

// The text that "{}".format(value) gives.
inline py::object format_text(PyObject* value) { return owned(PyObject_Format(value, nullptr)); }

// "Not such \"<name>\"<tail>", the refusal of an unknown encoding name.
[[noreturn]] inline void refuse_name(PyObject* name, const char* tail) {
    py::object text = format_text(name);
    PyObject* message = PyUnicode_FromFormat("Not such \"%U\"%s", text.ptr(), tail);
    if (!message) throw_pending();
    PyErr_SetObject(PyExc_Exception, message);
    Py_DECREF(message);
    throw_pending();
}

// Unpacks an iterable into exactly `count` new references, as `a, b, c = value`.
template <size_t count>
std::array<py::object, count> unpack(PyObject* value) {
    std::array<py::object, count> items;
    py::object iterator = owned(PyObject_GetIter(value));
    for (size_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw_pending();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, i);
            throw_pending();
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    if (PyObject* extra = PyIter_Next(iterator.ptr())) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        throw_pending();
    }
    if (PyErr_Occurred()) throw_pending();
    return items;
}

// from <module> import <name>: the attribute, or the submodule of that name.
inline py::object import_from(const std::string& module, const char* name) {
    return native::import_from(module.c_str(), name);
}

// Runs `body` and turns any C++ exception into the pending interpreter error,
// for the raw entry points (pybind11 does this itself for its functions).
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
    return native::guarded(std::forward<Body>(body), "unknown error in the encoder");
}

}  // namespace quarvex::encoders
