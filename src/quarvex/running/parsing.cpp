// quarvex.running.parsing: what the run-log reader extracts from a log.
//
// A ParsingInfo holds named tags. A tag recognises a line through
// `match(line)` (None: no match; anything else is the value found) and says
// through its flags whether every match is kept (`save_history`), whether the
// time of the last match is recorded (`timestamp`) and which column type the
// field has in a result table (`numpy_type`). The predefined templates are
// built from the three tag classes here; their line recognition is shared
// with the log reader (tag_lines.h).
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/running/tag_lines.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace qr = quarvex::running;

namespace {

qr::PredefinedTags predefined{};

// The UTF-8 text of a line. A line holding lone surrogates (never produced
// by the log reader, but a script may pass one) is encoded with them kept,
// which leaves every ASCII byte where it was.
struct Utf8Line {
    std::string_view view;
    py::object keep;  // owner of the bytes when an encoding was needed
};

Utf8Line utf8_of(py::handle line) {
    if (!PyUnicode_Check(line.ptr()))
        throw py::type_error(std::string("line must be str, not ") + Py_TYPE(line.ptr())->tp_name);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
    if (data) return {std::string_view(data, static_cast<std::size_t>(size)), py::object()};
    PyErr_Clear();
    py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(line.ptr(), "utf-8", "surrogatepass"));
    if (!encoded) throw py::error_already_set();
    return {std::string_view(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()))),
            encoded};
}

void set_flags(py::handle self, bool timestamp, const char* numpy_type) {
    self.attr("save_history") = py::bool_(false);
    self.attr("timestamp") = py::bool_(timestamp);
    self.attr("numpy_type") = py::str(numpy_type);
}

py::object answer_match(py::object self, py::object line) {
    Utf8Line text = utf8_of(line);
    py::tuple answers = py::tuple(self.attr("answers"));
    std::vector<std::string_view> views;
    views.reserve(answers.size());
    for (py::handle answer : answers) {
        if (!PyUnicode_Check(answer.ptr())) throw py::type_error("answers must be str");
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(answer.ptr(), &size);
        if (!data) throw py::error_already_set();
        views.emplace_back(data, static_cast<std::size_t>(size));
    }
    long index = qr::answer_index(text.view, views);
    if (index < 0) return py::none();
    return answers[static_cast<std::size_t>(index)];
}

py::object model_match(py::object self, py::object line) {
    Utf8Line text = utf8_of(line);
    std::vector<qr::IntegerToken> literals;
    switch (qr::model_line(text.view, literals)) {
        case qr::ModelLine::other:
            return py::none();
        case qr::ModelLine::restart:
            // A new list, never a cleared one: the list handed out for the
            // previous model stays as it was.
            self.attr("accumulator") = py::list();
            return py::none();
        case qr::ModelLine::literals:
            break;
    }
    // Every literal is converted before any is kept: a line with a literal
    // that is no integer to the interpreter does not match.
    py::object converted = py::reinterpret_steal<py::object>(qr::integer_list(literals));
    if (!converted) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    py::object accumulator = self.attr("accumulator");
    py::object append = accumulator.attr("append");
    for (py::handle literal : converted) append(literal);
    return accumulator;
}

py::object cost_match(py::object self, py::object line) {
    Utf8Line text = utf8_of(line);
    qr::IntegerToken cost;
    if (!qr::cost_line(text.view, cost)) return py::none();
    py::object value = py::reinterpret_steal<py::object>(qr::integer_object(cost));
    if (!value) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return value;
}

PyObject* stored_function(py::handle type, const char* name) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict;
    PyObject* fn = PyDict_GetItemString(dict, name);
    Py_XINCREF(fn);
    return fn;
}

}  // namespace

QUARVEX_MODULE(parsing, m) {
    m.doc() = "What the run-log reader extracts from a log: ParsingInfo and its tags.";

    py::object answer_tag =
        ClassBuilder(m, "AnswerTag")
            .doc("Matches an answer line \"s <answer>\" for one of the given answers and returns the answer.")
            .method("__init__",
                    [](py::object self, py::object answers) {
                        self.attr("answers") = py::tuple(answers);
                        set_flags(self, true, "O");
                    },
                    py::arg("answers"))
            .method("match", &answer_match, py::arg("line"))
            .build();
    m.attr("AnswerTag") = answer_tag;

    py::object model_tag =
        ClassBuilder(m, "ModelTag")
            .doc("Collects the literals of the \"v\" lines of one model into one list and returns that list.\n\n"
                 "An answer line or the first header line of a run log starts a new list.")
            .method("__init__",
                    [](py::object self) {
                        set_flags(self, false, "O");
                        self.attr("accumulator") = py::list();
                    })
            .method("match", &model_match, py::arg("line"))
            .build();
    m.attr("ModelTag") = model_tag;

    py::object cost_tag = ClassBuilder(m, "CostTag")
                              .doc("Matches a cost line \"o <integer>\" and returns the integer.")
                              .method("__init__", [](py::object self) { set_flags(self, true, "float64"); })
                              .method("match", &cost_match, py::arg("line"))
                              .build();
    m.attr("CostTag") = cost_tag;

    py::object parsing_info =
        ClassBuilder(m, "ParsingInfo")
            .doc("The named tags to extract from a run log, in order.")
            .method("__init__", [](py::object self, py::object tags) { self.attr("tags") = py::dict(tags); },
                    py::arg("tags"))
            .class_method(
                "from_template",
                [answer_tag, model_tag, cost_tag](py::object cls, py::object output_format,
                                                  py::object model_format) -> py::object {
                    const bool sat = py::str("sat").equal(output_format);
                    const bool maxsat = py::str("maxsat").equal(output_format);
                    if (!sat && !maxsat)
                        throw py::value_error(py::str("Unknown output format: {}").format(output_format));
                    if (!py::str("competition").equal(model_format))
                        throw py::value_error(py::str("Unknown model format: {}").format(model_format));
                    py::dict tags;
                    py::tuple answers = maxsat ? py::make_tuple("SATISFIABLE", "UNSATISFIABLE", "OPTIMUM FOUND")
                                               : py::make_tuple("SATISFIABLE", "UNSATISFIABLE");
                    tags["sat"] = answer_tag(answers);
                    tags["model"] = model_tag();
                    if (maxsat) tags["cost"] = cost_tag();
                    return cls(tags);
                },
                py::arg("cls"), py::arg("output_format"), py::arg("model_format"),
                "The predefined template for `output_format` \"sat\" or \"maxsat\" and `model_format`\n"
                "\"competition\"; each call makes new tag objects.")
            .build();
    m.attr("ParsingInfo") = parsing_info;

    predefined.parsing_info_type = parsing_info.inc_ref().ptr();
    predefined.answer_type = answer_tag.inc_ref().ptr();
    predefined.model_type = model_tag.inc_ref().ptr();
    predefined.cost_type = cost_tag.inc_ref().ptr();
    predefined.answer_match = stored_function(answer_tag, "match");
    predefined.model_match = stored_function(model_tag, "match");
    predefined.cost_match = stored_function(cost_tag, "match");
    m.attr("_predefined_tags") =
        py::reinterpret_steal<py::object>(PyCapsule_New(&predefined, qr::predefined_tags_capsule, nullptr));
}
