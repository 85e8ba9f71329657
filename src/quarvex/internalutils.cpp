// quarvex.internalutils: looking up the outside programs a run goes through
// and reading memory sizes.
#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "native/module_init.h"
#include "native/pyops.h"

namespace py = pybind11;

namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The path as the bytes the file system sees (str or path-like, as os.fsencode takes it).
std::string file_system_bytes(py::handle path) {
    py::object os = py::module_::import("os");
    py::bytes encoded = os.attr("fsencode")(os.attr("fspath")(path));
    return std::string(encoded);
}

// A regular file (links followed) that this process may execute: a folder has
// an execute bit too, but is not a program.
bool is_exe(py::handle path) {
    const std::string raw = file_system_bytes(path);
    if (raw.find('\0') != std::string::npos) return false;
    struct stat info;
    if (::stat(raw.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(raw.c_str(), X_OK) == 0;
}

py::object absolute(py::handle path) {
    py::object os = py::module_::import("os");
    return os.attr("path").attr("abspath")(os.attr("fspath")(path));
}

// With a path: that path, made absolute, when it names a program; without
// one: the program of that name found on PATH.
py::object get_program(py::object name, py::object path) {
    if (!path.is_none()) {
        if (is_exe(path)) return absolute(path);
        quarvex::native::raise_with(PyExc_FileNotFoundError, py::str("{} not found at {}").format(name, path));
    }
    py::object found = py::module_::import("shutil").attr("which")(name);
    if (found.is_none())
        quarvex::native::raise_with(PyExc_FileNotFoundError, py::str("{} not found on PATH").format(name));
    return absolute(found);
}

bool exists(py::handle path) {
    return py::module_::import("os").attr("path").attr("exists")(path).cast<bool>();
}

// "512" and "512M" are megabytes, "2G" gigabytes; the result is in megabytes.
py::object parse_mem_units(py::object text) {
    auto invalid = [&]() {
        raise(PyExc_ValueError, "Invalid memory size: " + py::repr(text).cast<std::string>());
    };
    if (!PyUnicode_Check(text.ptr())) invalid();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) {
        PyErr_Clear();
        invalid();
    }
    const std::string value(utf8, static_cast<std::size_t>(size));
    std::size_t digits = value.size();
    long long factor = 1;
    if (!value.empty() && (value.back() == 'M' || value.back() == 'G')) {
        factor = value.back() == 'G' ? 1024 : 1;
        --digits;
    }
    if (digits == 0) invalid();
    for (std::size_t i = 0; i < digits; ++i)
        if (value[i] < '0' || value[i] > '9') invalid();
    py::object number = py::reinterpret_steal<py::object>(
        PyLong_FromString(value.substr(0, digits).c_str(), nullptr, 10));
    if (!number) throw py::error_already_set();
    return number * py::int_(factor);
}

}  // namespace

QUARVEX_MODULE(internalutils, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Program lookup and memory sizes for the tuning and benchmarking side.";
    m.def("is_exe", &is_exe, py::arg("p"),
          "True when p names a regular file (links followed) that this process may execute.");
    m.def("get_program", &get_program, py::arg("name"), py::arg("path") = py::none(),
          "The absolute path of the program: at path when given, else found on PATH.\n"
          "Raises FileNotFoundError when it is not there.");
    m.def("exists", &exists, py::arg("p"), "os.path.exists(p).");
    m.def("parse_mem_units", &parse_mem_units, py::arg("text"),
          "Megabytes of a size written as \"512\", \"512M\" or \"2G\".");
}
