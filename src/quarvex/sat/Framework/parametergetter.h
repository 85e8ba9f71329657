// Conversion of a Parameter filled by a plug-in into an interpreter value.
#pragma once

#include <Python.h>

#include "quarvex/sat/FrameworkInterface/parameter.h"

class ParameterGetter {
public:
    // A new reference, or null with TypeError ("parameter type not
    // supported." for an empty or unknown tag).
    static PyObject* getParameter(const Parameter& parameter);
};
