// Entry points of extension modules whose load runs imports of its own.
//
// QUARVEX_MODULE(name, m) { ... } stands where PYBIND11_MODULE would and runs
// its body with `m`, the new module. When the body fails, the import fails
// with the very exception the body met: a ModuleNotFoundError of an import it
// made, or a RuntimeError raised while another module loaded, leaves the
// import as it is, not wrapped in an ImportError of its own. A half-built
// module that the body entered in sys.modules is taken out again, so a later
// import starts afresh.
//
// A C++ exception of the body is mapped as in every native function (see
// guarded.h); one without an interpreter type of its own fails the import
// with ImportError and its text.
#pragma once

#include <pybind11/pybind11.h>

#include "native/guarded.h"

namespace quarvex::native {

// Takes `module` out of sys.modules when it is the entry under its name,
// leaving the pending exception as it is.
inline void forget_module(PyObject* module) noexcept {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    if (PyObject* name = PyModule_GetNameObject(module)) {
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemWithError(modules, name) == module) PyDict_DelItem(modules, name);
        Py_DECREF(name);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
}

// Runs `body()` to fill `module` (a new reference, consumed). Returns the
// module, or null with the body's own exception pending and the module out
// of sys.modules.
template <typename Body>
PyObject* run_module_body(PyObject* module, Body&& body) noexcept {
    namespace py = pybind11;
    PyObject* done = guarded(
        [&]() -> py::object {
            std::forward<Body>(body)();
            return py::reinterpret_borrow<py::object>(module);
        },
        "unexpected native error while loading the module", PyExc_ImportError);
    if (done) {
        Py_DECREF(done);
        return module;
    }
    forget_module(module);
    Py_DECREF(module);
    return nullptr;
}

// Creates the extension module `name` from `definition` and fills it with
// `body`, as described above.
inline PyObject* load_module(const char* name, pybind11::module_::module_def* definition,
                             void (*body)(pybind11::module_&)) noexcept {
    namespace py = pybind11;
    PyObject* module = guarded(
        [&]() -> py::object {
            py::detail::get_internals();
            return py::module_::create_extension_module(name, nullptr, definition);
        },
        "unexpected native error while creating the module", PyExc_ImportError);
    if (!module) return nullptr;
    return run_module_body(module, [&] {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        body(m);
    });
}

}  // namespace quarvex::native

#define QUARVEX_MODULE(name, variable)                                                                  \
    static ::pybind11::module_::module_def PYBIND11_CONCAT(quarvex_module_definition_, name);          \
    static void PYBIND11_CONCAT(quarvex_module_body_, name)(::pybind11::module_&);                     \
    PYBIND11_PLUGIN_IMPL(name) {                                                                        \
        PYBIND11_CHECK_PYTHON_VERSION                                                                   \
        return ::quarvex::native::load_module(PYBIND11_TOSTRING(name),                                  \
                                              &PYBIND11_CONCAT(quarvex_module_definition_, name),       \
                                              &PYBIND11_CONCAT(quarvex_module_body_, name));            \
    }                                                                                                   \
    void PYBIND11_CONCAT(quarvex_module_body_, name)(::pybind11::module_ & (variable))
