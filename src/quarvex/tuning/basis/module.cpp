// quarvex.tuning.basis: the configuration space.
#include "state.h"

namespace quarvex::tuning {

BasisState& state() {
    static BasisState* made = new BasisState();  // lives as long as the process
    return *made;
}

bool is_mapping(py::handle o) { return is_instance(o, state().Mapping); }

bool truth(py::handle o) {
    int answer = PyObject_IsTrue(o.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

bool compare(py::handle a, py::handle b, int op) {
    int answer = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

bool is_instance(py::handle o, py::handle cls) {
    int answer = PyObject_IsInstance(o.ptr(), cls.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

bool contains(py::handle container, py::handle item) {
    int answer = PySequence_Contains(container.ptr(), item.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

py::list items_of(py::handle mapping) {
    PyObject* items = PyMapping_Items(mapping.ptr());
    if (!items) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(items);
}

py::list list_copy(py::handle iterable) {
    PyObject* made = PySequence_List(iterable.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(made);
}

py::dict dict_copy(py::handle mapping) {
    py::dict made;
    if (PyDict_Merge(made.ptr(), mapping.ptr(), 1)) throw py::error_already_set();
    return made;
}

void raise_value_error(py::handle text) {
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw py::error_already_set();
}

void raise_type_error(py::handle text) {
    PyErr_SetObject(PyExc_TypeError, text.ptr());
    throw py::error_already_set();
}

void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

py::str class_name(py::handle self) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("__name__");
}

void init_base(py::handle cls, py::handle self) { state().super_type(cls, self).attr("__init__")(); }

}  // namespace quarvex::tuning

PYBIND11_MODULE(basis, m) {
    namespace qt = quarvex::tuning;
    pybind11::options options;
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
    qt::add_parameters(m);
    qt::add_scan(m);
    qt::add_configurable(m);
}
