/*
 * Reads the untyped cell that a plug-in left in a Parameter according to its type tag and builds
 * the matching interpreter int, float, str or bool; a tag without a case ends in TypeError.
 */
#include "parametergetter.h"

#include <cstdint>

#include "abstractparametergetter.h"

PyObject* ParameterGetter::getParameter(const Parameter& parameter) {
    const void* cell = parameter.getValue();
    switch (parameter.getType()) {
        case QVX_PT_INTEGER:
        case QVX_PT_UNSIGNED_INTEGER:
            return checkPyObject(PyLong_FromLong(*static_cast<const std::int32_t*>(cell)));
        case QVX_PT_LONG:
        case QVX_PT_UNSIGNED_LONG:
            return checkPyObject(PyLong_FromLongLong(*static_cast<const std::int64_t*>(cell)));
        case QVX_PT_FLOAT:
            return checkPyObject(PyFloat_FromDouble(*static_cast<const float*>(cell)));
        case QVX_PT_DOUBLE:
            return checkPyObject(PyFloat_FromDouble(*static_cast<const double*>(cell)));
        case QVX_PT_STRING:
            // The cell is itself the start of the text, which must end in a null character and be
            // UTF-8.
            return checkPyObject(PyUnicode_FromString(static_cast<const char*>(cell)));
        case QVX_PT_BOOL:
            return checkPyObject(PyBool_FromLong(*static_cast<const bool*>(cell) ? 1 : 0));
        default:
            break;
    }
    PyErr_SetString(PyExc_TypeError, "parameter type not supported.");
    return nullptr;
}
