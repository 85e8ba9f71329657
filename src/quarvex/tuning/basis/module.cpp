// quarvex.tuning.basis: the configuration space.
#include "state.h"
#include "native/module_init.h"

namespace quarvex::tuning {

// Built on the first call and shared from then on. It is never deleted, so the Python references
// it holds are not released by static destructors, which may run after the interpreter is gone.
BasisState& state() {
    static BasisState* made = new BasisState();  // lives as long as the process
    return *made;
}

bool is_mapping(py::handle o) { return is_instance(o, state().Mapping); }

py::str class_name(py::handle self) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("__name__");
}

// Runs super(cls, self).__init__(). Pass the class whose __init__ is running, not type(self), or a
// Python subclass would call the same __init__ again without end.
void init_base(py::handle cls, py::handle self) { state().super_type(cls, self).attr("__init__")(); }

}  // namespace quarvex::tuning

QUARVEX_MODULE(basis, m) {
    namespace qt = quarvex::tuning;
    pybind11::options options;
    // Applies to functions registered while options is alive, so it has to come before the add
    // calls.
    options.disable_function_signatures();
    m.doc() = "The configuration space: parameter domains, groups and choices, configurable\n"
              "functions, calls, classes and objects, and the flattening of their spaces.";
    qt::BasisState& s = qt::state();
    s.module = m;
    s.Mapping = pybind11::module_::import("collections.abc").attr("Mapping");
    s.deepcopy = pybind11::module_::import("copy").attr("deepcopy");
    pybind11::module_ inspect = pybind11::module_::import("inspect");
    s.signature = inspect.attr("signature");
    pybind11::object parameter = inspect.attr("Parameter");
    s.empty = parameter.attr("empty");
    s.positional_only = parameter.attr("POSITIONAL_ONLY");
    s.positional_or_keyword = parameter.attr("POSITIONAL_OR_KEYWORD");
    s.var_positional = parameter.attr("VAR_POSITIONAL");
    s.keyword_only = parameter.attr("KEYWORD_ONLY");
    s.var_keyword = parameter.attr("VAR_KEYWORD");
    s.wraps = pybind11::module_::import("functools").attr("wraps");
    pybind11::module_ builtins = pybind11::module_::import("builtins");
    s.super_type = builtins.attr("super");
    s.int_type = builtins.attr("int");
    // Runs after the state's Python handles are filled, because the registered functions read them
    // through state() when called.
    qt::add_parameters(m);
    qt::add_scan(m);
    qt::add_configurable(m);
}
