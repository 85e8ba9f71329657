// Small file helpers shared by the configurator back ends: text files opened
// through the interpreter's open() and closed on every road out, and the
// text forms of the values written into their lines.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "native/pyops.h"

namespace quarvex::tuning {

namespace py = pybind11;

// A file object that is closed when the holder goes out of scope, also when
// a write fails (the pending exception is kept, a failing close is dropped
// in that case).
class OpenFile {
public:
    OpenFile(py::handle path, const char* mode, py::dict options = py::dict()) {
        file_ = py::module_::import("builtins").attr("open")(path, mode, **options);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (!file_) return;
        try {
            file_.attr("close")();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("closing a scenario file");
        }
    }
    void write(py::handle text) { file_.attr("write")(text); }
    // Closes now, so that an error of the close reaches the caller.
    void close() {
        py::object file = std::move(file_);
        file.attr("close")();
    }
    py::object& object() { return file_; }

private:
    py::object file_;
};

// Options of open() for a text file read or written with its line ends as
// they are.
inline py::dict verbatim_text() {
    py::dict options;
    options["encoding"] = py::str("utf-8");
    options["newline"] = py::str("");
    return options;
}

// Whether a text holds a line break by the interpreter's rules
// (str.splitlines), a trailing one included.
inline bool has_line_break(py::handle text) {
    py::list lines = text.attr("splitlines")();
    if (lines.size() != 1) return lines.size() > 1;
    return !py::str(lines[0]).equal(text);
}

// A text as its plain characters: a str subclass becomes an exact copy, so
// that none of its own methods can change what is checked or written; any
// other value stays as it is.
inline py::object plain_value(py::handle value) {
    PyObject* made = PyUnicode_Check(value.ptr()) ? PyUnicode_FromObject(value.ptr()) : Py_NewRef(value.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// The text form of a value (its str), as an exact str: a text gives its own
// characters.
inline py::str text_form(py::handle value) {
    py::object plain = plain_value(value);
    if (PyUnicode_CheckExact(plain.ptr())) return py::reinterpret_steal<py::str>(plain.release());
    PyObject* text = PyObject_Str(plain.ptr());
    if (!text) throw py::error_already_set();
    py::object made = plain_value(py::reinterpret_steal<py::object>(text));
    return py::reinterpret_steal<py::str>(made.release());
}

// The text form of a value that goes into one line of the file `file_name`.
// A text that would end that line early and start another is refused.
inline py::str line_text(py::handle value, const char* file_name) {
    py::str text = text_form(value);
    if (has_line_break(text))
        quarvex::native::raise_with(
            PyExc_ValueError,
            py::str("Cannot write {!r} safely into {}").format(plain_value(value), py::str(file_name)));
    return text;
}

}  // namespace quarvex::tuning
