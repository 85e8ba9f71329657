/*
 * Turns the parameter records listed by a plug-in into the dictionaries that get_config() shows.
 * getDescription() asks for type, domain and default in turn, and toPyObj() does the reading: the
 * parameter's type tag decides how the untyped cell behind a bound or default is read. The getters
 * hand back a new reference, or null with an interpreter error set, and the first null ends the
 * description.
 */
#include "configparametergetter.h"

#include <cstdint>

#include "abstractparametergetter.h"

namespace {

PyObject* unsupported() {
    PyErr_SetString(PyExc_TypeError, "config parameter type not supported.");
    return nullptr;
}

// Stores `value` (a new reference, consumed) under `key`.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // A null value means that building it failed and the error is already set, so a getter's
    // result can be passed straight in.
    if (value == nullptr) return false;
    const int failed = PyDict_SetItemString(dict, key, value);
    // The dictionary took a reference of its own, so this one goes whether or not the insertion
    // worked.
    Py_DECREF(value);
    return failed == 0;
}

}  // namespace

PyObject* ConfigParameterGetter::toPyObj(QUARVEX_CONFIG_PARAMETER_TYPE type, const void* cell) {
    // A missing bound or default is reported as a TypeError and not dereferenced.
    if (cell == nullptr) return checkPyObject(nullptr);
    switch (type) {
        case QVX_CONFIG_LONG:
            return checkPyObject(PyLong_FromLongLong(*static_cast<const std::int64_t*>(cell)));
        case QVX_CONFIG_DOUBLE:
            return checkPyObject(PyFloat_FromDouble(*static_cast<const double*>(cell)));
        case QVX_CONFIG_BOOL:
            return checkPyObject(PyBool_FromLong(*static_cast<const unsigned char*>(cell) != 0));
    }
    return unsupported();
}

PyObject* ConfigParameterGetter::getType(const QuarvexConfigParameter& parameter) {
    switch (parameter.getType()) {
        case QVX_CONFIG_LONG: return checkPyObject(PyUnicode_FromString("integer"));
        case QVX_CONFIG_DOUBLE: return checkPyObject(PyUnicode_FromString("real"));
        case QVX_CONFIG_BOOL: return checkPyObject(PyUnicode_FromString("bool"));
    }
    return unsupported();
}

PyObject* ConfigParameterGetter::getDomain(const QuarvexConfigParameter& parameter) {
    PyObject* lower = toPyObj(parameter.getType(), parameter.getLowerBound());
    if (lower == nullptr) return nullptr;
    PyObject* upper = toPyObj(parameter.getType(), parameter.getUpperBound());
    if (upper == nullptr) {
        Py_DECREF(lower);
        return nullptr;
    }
    PyObject* domain = PyList_New(2);
    if (domain == nullptr) {
        Py_DECREF(lower);
        Py_DECREF(upper);
        return checkPyObject(nullptr);
    }
    // PyList_SET_ITEM takes over both references, so neither is released after this.
    PyList_SET_ITEM(domain, 0, lower);
    PyList_SET_ITEM(domain, 1, upper);
    return domain;
}

PyObject* ConfigParameterGetter::getDefaultValue(const QuarvexConfigParameter& parameter) {
    return toPyObj(parameter.getType(), parameter.getDefaultValue());
}

PyObject* ConfigParameterGetter::getDescription(const QuarvexConfigParameter& parameter) {
    PyObject* description = PyDict_New();
    if (description == nullptr) return nullptr;
    if (!put(description, "type", getType(parameter)) ||
        !put(description, "domain", getDomain(parameter)) ||
        !put(description, "default", getDefaultValue(parameter))) {
        Py_DECREF(description);
        return nullptr;
    }
    return description;
}
