// `from <module> import <name>` from C++, with the interpreter's own results.
#pragma once

#include <pybind11/pybind11.h>

namespace quarvex::native {

// Imports `module` (relative to the package of `globals` when `level` > 0)
// and returns its attribute `name`; when there is none, the submodule of
// that name already in sys.modules. Otherwise it fails as the statement does
// in a script: ImportError "cannot import name 'name' from 'module' (path)",
// with the module's name and path as the error's `name` and `path`. Any
// other error passes through unchanged.
inline pybind11::object import_from(const char* module, const char* name, PyObject* globals = nullptr,
                                    int level = 0) {
    namespace py = pybind11;
    auto own = [](PyObject* p) {
        if (!p) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(p);
    };
    // The attribute, or a null object when there is none (AttributeError).
    auto optional_attribute = [](PyObject* object, const char* attribute) {
        PyObject* value = PyObject_GetAttrString(object, attribute);
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
        }
        return py::reinterpret_steal<py::object>(value);
    };
    py::object wanted = own(PyUnicode_FromString(name));
    py::object fromlist = own(PyTuple_Pack(1, wanted.ptr()));
    py::object loaded = own(PyImport_ImportModuleLevel(module, globals, nullptr, fromlist.ptr(), level));
    if (py::object value = optional_attribute(loaded.ptr(), name)) return value;

    py::object package_name = optional_attribute(loaded.ptr(), "__name__");
    if (package_name && PyUnicode_Check(package_name.ptr())) {
        py::object full_name = own(PyUnicode_FromFormat("%U.%U", package_name.ptr(), wanted.ptr()));
        if (PyObject* submodule = PyImport_GetModule(full_name.ptr())) return py::reinterpret_steal<py::object>(submodule);
        if (PyErr_Occurred()) throw py::error_already_set();
    } else {
        package_name = py::object();
    }

    py::object shown_name = package_name ? package_name : own(PyUnicode_FromString("<unknown module name>"));
    PyObject* path = PyModule_GetFilenameObject(loaded.ptr());
    py::object held_path = path ? py::reinterpret_steal<py::object>(path) : py::object();
    PyErr_Clear();
    py::object message;
    if (!held_path || !PyUnicode_Check(held_path.ptr())) {
        held_path = py::object();
        message = own(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", wanted.ptr(),
                                           shown_name.ptr()));
    } else {
        // The host's own test of a module whose load is still under way.
        bool initializing = false;
        PyObject* spec = PyObject_GetAttrString(loaded.ptr(), "__spec__");
        PyObject* flag = spec ? PyObject_GetAttrString(spec, "_initializing") : nullptr;
        if (flag) initializing = PyObject_IsTrue(flag) > 0;
        Py_XDECREF(flag);
        Py_XDECREF(spec);
        PyErr_Clear();
        const char* format = initializing ? "cannot import name %R from partially initialized module %R "
                                            "(most likely due to a circular import) (%S)"
                                          : "cannot import name %R from %R (%S)";
        message = own(PyUnicode_FromFormat(format, wanted.ptr(), shown_name.ptr(), held_path.ptr()));
    }
    PyErr_SetImportError(message.ptr(), package_name ? package_name.ptr() : nullptr,
                         held_path ? held_path.ptr() : nullptr);
    throw py::error_already_set();
}

}  // namespace quarvex::native
