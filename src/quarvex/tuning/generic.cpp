// quarvex.tuning.generic: found configurations as JSON files, each with a
// bash launcher that runs the scenario's execute.py with it.
#include <pybind11/pybind11.h>

#include <string>

#include "native/module_init.h"
#include "native/pyops.h"
#include "quarvex/tuning/support/files.h"

namespace py = pybind11;
using quarvex::native::path_join;
using quarvex::native::raise_bare;
using quarvex::native::raise_with;
using quarvex::native::truth;
using quarvex::tuning::OpenFile;

namespace {

PyObject* is_exe = nullptr;  // quarvex.internalutils.is_exe, lives as long as the process

// directory / name for a name of any text (one the platform's file names
// can hold only through the interpreter's escapes included).
py::object child_path(py::handle directory, py::handle name) {
    // This is Python's / operator, which pathlib defines as joining. An absolute name would
    // replace the directory, so save_configs_generic refuses a slash in the configuration name
    // first.
    PyObject* made = PyNumber_TrueDivide(directory.ptr(), name.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

const char* const scenario_message = "scenario path must exist and must point to a valid configuration scenario";

// The paths and the name are checked before mkdir, so a refusal there leaves nothing on disk.
// After that, each configuration gets its JSON file first and then the launcher that points to it.
void save_configs_generic(py::object configs, py::object output_path, py::object scenario_path, py::object name) {
    py::object make_path = py::module_::import("pathlib").attr("Path");
    py::object scenario = make_path(scenario_path);
    py::object output = make_path(output_path);
    if (!truth(scenario.attr("is_dir")())) raise_with(PyExc_AssertionError, py::str(scenario_message));
    // Resolved to an absolute path because it is written into launchers that may be started from
    // another directory.
    py::str execute = py::str(path_join(scenario, "execute.py").attr("resolve")());
    if (!truth(py::reinterpret_borrow<py::object>(is_exe)(execute)))
        raise_with(PyExc_AssertionError, py::str(scenario_message));
    if (truth(output.attr("exists")())) raise_bare(PyExc_AssertionError);
    // The name becomes part of file names inside the output folder, never a
    // path of its own.
    py::str base_name = py::str(name);
    // The null character is built with an explicit length, as a plain literal would end at it and
    // leave nothing to search for.
    if (quarvex::native::contains(base_name, py::str("/")) ||
        quarvex::native::contains(base_name, py::str(std::string(1, '\0'))))
        raise_with(PyExc_ValueError, py::str("Configuration name must not contain '/': {!r}").format(base_name));
    // Parents are not created, so a missing parent folder raises here. A folder that appeared
    // since the check above also raises and is not written into.
    output.attr("mkdir")();

    py::list entries = quarvex::native::list_copy(configs.attr("items")());
    py::object json_dump = py::module_::import("json").attr("dump");
    py::object quote = py::module_::import("shlex").attr("quote");
    py::module_ os = py::module_::import("os");
    py::object exec_bit = py::module_::import("stat").attr("S_IEXEC");
    // With the name best, a single configuration gives best.json, while two give best0.json and
    // best1.json. An empty mapping leaves an empty folder.
    bool numbered = entries.size() != 1;
    Py_ssize_t position = 0;
    for (py::handle entry : entries) {
        py::str stem = numbered ? py::str(base_name + py::str(std::to_string(position))) : base_name;
        ++position;
        py::object json_path = child_path(output, stem + py::str(".json"));
        {
            OpenFile file(json_path, "w+");
            // The configuration is the value of the entry. Its key is not written anywhere, so the
            // position is what tells the files apart.
            json_dump(entry[py::int_(1)], file.object(), py::arg("indent") = 4);
            file.close();
        }
        py::str json_text = py::str(json_path.attr("resolve")());
        py::object launcher = child_path(output, stem + py::str(".sh"));
        {
            OpenFile file(launcher, "w+");
            file.write(py::str("#!/bin/bash\n"));
            // Both paths go through shlex.quote, and $1 and $2 stand in double quotes, so blanks
            // in a path or an instance do not split an argument. A line reads: python3
            // /s/execute.py --instance="$1" --seed="$2" --cfg_json=/o/best.json
            file.write(py::str("python3 ") + quote(execute) + py::str(" --instance=\"$1\" --seed=\"$2\" --cfg_json=") +
                       quote(json_text) + py::str("\n"));
            file.close();
        }
        // The owner's execute bit is added to the mode the file already has, so 0o644 becomes
        // 0o744.
        py::object mode = os.attr("stat")(launcher).attr("st_mode");
        os.attr("chmod")(launcher, mode | exec_bit);
    }
}

}  // namespace

QUARVEX_MODULE(generic, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Found configurations as JSON files with bash launchers that run a scenario's execute.py.";
    py::object found = py::module_::import("quarvex.internalutils").attr("is_exe");
    // This reference is not released, which is what lets save_configs_generic borrow the pointer
    // at each call. The module attribute below is a second reference, and rebinding it does not
    // change the function used here.
    is_exe = found.inc_ref().ptr();
    m.attr("is_exe") = found;
    m.def("save_configs_generic", &save_configs_generic, py::arg("configs"), py::arg("output_path"),
          py::arg("scenario_path"), py::arg("name"),
          py::doc("save_configs_generic(configs, output_path, scenario_path, name)\n\n"
                  "Writes every configuration as <name>[i].json with a launcher <name>[i].sh that runs\n"
                  "the scenario's execute.py on an instance (first argument) and a seed (second)."));
}
