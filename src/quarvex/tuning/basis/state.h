// What the source files of quarvex.tuning.basis share: the module's classes and
// the interpreter objects they use.
#pragma once

#include <pybind11/pybind11.h>

#include "native/pyops.h"

namespace quarvex::tuning {

namespace py = pybind11;

struct BasisState {
    py::module_ module;
    // The module's classes, filled in as they are built.
    py::object Parameter, Int, Real, Bool, Categorical, Dict, Choice;
    py::object CfgCall, CfgCls, CfgObj, GlobalConfigurableFn, Condition, Substitute;
    // Interpreter helpers.
    py::object Mapping, deepcopy, signature, empty, wraps, super_type, int_type;
    py::object positional_only, positional_or_keyword, var_positional, keyword_only, var_keyword;
};

// Made once when the module is first imported; lives as long as the process.
BasisState& state();

inline const char* const separator = ":SEP:";

bool is_mapping(py::handle o);
using quarvex::native::compare;
using quarvex::native::contains;
using quarvex::native::dict_copy;
using quarvex::native::ensure_stack_room;
using quarvex::native::is_instance;
using quarvex::native::items_of;
using quarvex::native::list_copy;
using quarvex::native::raise_bare;
using quarvex::native::truth;
[[noreturn]] inline void raise_value_error(py::handle text) { quarvex::native::raise_with(PyExc_ValueError, text); }
[[noreturn]] inline void raise_type_error(py::handle text) { quarvex::native::raise_with(PyExc_TypeError, text); }
py::str class_name(py::handle self);
// Runs the __init__ that follows `cls` in the MRO of type(self), as
// super().__init__() in the body of `cls` does.
void init_base(py::handle cls, py::handle self);

// Scan, flattening and merging (scan.cpp).
py::tuple get_params_obj_fn(py::handle fn);
py::dict get_params_fn(py::handle fn);
py::dict get_constraints(py::handle fn);
py::dict merge_dict_rec(py::handle a, py::handle b);
py::dict config_flatten(py::handle fn);
py::dict config_str_to_dict(py::handle config);
py::list get_fn_provided_args(py::handle fn, py::handle args);

// Module parts, in the order they are added to the module.
void add_parameters(py::module_& m);     // parameters.cpp
void add_scan(py::module_& m);           // scan.cpp
void add_configurable(py::module_& m);   // configurable.cpp

}  // namespace quarvex::tuning
