// A small module exercising every kind of member the class builder makes.
#include "native/classbuilder.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;

// Registers two Python classes through ClassBuilder, so that their members can be inspected from
// the interpreter. Shape derives from abc.ABC and leaves area abstract; Square takes the finished
// Shape as its base, so Shape must be built first, and supplies area.
PYBIND11_MODULE(classbuilder, m) {
    py::object abc = py::module_::import("abc");
    py::list made_defaults;
    m.attr("made_defaults") = made_defaults;

    py::object Shape = ClassBuilder(m, "Shape", py::make_tuple(abc.attr("ABC")))
        .doc("A figure in the plane.")
        .attr("SIDES", py::int_(0))
        .method("__init__", [](py::object self, py::object name) { self.attr("name") = name; },
                py::arg("name") = py::str("shape"))
        .abstract_method("area", [](py::object) -> py::object { throw py::type_error("abstract"); },
                         py::doc("Area of the figure."))
        .static_method("unit", []() { return 1; }, py::doc("One."))
        .class_method("make", [](py::object cls) { return cls(); })
        .property("label", [](py::object self) { return self.attr("name"); }, "The name.")
        .build();
    m.attr("Shape") = Shape;

    // collect returns the very list it appended to, so calling it twice without `into` shows
    // whether both calls share this one default object.
    py::list shared_default;
    py::object Square = ClassBuilder(m, "Square", py::make_tuple(Shape))
        .method("area", [](py::object self) { return py::int_(4); })
        .method("collect", [](py::object self, py::list into) { into.append(1); return into; },
                py::arg("into") = shared_default)
        .build();
    m.attr("Square") = Square;
}
