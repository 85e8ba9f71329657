// What the parts of quarvex.tuning.basis share: the module's classes and
// the interpreter objects they use.
#pragma once

#include <pybind11/pybind11.h>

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
bool truth(py::handle o);
bool compare(py::handle a, py::handle b, int op);
bool is_instance(py::handle o, py::handle cls);
bool contains(py::handle container, py::handle item);
// The (key, value) pairs of a mapping, as a new list.
py::list items_of(py::handle mapping);
// New containers: a list of an iterable's items, a plain dict of a mapping's
// entries (never the argument itself).
py::list list_copy(py::handle iterable);
py::dict dict_copy(py::handle mapping);
[[noreturn]] void raise_value_error(py::handle text);
[[noreturn]] void raise_type_error(py::handle text);
// An exception of `type` with no arguments (a bare assertion failure).
[[noreturn]] void raise_bare(PyObject* type);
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
