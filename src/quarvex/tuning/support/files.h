// Small file helpers shared by the configurator back ends: text files opened
// through the interpreter's open() and closed on every road out.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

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

}  // namespace quarvex::tuning
