// Building ordinary interpreter classes from C++ functions.
//
// A class made here is what `class` would make in a Python source file: it is
// created by calling its metaclass (type, or abc.ABCMeta when a base is
// abstract) with a namespace dictionary that holds the members in the order
// they were added. Instance state therefore lives in the instance's __dict__,
// and subclassing, isinstance, copy.deepcopy and pickling behave as usual.
//
// Example, at module initialisation:
//
//   namespace py = pybind11;
//   using quarvex::native::ClassBuilder;
//
//   QUARVEX_MODULE(shapes, m) {     // native/module_init.h
//     py::object abc = py::module_::import("abc");
//     py::object Shape = ClassBuilder(m, "Shape", py::make_tuple(abc.attr("ABC")))
//         .doc("A figure in the plane.")
//         .attr("SIDES", py::int_(0))
//         .method("__init__", [](py::object self, py::object name) {
//                   self.attr("name") = name;
//                 }, py::arg("name") = "shape")
//         .abstract_method("area", [](py::object self) -> py::object {
//                   throw py::type_error("abstract");
//                 }, "Area of the figure.")
//         .static_method("unit", []() { return 1; })
//         .class_method("make", [](py::object cls) { return cls(); })
//         .property("label", [](py::object self) { return self.attr("name"); },
//                   "Read-only view of the name.")
//         .build();
//     m.attr("Shape") = Shape;
//   }
//
// Defaults given with py::arg("x") = value are evaluated once, here, when the
// class is built. Every callable's docstring is exactly the text given (no
// generated signature line). Instance methods and __init__ take `self` as
// their first parameter, which takes no py::arg annotation (annotate only
// the parameters after it); class methods take `cls` the same way.
//
// For the hottest paths a method may instead be a raw METH_FASTCALL function
// (raw_method), which skips the pybind11 dispatcher entirely.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>

namespace quarvex::native {

namespace py = pybind11;

namespace detail {

// A pybind11 function whose docstring is exactly the given text.
template <typename Func, typename... Extra>
py::object make_function(const char* name, Func&& f, const Extra&... extra) {
    py::options options;
    options.disable_function_signatures();
    // pybind11 treats functions named __init__ or __setstate__ as
    // constructors of its own classes; ours are plain functions, so they are
    // made under another name and renamed afterwards.
    const bool constructor_name =
        std::string_view(name) == "__init__" || std::string_view(name) == "__setstate__";
    py::object fn = py::cpp_function(std::forward<Func>(f),
                                     py::name(constructor_name ? "_constructor" : name), extra...);
    if (constructor_name) {
        PyObject* raw = fn.ptr();
        if (PyInstanceMethod_Check(raw)) raw = PyInstanceMethod_GET_FUNCTION(raw);
        reinterpret_cast<PyCFunctionObject*>(raw)->m_ml->ml_name =
            std::string_view(name) == "__init__" ? "__init__" : "__setstate__";
    }
    return fn;
}

}  // namespace detail

class ClassBuilder {
public:
    // `scope` is the module the class belongs to (its __module__ comes from
    // the module's __name__ unless `module_name` is given). `qualname`
    // defaults to `name`.
    ClassBuilder(py::handle scope, std::string name, py::tuple bases = py::tuple(),
                 std::string qualname = std::string(), std::string module_name = std::string())
        : scope_(py::reinterpret_borrow<py::object>(scope)),
          name_(std::move(name)),
          qualname_(qualname.empty() ? name_ : std::move(qualname)),
          bases_(std::move(bases)) {
        module_name_ = module_name.empty() ? scope_.attr("__name__").cast<std::string>()
                                           : std::move(module_name);
        namespace_["__module__"] = py::str(module_name_);
        namespace_["__qualname__"] = py::str(qualname_);
    }

    // Uses `metaclass` instead of the one derived from the bases.
    ClassBuilder& metaclass(py::object meta) {
        metaclass_ = std::move(meta);
        return *this;
    }

    ClassBuilder& doc(const char* text) {
        namespace_["__doc__"] = py::str(text);
        return *this;
    }

    // A class attribute (a constant, a table, a nested class...).
    ClassBuilder& attr(const char* name, py::object value) {
        namespace_[name] = std::move(value);
        return *this;
    }

    template <typename Func, typename... Extra>
    ClassBuilder& method(const char* name, Func&& f, const Extra&... extra) {
        namespace_[name] = detail::make_function(name, std::forward<Func>(f), py::is_method(scope_), extra...);
        return *this;
    }

    template <typename Func, typename... Extra>
    ClassBuilder& static_method(const char* name, Func&& f, const Extra&... extra) {
        py::object fn = detail::make_function(name, std::forward<Func>(f), extra...);
        namespace_[name] = py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr()));
        return *this;
    }

    template <typename Func, typename... Extra>
    ClassBuilder& class_method(const char* name, Func&& f, const Extra&... extra) {
        py::object fn = detail::make_function(name, std::forward<Func>(f), extra...);
        namespace_[name] = py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr()));
        return *this;
    }

    // A read-only property computed by `getter(self)`.
    template <typename Func>
    ClassBuilder& property(const char* name, Func&& getter, const char* doc_text = nullptr) {
        py::object fget = detail::make_function(name, std::forward<Func>(getter));
        py::object builtins_property = py::module_::import("builtins").attr("property");
        namespace_[name] = builtins_property(fget, py::none(), py::none(),
                                             doc_text ? py::object(py::str(doc_text)) : py::object(py::none()));
        return *this;
    }

    // An abstract read-only property: a property whose getter carries
    // __isabstractmethod__ = True, so abc.ABCMeta lists it in
    // __abstractmethods__ until a subclass overrides the name (with a
    // property or a plain class attribute).
    template <typename Func>
    ClassBuilder& abstract_property(const char* name, Func&& getter, const char* doc_text = nullptr) {
        py::object fget = abstract_member_type()(detail::make_function(name, std::forward<Func>(getter)));
        py::object builtins_property = py::module_::import("builtins").attr("property");
        namespace_[name] = builtins_property(fget, py::none(), py::none(),
                                             doc_text ? py::object(py::str(doc_text)) : py::object(py::none()));
        return *this;
    }

    // An abstract instance method: a method-binding callable that carries
    // __isabstractmethod__ = True, so abc.ABCMeta lists it in
    // __abstractmethods__ and refuses to instantiate the class.
    template <typename Func, typename... Extra>
    ClassBuilder& abstract_method(const char* name, Func&& f, const Extra&... extra) {
        py::object fn = detail::make_function(name, std::forward<Func>(f), extra...);
        namespace_[name] = abstract_member_type()(fn);
        return *this;
    }

    // A raw METH_FASTCALL | METH_KEYWORDS instance method. `def` must outlive the
    // class (give it static storage); its ml_doc is the docstring.
    ClassBuilder& raw_method(PyMethodDef* def) {
        py::object fn = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, nullptr, nullptr));
        if (!fn) throw py::error_already_set();
        namespace_[def->ml_name] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
        return *this;
    }

    // A raw function stored as a static method.
    ClassBuilder& raw_static_method(PyMethodDef* def) {
        py::object fn = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, nullptr, nullptr));
        if (!fn) throw py::error_already_set();
        namespace_[def->ml_name] = py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr()));
        return *this;
    }

    // Creates the class: metaclass(name, bases, namespace).
    py::object build() {
        py::object meta = metaclass_;
        if (!meta) {
            meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
            for (py::handle base : bases_) {
                py::handle base_meta = reinterpret_cast<PyObject*>(Py_TYPE(base.ptr()));
                if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(base_meta.ptr()),
                                     reinterpret_cast<PyTypeObject*>(meta.ptr()))) {
                    meta = py::reinterpret_borrow<py::object>(base_meta);
                }
            }
        }
        return meta(py::str(name_), bases_, namespace_);
    }

    const std::string& module_name() const { return module_name_; }

private:

    // The callable that marks abstract members: made once per process.
    static py::object abstract_member_type();

    py::object scope_;
    std::string name_;
    std::string qualname_;
    std::string module_name_;
    py::tuple bases_;
    py::dict namespace_;
    py::object metaclass_;
};

// A class whose instances wrap a function, bind like a method and report
// __isabstractmethod__ = True. Made once per extension module that uses it.
inline py::object ClassBuilder::abstract_member_type() {
    static PyObject* type_object = nullptr;
    if (type_object) return py::reinterpret_borrow<py::object>(type_object);

    py::options options;
    options.disable_function_signatures();
    py::dict ns;
    ns["__module__"] = py::str("quarvex");
    ns["__qualname__"] = py::str("abstractmember");
    ns["__slots__"] = py::make_tuple("__func__");
    ns["__isabstractmethod__"] = py::bool_(true);
    ns["__init__"] = detail::make_function(
        "__init__", [](py::handle self, py::object func) { py::setattr(self, "__func__", func); },
        py::is_method(py::none()));
    ns["__call__"] = py::cpp_function(
        [](py::handle self, py::args args, py::kwargs kwargs) -> py::object {
            return self.attr("__func__")(*args, **kwargs);
        },
        py::is_method(py::none()), py::name("__call__"));
    ns["__get__"] = py::cpp_function(
        [](py::handle self, py::object instance, py::object owner) -> py::object {
            if (instance.is_none()) return py::reinterpret_borrow<py::object>(self);
            return py::reinterpret_steal<py::object>(PyMethod_New(self.ptr(), instance.ptr()));
        },
        py::is_method(py::none()), py::name("__get__"), py::arg("instance"), py::arg("owner") = py::none());
    py::object property = py::module_::import("builtins").attr("property");
    ns["__doc__"] = property(py::cpp_function([](py::handle self) -> py::object {
        return self.attr("__func__").attr("__doc__");
    }));
    ns["__name__"] = property(py::cpp_function([](py::handle self) -> py::object {
        return self.attr("__func__").attr("__name__");
    }));
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object made = type(py::str("abstractmember"), py::make_tuple(), ns);
    type_object = made.release().ptr();  // lives as long as the process
    return py::reinterpret_borrow<py::object>(type_object);
}

}  // namespace quarvex::native
