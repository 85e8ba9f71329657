// The parameter description dictionaries of get_config().
#pragma once

#include <Python.h>

#include "quarvex/sat/FrameworkInterface/configparameter.h"

class ConfigParameterGetter {
public:
    // "integer", "real" or "bool"; null with TypeError for another kind.
    static PyObject* getType(const QuarvexConfigParameter& parameter);
    // [lower bound, upper bound].
    static PyObject* getDomain(const QuarvexConfigParameter& parameter);
    static PyObject* getDefaultValue(const QuarvexConfigParameter& parameter);
    // {"type": ..., "domain": [...], "default": ...}, keys in that order.
    static PyObject* getDescription(const QuarvexConfigParameter& parameter);

private:
    static PyObject* toPyObj(QUARVEX_CONFIG_PARAMETER_TYPE type, const void* cell);
};
