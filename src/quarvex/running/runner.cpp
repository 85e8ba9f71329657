// quarvex.running.runner: the description of a benchmarking experiment
// (SolverRunner), its scenario folder, the submit commands of its runs, and
// the three console programs: the scenario command line and the two
// single-run wrappers that write a run log.
//
// Every module-level name (subprocess, time, is_exe, SolverRunner, ...) is
// looked up in the module's namespace when it is used, so a script that
// replaces one of them (a recording Popen, a scripted clock) is honoured.
#include <pybind11/pybind11.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "native/pyops.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;

namespace {

PyObject* module_namespace = nullptr;  // the module's __dict__, lives as long as the process

py::object global(const char* name) {
    PyObject* value = PyDict_GetItemString(module_namespace, name);
    if (!value) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_assertion() {
    PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
}

[[noreturn]] void raise_assertion(const std::string& message) { raise(PyExc_AssertionError, message); }

// `type(prefix + str(value) + suffix)`, the text joined by the interpreter, so
// a path holding undecodable bytes (or a NUL) is reported whole.
[[noreturn]] void raise_naming(PyObject* type, const char* prefix, py::handle value, const char* suffix = "") {
    quarvex::native::raise_with(type, py::str(prefix) + py::str(value) + py::str(suffix));
}

// Raises `type(message)` as `raise` inside an `except` block would: the
// error being handled becomes the new one's __context__.
[[noreturn]] void raise_while_handling(py::error_already_set& handled, PyObject* type, const std::string& message) {
    handled.restore();
    PyObject *old_type, *old_value, *old_traceback;
    PyErr_Fetch(&old_type, &old_value, &old_traceback);
    PyErr_NormalizeException(&old_type, &old_value, &old_traceback);
    if (old_traceback) PyException_SetTraceback(old_value, old_traceback);
    Py_XDECREF(old_type);
    Py_XDECREF(old_traceback);
    PyObject* fresh = PyObject_CallOneArg(type, py::str(message).ptr());
    if (!fresh) {
        Py_XDECREF(old_value);
        throw py::error_already_set();
    }
    PyException_SetContext(fresh, old_value);  // steals old_value
    PyErr_SetObject(type, fresh);
    Py_DECREF(fresh);
    throw py::error_already_set();
}

bool is_text(py::handle value) { return PyUnicode_Check(value.ptr()); }

// Whether a text holds a character that str.splitlines splits at.
bool holds_line_break(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t at = 0; at < length; ++at) {
        if (Py_UNICODE_ISLINEBREAK(PyUnicode_READ(kind, data, at))) return true;
    }
    return false;
}

// The characters of a text as an exact str. A subclass's own methods
// (startswith, __contains__, splitlines, __repr__, ...) say nothing about
// what the settings file, the submit command and the run log receive, which
// is the characters; every check of a name or path looks at those. Anything
// that is no text comes back as it is.
py::object written_text(py::handle value) {
    if (!PyUnicode_Check(value.ptr()) || PyUnicode_CheckExact(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    PyObject* copy = PyUnicode_FromObject(value.ptr());
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copy);
}

bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// Absolute against the current folder, links and ".." resolved; the path need not exist.
py::str absolute_text(py::handle path) { return py::str(global("Path")(path).attr("resolve")()); }

py::object path_of(py::handle path) { return global("Path")(path); }

// A list without later repeats (first occurrences in order, compared as dict keys).
py::list without_repeats(py::handle items) {
    return py::list(builtin("dict").attr("fromkeys")(items));
}

// ---------------------------------------------------------------------------
// Solver names of a pattern's matches: the ASCII letters and digits of the stem.

std::string letters_and_digits(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept.push_back(c);
    }
    return kept;
}

py::str solver_name_of_match(py::handle match) {
    py::str stem = path_of(match).attr("stem");
    // Non-ASCII characters never survive the filter; encode without failing on them.
    py::bytes raw = stem.attr("encode")("utf-8", "surrogatepass");
    return py::str(letters_and_digits(std::string(raw)));
}

py::list glob_matches(py::handle pattern) {
    py::dict options;
    options["recursive"] = py::bool_(true);
    return global("glob").attr("glob")(pattern, **options);
}

// ---------------------------------------------------------------------------
// SolverRunner: settings and validation.

void runner_init(py::object self, py::object tasks, py::object scenario_dir, py::object submit_file,
                 py::object constraints, py::object name, py::object solver_path, py::object solvers,
                 py::object logs, py::object slots, py::object seeds, py::object working_dir,
                 py::object timestamp, py::object unbuffer, py::object runsolver) {
    if (!name.is_none() && solver_path.is_none())
        raise(PyExc_ValueError, "If name is set, then solver_path must be set");
    if ((!name.is_none() && !solvers.is_none()) || (name.is_none() && solvers.is_none()))
        raise(PyExc_ValueError, "Either name or solvers have to be specified");
    if (!name.is_none()) {
        py::dict single;
        single[name] = solver_path;
        solvers = single;
    }
    if (is_text(solvers)) {
        py::dict found;
        for (py::handle match : glob_matches(solvers)) {
            py::str solver_name = solver_name_of_match(match);
            if (found.contains(solver_name))
                raise(PyExc_ValueError, "Repeated solver name: " + solver_name.cast<std::string>());
            found[solver_name] = match;
        }
        solvers = found;
    }
    py::dict table;
    for (py::handle entry : solvers.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        table[pair[0]] = absolute_text(pair[1]);
    }
    self.attr("solvers") = table;

    py::str stored_scenario_dir = absolute_text(scenario_dir);
    self.attr("scenario_dir") = stored_scenario_dir;

    if (!PyList_CheckExact(tasks.ptr())) {
        py::list files;
        py::object is_file = global("os").attr("path").attr("isfile");
        for (py::handle match : glob_matches(tasks)) {
            if (truth(is_file(match))) files.append(match);
        }
        tasks = files;
    }
    py::list stored_tasks;
    self.attr("tasks") = stored_tasks;
    for (py::handle task : tasks) {
        if (!truth(path_of(task).attr("is_file")())) raise_assertion();
        stored_tasks.append(absolute_text(task));
    }

    if (!PyLong_CheckExact(seeds.ptr()) && !PyList_CheckExact(seeds.ptr())) raise_assertion();
    if (PyLong_CheckExact(seeds.ptr())) seeds = py::make_tuple(seeds);
    for (py::handle seed : seeds) {
        if (!PyLong_CheckExact(seed.ptr())) raise_assertion("Seeds must be integers");
    }
    self.attr("seeds") = builtin("list")(seeds);  // the runner's own list

    self.attr("submit_file") = absolute_text(submit_file);
    if (!truth(global("is_exe")(submit_file)))
        raise_naming(PyExc_AssertionError, "Submit file should be runnable ", submit_file);

    self.attr("constraints") = constraints;
    const int limits_record = PyObject_IsInstance(constraints.ptr(), global("ExecutionConstraints").ptr());
    if (limits_record < 0) throw py::error_already_set();
    if (!limits_record) raise_assertion();
    if (constraints.attr("wall_time").is_none()) raise_assertion("Wall time limit is mandatory");
    if (constraints.attr("memory").is_none()) raise_assertion("Memory limit is mandatory");

    self.attr("slots") = slots;

    if (logs.is_none()) logs = global("os").attr("path").attr("join")(self.attr("scenario_dir"), "logs");
    py::str stored_logs = absolute_text(logs);
    self.attr("logs") = stored_logs;

    self.attr("unbuffer") = unbuffer;
    self.attr("runsolver") = runsolver;
    if (truth(unbuffer)) global("get_program")("unbuffer", is_text(unbuffer) ? unbuffer : py::none());
    if (truth(runsolver)) global("get_program")("runsolver", is_text(runsolver) ? runsolver : py::none());

    if (working_dir.is_none()) working_dir = global("os").attr("getcwd")();
    self.attr("working_dir") = absolute_text(working_dir);
    self.attr("timestamp") = timestamp;

    if (!PyLong_CheckExact(slots.ptr()) || !(slots > py::int_(0))) raise_assertion();

    for (py::handle program : table.attr("values")()) {
        if (!truth(global("is_exe")(program))) raise_assertion("Solver should be runnable");
    }
    for (py::handle key : py::list(table)) {
        py::object solver_name = written_text(key);
        try {
            solver_name.attr("encode")("ascii");
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_UnicodeEncodeError)) throw;
            raise_while_handling(error, PyExc_ValueError, "Solver names must be ascii");
        }
        py::str text = py::reinterpret_borrow<py::str>(solver_name);
        if (truth(text.attr("__contains__")(","))) raise(PyExc_ValueError, "Solver names cannot have commas");
        // Run names join their fields with "_", and a "/" would make a run name a path.
        if (truth(text.attr("__contains__")("_"))) raise(PyExc_ValueError, "Solver names cannot have underscores");
        if (truth(text.attr("__contains__")("/"))) raise(PyExc_ValueError, "Solver names cannot have slashes");
    }

    py::object os_path = global("os").attr("path");
    py::object folder = self.attr("working_dir");
    if (!truth(os_path.attr("exists")(folder)) || truth(os_path.attr("isfile")(folder))) raise_assertion();

    py::list stored_seeds = self.attr("seeds");
    if (py::len(py::set(stored_seeds)) != py::len(stored_seeds)) raise_assertion("Repeated seed found");
    if (py::len(py::set(stored_tasks)) != py::len(stored_tasks)) raise_assertion("Repeated tasks found");
    if (py::len(stored_tasks) == 0) raise_assertion("No tasks given to Solver Runner");

    // Task paths and solver names are written as lines of the run log and
    // passed as arguments to the wrapper's parser: a line break would forge
    // log lines, a leading dash would be read as an option.
    auto refuse_line_break = [](py::handle text, const char* message) {
        py::object written = written_text(text);
        if (holds_line_break(written))
            quarvex::native::raise_with(PyExc_ValueError, py::str(message) + py::repr(written));
    };
    for (py::handle task : stored_tasks) refuse_line_break(task, "Task paths and solver names cannot hold line breaks: ");
    for (py::handle key : py::list(table)) {
        refuse_line_break(key, "Task paths and solver names cannot hold line breaks: ");
        py::object solver_name = written_text(key);
        if (is_text(solver_name) && truth(solver_name.attr("startswith")("-")))
            raise(PyExc_ValueError, "Solver names cannot begin with a dash");
    }
    // The solver programs, the scenario folder and the log folder are
    // written into run logs too (the program line, the job program's record
    // of each run), one per line.
    const char* const path_message = "Paths written into run logs cannot hold line breaks: ";
    for (py::handle program : table.attr("values")()) refuse_line_break(program, path_message);
    refuse_line_break(stored_scenario_dir, path_message);
    refuse_line_break(stored_logs, path_message);
}

// ---------------------------------------------------------------------------
// Log files and submit command.

py::tuple output_folders(py::object self) {
    py::object logs = path_of(self.attr("logs"));
    return py::make_tuple((logs.attr("__truediv__")("output")).attr("resolve")(),
                          (logs.attr("__truediv__")("error")).attr("resolve")());
}

py::tuple output_files(py::object self, py::object i, py::object seed, py::object solver) {
    py::object task = self.attr("tasks")[i];
    py::str file_name = path_of(task).attr("name");
    py::str run_name = py::str(file_name[py::slice(0, 30, 1)]) + py::str("_") + py::str(solver) + py::str("_") +
                       py::str(seed) + py::str("_") + py::str(i);
    // The folders are resolved (the log folder may itself be a link); the log
    // is the entry of that name inside them, never what the entry points to,
    // so a link there is tested, replaced or removed as the link itself.
    py::tuple folders = self.attr("_output_folders")();
    return py::make_tuple(folders[0].attr("__truediv__")(run_name + py::str(".o")),
                          folders[1].attr("__truediv__")(run_name + py::str(".e")));
}

py::list format_command(py::object self, py::object i, py::object seed, py::object solver, py::object settings_path) {
    py::object task = self.attr("tasks")[i];
    py::list command;
    command.append(py::str(self.attr("submit_file")));
    command.append(truth(self.attr("timestamp")) ? "quarvex-solver-timestamp" : "quarvex-solver-no-timestamp");
    command.append(solver);
    py::tuple logs = self.attr("_output_files")(i, seed, solver);
    py::object constraints = self.attr("constraints");
    command.append(py::str(constraints.attr("wall_time")));
    command.append(py::str(constraints.attr("memory")));
    command.append(py::str(self.attr("slots")));
    command.append(py::str(logs[0]));
    command.append(py::str(logs[1]));
    command.append(py::str(settings_path.attr("parent")));
    command.append(py::str(path_of(task).attr("resolve")()));
    command.append(py::str(seed));
    command.append(py::str(solver));
    return command;
}

void verify_output_folders(py::object self) {
    py::dict options;
    options["parents"] = py::bool_(true);
    options["exist_ok"] = py::bool_(true);
    for (py::handle folder : self.attr("_output_folders")()) folder.attr("mkdir")(**options);
}

// ---------------------------------------------------------------------------
// Selections.

py::object check_tasks(py::object self, py::object tasks) {
    const Py_ssize_t count = py::len(self.attr("tasks"));
    if (tasks.is_none()) return builtin("list")(builtin("range")(count));
    py::int_ zero(0), end(count);
    for (py::handle index : tasks) {
        py::object value = py::reinterpret_borrow<py::object>(index);
        if (!(value >= zero) || !(value < end))
            raise_assertion();
    }
    return tasks;
}

py::object check_seeds(py::object self, py::object seeds) {
    if (!seeds.is_none()) return seeds;
    py::object own = self.attr("seeds");
    if (!PyList_Check(own.ptr())) raise_assertion();
    return own;
}

py::object check_solvers(py::object self, py::object solvers) {
    py::object table = self.attr("solvers");
    if (solvers.is_none()) return builtin("list")(table);
    for (py::handle solver : solvers) {
        if (!table.contains(solver)) raise_assertion();
    }
    return solvers;
}

// The runs of a selection: task, then seed, then solver; repeats in a list are dropped.
py::object selected_runs(py::object self, py::object tasks, py::object seeds, py::object solvers) {
    seeds = self.attr("_check_seeds")(seeds);
    tasks = self.attr("_check_tasks")(tasks);
    solvers = self.attr("_check_solvers")(solvers);
    return builtin("list")(global("itertools").attr("product")(without_repeats(tasks), without_repeats(seeds),
                                                               without_repeats(solvers)));
}

// Whether a log entry is there: a symbolic link counts, dangling or not.
bool entry_exists(py::handle path) { return truth(global("os").attr("path").attr("lexists")(path)); }

// Removes a log entry; a symbolic link is unlinked, its target left alone.
void remove_if_present(py::handle path) {
    try {
        path.attr("unlink")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileNotFoundError)) throw;
    }
}

// ---------------------------------------------------------------------------
// Launching, cleaning, listing.

void launch_tasks(py::object self, py::object settings_path, py::object overwrite, py::object tasks,
                  py::object seeds, py::object solvers) {
    py::object runs = selected_runs(self, tasks, seeds, solvers);
    self.attr("_verify_output_folders")();
    const bool replace = truth(overwrite);
    if (!replace) {
        for (py::handle run : runs) {
            py::tuple logs = self.attr("_output_files")(*py::reinterpret_borrow<py::tuple>(run));
            for (py::handle log : logs) {
                if (entry_exists(log))
                    raise_naming(PyExc_ValueError, "Output already exists. Specify overwrite option or remove ", log);
            }
        }
    }
    for (py::handle run : runs) {
        py::tuple fields = py::reinterpret_borrow<py::tuple>(run);
        if (replace) {
            py::tuple logs = self.attr("_output_files")(*fields);
            for (py::handle log : logs) remove_if_present(log);
        }
        py::object command = self.attr("_format_command")(fields[0], fields[1], fields[2], settings_path);
        py::dict options;
        options["shell"] = py::bool_(false);
        global("subprocess").attr("Popen")(command, **options);  // never waited for
    }
}

void list_tasks(py::object self) {
    py::object print = builtin("print");
    Py_ssize_t index = 0;
    for (py::handle task : self.attr("tasks")) print("<Id:", index++, "task:", task, ">");
}

// Removing the whole log folder is refused when that folder holds the
// scenario, the working folder, the current or home folder, or a program or
// task of the experiment: a log folder set to such a place would take them along.
void refuse_dangerous_log_folder(py::object self) {
    py::object logs = path_of(self.attr("logs")).attr("resolve")();
    auto refuse = [&](py::handle inside) {
        quarvex::native::raise_with(PyExc_ValueError, py::str("Refusing to remove log folder ") + py::str(logs) +
                                                          py::str(": it contains ") + py::str(inside));
    };
    if (logs.equal(path_of(logs.attr("anchor")))) refuse(logs);
    py::list guarded;
    guarded.append(self.attr("scenario_dir"));
    guarded.append(self.attr("working_dir"));
    guarded.append(global("os").attr("getcwd")());
    guarded.append(global("Path").attr("home")());
    guarded.append(self.attr("submit_file"));
    for (py::handle program : self.attr("solvers").attr("values")()) guarded.append(program);
    for (py::handle task : self.attr("tasks")) guarded.append(task);
    for (py::handle entry : guarded) {
        py::object resolved = path_of(entry).attr("resolve")();
        if (resolved.equal(logs) || resolved.attr("parents").contains(logs)) refuse(resolved);
    }
}

void clean_output(py::object self, py::object tasks, py::object seeds, py::object solvers) {
    if (tasks.is_none() && seeds.is_none() && solvers.is_none()) {
        refuse_dangerous_log_folder(self);
        global("shutil").attr("rmtree")(py::str(self.attr("logs")));
        return;
    }
    for (py::handle run : selected_runs(self, tasks, seeds, solvers)) {
        py::tuple logs = self.attr("_output_files")(*py::reinterpret_borrow<py::tuple>(run));
        for (py::handle log : logs) remove_if_present(log);
    }
}

// ---------------------------------------------------------------------------
// Scenario folder and settings file.

py::object get_readme_path(py::object self) {
    py::object module = py::module_::import("sys").attr("modules")[global("__name__")];
    return path_of(module.attr("__file__")).attr("resolve")().attr("parent").attr("__truediv__")("readme.md");
}

py::dict runner_serialize(py::object self) {
    py::dict settings;
    for (auto item : py::reinterpret_borrow<py::dict>(self.attr("__dict__"))) {
        if (quarvex::native::equal(item.first, py::str("constraints")))
            settings[item.first] = item.second.attr("serialize")();
        else
            settings[item.first] = item.second;
    }
    return settings;
}

py::object runner_deserialize(py::object stored) {
    py::object settings = stored.attr("copy")();
    py::object limits = settings.attr("pop")("constraints", py::none());
    if (!limits.is_none()) settings["constraints"] = global("ExecutionConstraints").attr("deserialize")(limits);
    PyObject* made = PyObject_Call(global("SolverRunner").ptr(), py::tuple().ptr(),
                                   quarvex::native::keywords_of(settings, "SolverRunner()").ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

void generate_scenario(py::object self, py::object log) {
    py::object scenario = self.attr("scenario_dir");
    py::object folder = path_of(scenario);
    if (truth(global("os").attr("path").attr("lexists")(folder)))
        raise_naming(PyExc_ValueError, "Directory or File ", folder.attr("resolve")(), " already exists");
    py::dict options;
    options["parents"] = py::bool_(true);
    folder.attr("mkdir")(**options);
    py::object settings = self.attr("serialize")();
    py::object file = builtin("open")(folder.attr("__truediv__")("settings.json"), "w+");
    try {
        py::dict layout;
        layout["indent"] = py::int_(4);
        global("json").attr("dump")(settings, file, **layout);
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    global("shutil").attr("copyfile")(self.attr("_get_readme_path")(), folder.attr("__truediv__")("readme.md"));
    if (truth(log)) {
        builtin("print")(py::str("[INFO] Successfully created scenario on ") + py::str(scenario),
                         py::str("with {} solvers").format(py::len(self.attr("solvers"))),
                         py::str("{} seeds").format(py::len(self.attr("seeds"))),
                         py::str("and {} tasks").format(py::len(self.attr("tasks"))));
    }
}

// ---------------------------------------------------------------------------
// Command lines.

// An argument parser whose errors write "error: <message>" to standard
// error, the help text to standard output, and end the program with status 2.
py::object error_handling_parser(const char* description) {
    py::object argparse = global("argparse");
    py::object cls = ClassBuilder(py::reinterpret_steal<py::object>(PyImport_GetModule(global("__name__").ptr())),
                                  "ErrHandlerParser", py::make_tuple(argparse.attr("ArgumentParser")))
                         .method("error", [](py::object self, py::object message) {
                             py::object sys = global("sys");
                             sys.attr("stderr").attr("write")(py::str("error: %s\n").attr("__mod__")(message));
                             self.attr("print_help")();
                             sys.attr("exit")(2);
                         }, py::arg("message"))
                         .build();
    py::dict options;
    options["description"] = py::str(description);
    return cls(**options);
}

py::object make_dir_path() {
    py::options options;
    options.disable_function_signatures();
    return py::cpp_function([](py::object text) -> py::object {
        if (truth(global("os").attr("path").attr("isdir")(text))) return text;
        PyErr_SetObject(PyExc_NotADirectoryError, text.ptr());
        throw py::error_already_set();
    }, py::name("dir_path"), py::arg("string"));
}

// A new class GenericList whose construction splits a text at commas and
// converts every piece with `element_type`.
py::object generic_list_cls(py::object element_type) {
    py::object module = py::reinterpret_steal<py::object>(PyImport_GetModule(global("__name__").ptr()));
    return ClassBuilder(module, "GenericList")
        .method("__init__", [element_type](py::object self, py::object text) {
            py::list pieces;
            for (py::handle piece : text.attr("split")(",")) pieces.append(element_type(piece));
            self.attr("arg") = pieces;
        }, py::arg("arg"))
        .build();
}

py::object list_option(py::object parsed, const char* field) {
    py::object value = parsed.attr(field);
    return value.is_none() ? value : value.attr("arg");
}

void scenario_entrypoint() {
    py::object parser = error_handling_parser("Solver executer wrapper");
    auto add = [&](py::tuple names, py::dict options) { parser.attr("add_argument")(*names, **options); };
    {
        py::dict o;
        o["type"] = make_dir_path();
        add(py::make_tuple("path"), o);
    }
    {
        py::dict o;
        o["choices"] = py::make_tuple("launch", "clean", "list");
        o["help"] = "Action to take";
        add(py::make_tuple("action"), o);
    }
    {
        py::dict o;
        o["action"] = "store_const";
        o["const"] = py::bool_(true);
        o["default"] = py::bool_(false);
        o["help"] = "Overwrite output folder";
        add(py::make_tuple("--overwrite"), o);
    }
    const char* list_options[][3] = {
        {"--task", "int", "Task to launch (defaults to all tasks)"},
        {"--seed", "int", "Seed to use (defaults to all seeds)"},
        {"--solver", "str", "Solvers to use (defaults to all solvers)"},
    };
    for (auto& option : list_options) {
        py::dict o;
        o["action"] = "store";
        o["type"] = generic_list_cls(builtin(option[1]));
        o["default"] = py::none();
        o["help"] = option[2];
        add(py::make_tuple(option[0]), o);
    }
    py::object parsed = parser.attr("parse_args")();

    py::object os = global("os");
    os.attr("chdir")(os.attr("path").attr("realpath")(parsed.attr("path")));
    py::object settings_path = (path_of(os.attr("getcwd")()).attr("__truediv__")("settings.json")).attr("resolve")();
    py::object settings;
    try {
        py::object file = builtin("open")(settings_path);
        try {
            settings = global("json").attr("load")(file);
        } catch (py::error_already_set&) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileNotFoundError) || settings) throw;
        raise_while_handling(error, PyExc_RuntimeError, "Settings file not found in the scenario");
    }
    py::object runner = global("SolverRunner").attr("deserialize")(settings);
    os.attr("chdir")(settings["working_dir"]);

    py::str action = parsed.attr("action");
    py::dict selection;
    selection["tasks"] = list_option(parsed, "task");
    selection["seeds"] = list_option(parsed, "seed");
    selection["solvers"] = list_option(parsed, "solver");
    if (action.equal(py::str("list"))) {
        runner.attr("list_tasks")();
    } else if (action.equal(py::str("launch"))) {
        runner.attr("_launch_tasks")(settings_path, parsed.attr("overwrite"), **selection);
    } else if (action.equal(py::str("clean"))) {
        runner.attr("_clean_output")(**selection);
    }
}

// ---------------------------------------------------------------------------
// The single-run wrapper.

// The byte layer of standard output, with its bound write and flush.
struct LogStream {
    py::object write;
    py::object flush;
    LogStream() {
        py::object buffer = global("sys").attr("stdout").attr("buffer");
        write = buffer.attr("write");
        flush = buffer.attr("flush");
    }
    void text(const py::str& line) { write(line.attr("encode")("utf-8")); }
    // When the byte layer is the interpreter's own buffered writer over a
    // file descriptor, the descriptor, after flushing what the writer holds:
    // each line is then written to it at once, which is what write + flush
    // would do. -1 for any other stream (a script's replacement is called).
    int direct_descriptor() const {
        py::object buffer = global("sys").attr("stdout").attr("buffer");
        py::module_ io = py::module_::import("io");
        if (!Py_IS_TYPE(buffer.ptr(), reinterpret_cast<PyTypeObject*>(io.attr("BufferedWriter").ptr()))) return -1;
        py::object raw = buffer.attr("raw");
        if (!Py_IS_TYPE(raw.ptr(), reinterpret_cast<PyTypeObject*>(io.attr("FileIO").ptr()))) return -1;
        buffer.attr("flush")();
        return buffer.attr("fileno")().cast<int>();
    }
    // One call of a bound write or flush, without building argument tuples.
    static void call(const py::object& method, const py::object& argument = py::object()) {
        PyObject* result = argument ? PyObject_CallOneArg(method.ptr(), argument.ptr())
                                    : PyObject_CallNoArgs(method.ptr());
        if (!result) throw py::error_already_set();
        Py_DECREF(result);
    }
};

// Wall clock of the module `time`, called at each use, in whole milliseconds.
py::object milliseconds() {
    py::object seconds = global("time").attr("time")();
    return builtin("int")(seconds * py::int_(1000));
}

// "QUARVEX_STDOUT <milliseconds since start> " as bytes, the time read now.
// A float clock is scaled and truncated as int(t * 1000) does; any other
// value the clock returns goes through the interpreter's own arithmetic.
py::object elapsed_prefix(const py::object& start) {
    static PyObject* time_name = PyUnicode_InternFromString("time");
    PyObject* time_module = PyDict_GetItemWithError(module_namespace, time_name);
    if (!time_module && PyErr_Occurred()) throw py::error_already_set();
    if (!time_module) return py::str("QUARVEX_STDOUT {} ").format(milliseconds() - start).attr("encode")("utf-8");
    py::object clock = py::reinterpret_steal<py::object>(PyObject_GetAttr(time_module, time_name));
    if (!clock) throw py::error_already_set();
    py::object seconds = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(clock.ptr()));
    if (!seconds) throw py::error_already_set();
    if (PyFloat_CheckExact(seconds.ptr()) && PyLong_CheckExact(start.ptr())) {
        const double scaled = PyFloat_AS_DOUBLE(seconds.ptr()) * 1000.0;
        int overflow = 0;
        const long long begin = PyLong_AsLongLongAndOverflow(start.ptr(), &overflow);
        if (!overflow && !(begin == -1 && PyErr_Occurred()) && scaled > -9.0e15 && scaled < 9.0e15 &&
            begin > -(1LL << 53) && begin < (1LL << 53)) {
            char text[64];
            const int size = std::snprintf(text, sizeof text, "QUARVEX_STDOUT %lld ",
                                           static_cast<long long>(scaled) - begin);
            return py::bytes(text, static_cast<std::size_t>(size));
        }
        PyErr_Clear();
    }
    py::object now = builtin("int")(seconds * py::int_(1000));
    return py::str("QUARVEX_STDOUT {} ").format(now - start).attr("encode")("utf-8");
}

// What the black box gets for an unbuffer or runsolver setting: a path text
// as it is, the program found on PATH for another true value, else None.
py::object program_setting(const char* name, py::object setting) {
    if (is_text(setting) && truth(setting)) return setting;
    if (truth(setting)) return global("get_program")(name, py::none());
    return py::none();
}

// Writes the two byte strings to the descriptor in full (one system call
// unless the kernel takes less).
void write_all(int descriptor, const py::object& first, const py::object& second) {
    struct iovec parts[2] = {
        {PyBytes_AS_STRING(first.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(first.ptr()))},
        {PyBytes_AS_STRING(second.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(second.ptr()))},
    };
    struct iovec* next = parts;
    int count = parts[0].iov_len ? 2 : 1;
    if (!parts[0].iov_len) next = parts + 1;
    while (count > 0) {
        const ssize_t done = ::writev(descriptor, next, count);
        if (done < 0) {
            if (errno == EINTR) {
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                continue;
            }
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        std::size_t left = static_cast<std::size_t>(done);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
}

// The state letter and the parent of a process, from /proc/<pid>/stat;
// false when the process is gone or its entry cannot be read.
bool process_status(long pid, char& state, long& parent) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char text[1024];
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0) return false;
    text[size] = '\0';
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const char* name_end = std::strrchr(text, ')');
    return name_end && std::sscanf(name_end + 1, " %c %ld", &state, &parent) == 2;
}

// The processes of a run. A solver can leave processes behind that escape
// its process group and session (setsid, setpgid), out of reach of timeout
// and of a group kill. While a run lasts the wrapper is the child subreaper
// of everything the solver starts, so such orphans are re-parented to it
// instead of to init; when the run ends, every one of them is killed and
// reaped. Children the process already had before the run (a script that
// calls the wrapper's function itself may have some) are left alone.
class RunProcesses {
public:
    RunProcesses() {
        int flag = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0) previous_ = flag;
        subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        earlier_ = children();
    }
    RunProcesses(const RunProcesses&) = delete;
    RunProcesses& operator=(const RunProcesses&) = delete;
    ~RunProcesses() {
        stop_all();
        if (subreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, previous_);
    }

    // Kills and reaps the run's processes, round after round until none is
    // left: when a process dies its own children are re-parented to the
    // wrapper, and the next round finds them. Only children of the wrapper
    // are signalled, and a child keeps its process ID until it is reaped,
    // so no process outside the run can be hit. Once done, nothing of the
    // run is left to start another process, and later calls do nothing.
    // Called with the GIL held.
    void stop_all() noexcept {
        if (stopped_) return;
        stopped_ = true;
        stop_except(-1);
    }

    // The same for the processes that the run left behind while `kept` (the
    // child the black box started) runs on: `kept` is spared, and later
    // calls of stop_all still stop it. Called with the GIL held.
    void stop_leftovers(pid_t kept) noexcept {
        if (!stopped_) stop_except(kept);
    }

private:
    void stop_except(pid_t kept) noexcept {
        PyThreadState* thread = PyEval_SaveThread();
        for (;;) {
            std::vector<pid_t> left = children();
            std::erase_if(left, [this, kept](pid_t pid) {
                return pid == kept || std::find(earlier_.begin(), earlier_.end(), pid) != earlier_.end();
            });
            if (left.empty()) break;
            for (pid_t pid : left) ::kill(pid, SIGKILL);
            for (pid_t pid : left) {
                while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
                }
            }
        }
        PyEval_RestoreThread(thread);
    }

    // The children of this process, zombies included, from the parent
    // field of every /proc/<pid>/stat.
    static std::vector<pid_t> children() noexcept {
        std::vector<pid_t> found;
        DIR* folder = ::opendir("/proc");
        if (!folder) return found;
        const pid_t self = ::getpid();
        while (const struct dirent* entry = ::readdir(folder)) {
            char* stop = nullptr;
            const long pid = std::strtol(entry->d_name, &stop, 10);
            if (pid <= 0 || *stop != '\0') continue;
            char state = 0;
            long parent = 0;
            if (!process_status(pid, state, parent) || parent != self) continue;
            try {
                found.push_back(static_cast<pid_t>(pid));
            } catch (...) {
                break;
            }
        }
        ::closedir(folder);
        return found;
    }

    std::vector<pid_t> earlier_;
    int previous_ = 0;
    bool subreaper_ = false;
    bool stopped_ = false;
};

// SIGTERM and SIGHUP end a run as its wall time does. While a run lasts the
// wrapper handles each of them that it does not find ignored: the handler
// notes the first one and wakes the copy loop through a pipe, the run is
// then over, its processes are stopped and the end line is written. Then
// the handling found before the run is put back and the noted signal is
// raised again, so that by default the wrapper ends by that very signal and
// whatever started it sees a stopped run.
volatile std::sig_atomic_t stop_signal = 0;  // the first of the two since the run began, 0 for none
int stop_wake[2] = {-1, -1};                 // written to by the handler, watched by the copy loop

void note_stop_signal(int number) {
    const int saved = errno;
    if (stop_signal == 0) stop_signal = number;
    if (stop_wake[1] >= 0) {
        const ssize_t written = ::write(stop_wake[1], "s", 1);
        static_cast<void>(written);  // a full pipe wakes the loop as well
    }
    errno = saved;
}

class StopSignals {
public:
    StopSignals() {
        stop_signal = 0;
        if (::pipe2(stop_wake, O_CLOEXEC | O_NONBLOCK) != 0) stop_wake[0] = stop_wake[1] = -1;
        struct sigaction handling {};
        handling.sa_handler = note_stop_signal;
        sigemptyset(&handling.sa_mask);
        handling.sa_flags = 0;  // blocking calls return EINTR, so the wrapper looks again at once
        for (Saved& entry : saved_) {
            struct sigaction found {};
            if (::sigaction(entry.number, nullptr, &found) != 0 || found.sa_handler == SIG_IGN) continue;
            entry.installed = ::sigaction(entry.number, &handling, &entry.previous) == 0;
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // A run left by an error hands a noted signal on all the same.
    ~StopSignals() { restore(); }

    // Puts back the handling found before the run and raises a noted signal
    // under it: by default the process ends here. A handler of the calling
    // script runs now, and its error passes to the caller.
    void finish() {
        if (restore() && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

private:
    // True when a signal was noted and has been raised again.
    bool restore() noexcept {
        if (done_) return false;
        done_ = true;
        for (Saved& entry : saved_) {
            if (entry.installed) ::sigaction(entry.number, &entry.previous, nullptr);
        }
        for (int& end : stop_wake) {
            if (end >= 0) ::close(end);
            end = -1;
        }
        const int noted = stop_signal;
        stop_signal = 0;
        if (noted == 0) return false;
        ::raise(noted);
        return true;
    }

    struct Saved {
        int number;
        bool installed;
        struct sigaction previous;
    };
    Saved saved_[2] = {{SIGTERM, false, {}}, {SIGHUP, false, {}}};
    bool done_ = false;
};

// When a run is over: the child the black box started has ended, or the wall
// time and the grace that timeout gives a stopped solver (2 s) are over, or
// a SIGTERM or SIGHUP has come.
//
// A child that is unbuffer runs the command below it on a terminal of its
// own and copies what that terminal shows until no process holds it open
// any more, so a process the solver left behind on the terminal keeps
// unbuffer going long after the solver ended. unbuffer does not reap the
// command it started before the terminal is closed: once its children are
// all zombies, the solver has ended, and the processes left behind are to
// be stopped so that unbuffer copies the rest and ends on its own.
class RunEnd {
public:
    // The child is watched only when it has a process ID and is a child of
    // this process; the deadline only for a wall time of a plain number.
    // `through_unbuffer`: the child is unbuffer.
    RunEnd(const py::object& child, const py::object& wall_time, bool through_unbuffer)
        : through_unbuffer_(through_unbuffer) {
        const double seconds = PyFloat_AsDouble(wall_time.ptr());
        PyErr_Clear();  // a wall time that is no number sets no deadline
        PyObject* pid = PyObject_GetAttrString(child.ptr(), "pid");
        const long number = pid && PyLong_Check(pid) ? PyLong_AsLong(pid) : -1;
        Py_XDECREF(pid);
        PyErr_Clear();
        if (seconds > 0 && seconds < 1e9) {
            deadline_ = Clock::now() + std::chrono::milliseconds(static_cast<long long>((seconds + 2.0) * 1000.0));
            has_deadline_ = true;
        }
        if (number <= 0 || number > INT_MAX) return;
        child_ = static_cast<pid_t>(number);
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
        watching_ = true;
#ifdef SYS_pidfd_open
        child_descriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));  // -1 on older kernels
#endif
    }
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd() {
        if (child_descriptor_ >= 0) ::close(child_descriptor_);
    }

    // Looked at now. The child is looked at without being reaped (WNOWAIT).
    bool over() {
        if (over_) return true;
        if (stop_signal != 0 || (has_deadline_ && Clock::now() >= deadline_)) {
            over_ = true;
        } else if (watching_) {
            siginfo_t info{};
            // A child that can no longer be waited for has been reaped: it has ended.
            if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == child_)
                over_ = true;
        }
        return over_;
    }
    // Whether the child is unbuffer and the command it started has ended
    // while the child runs on; looked at no more often than every 100 ms.
    bool command_ended() {
        if (over_ || !watching_ || !through_unbuffer_) return false;
        const Clock::time_point now = Clock::now();
        if (now < next_look_) return false;
        next_look_ = now + std::chrono::milliseconds(100);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(child_));
        DIR* threads = ::opendir(path);
        if (!threads) return false;
        bool any = false, living = false;
        while (const struct dirent* thread = ::readdir(threads)) {
            char* stop = nullptr;
            const long task = std::strtol(thread->d_name, &stop, 10);
            if (task <= 0 || *stop != '\0') continue;
            char list[96];
            std::snprintf(list, sizeof list, "%s/%ld/children", path, task);
            std::FILE* file = std::fopen(list, "re");
            if (!file) continue;
            long pid = 0;
            while (std::fscanf(file, "%ld", &pid) == 1) {
                char state = 0;
                long parent = 0;
                any = true;
                if (process_status(pid, state, parent) && state != 'Z' && state != 'X') living = true;
            }
            std::fclose(file);
        }
        ::closedir(threads);
        return any && !living;
    }
    pid_t child() const { return child_; }
    // A descriptor that becomes readable when the child ends, or -1.
    int child_descriptor() const { return over_ ? -1 : child_descriptor_; }
    // A descriptor that becomes readable when a SIGTERM or SIGHUP comes, or -1.
    int stop_descriptor() const { return over_ ? -1 : stop_wake[0]; }
    // How long a wait for output may last before over() is asked again, in
    // ms; -1 for as long as it takes.
    int wait_ms() const {
        if (over_) return -1;
        // The child's end is looked at every 100 ms when no descriptor tells
        // it, and so is unbuffer's command.
        long long bound = watching_ && (child_descriptor_ < 0 || through_unbuffer_) ? 100 : -1;
        if (has_deadline_) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count() + 1;
            const long long until = left < 0 ? 0 : left;
            bound = bound < 0 ? until : std::min(bound, until);
        }
        return bound > INT_MAX ? INT_MAX : static_cast<int>(bound);
    }

private:
    using Clock = std::chrono::steady_clock;
    pid_t child_ = -1;
    int child_descriptor_ = -1;
    bool through_unbuffer_ = false;
    bool watching_ = false;
    bool has_deadline_ = false;
    bool over_ = false;
    Clock::time_point deadline_{};
    Clock::time_point next_look_{};
};

// The most bytes of solver output that one log line carries.
constexpr std::size_t longest_piece = 1 << 20;

// Where the first piece of a longer text ends: at longest_piece, or up to
// three bytes before it when a UTF-8 character would be cut there, so that
// every piece stays readable text on its own.
std::size_t piece_end(const std::string& text) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const std::size_t limit = longest_piece;
    if ((byte(limit) & 0xC0) != 0x80) return limit;  // the next byte starts a character
    for (std::size_t back = 1; back <= 3; ++back) {
        const unsigned char lead = byte(limit - back);
        if ((lead & 0xC0) == 0x80) continue;
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return length > back ? limit - back : limit;
    }
    return limit;  // no character: the bytes are cut where they are
}

// Cuts the solver's output into the lines of the log. A line whose text (its
// line feed not counted) is at most longest_piece bytes is passed on whole;
// a longer one in pieces of at most that size, each but the last ended by a
// line feed of the wrapper's so that it is a log line of its own with its
// own prefix; the last keeps the solver's line feed, or none. No byte is
// dropped, and the wrapper holds at most one piece and one read of output.
template <typename Copy>
class LogLines {
public:
    explicit LogLines(Copy& copy) : copy_(copy) {}

    void feed(const char* begin, const char* end) {
        while (begin < end) {
            const char* newline = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
            const char* text_end = newline ? newline : end;
            if (pending_.empty() && newline && static_cast<std::size_t>(newline - begin) <= longest_piece) {
                copy_(py::bytes(begin, static_cast<std::size_t>(newline + 1 - begin)));
                begin = newline + 1;
                continue;
            }
            pending_.append(begin, text_end);
            while (pending_.size() > longest_piece) {
                const std::size_t cut = piece_end(pending_);
                PyObject* piece = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cut + 1));
                if (!piece) throw py::error_already_set();
                std::memcpy(PyBytes_AS_STRING(piece), pending_.data(), cut);
                PyBytes_AS_STRING(piece)[cut] = '\n';
                copy_(py::reinterpret_steal<py::object>(piece));
                pending_.erase(0, cut);
            }
            if (!newline) break;
            pending_.push_back('\n');
            copy_(py::bytes(pending_));
            pending_.clear();
            begin = newline + 1;
        }
    }
    // The last line, when the output ended without its line feed.
    void finish() {
        if (pending_.empty()) return;
        py::bytes rest(pending_);
        pending_.clear();
        copy_(rest);
    }

private:
    Copy& copy_;
    std::string pending_;  // the text of a line whose end has not come yet
};

// Reads a child's output pipe straight from its descriptor when the stream
// is a plain io.BufferedReader (the pipe of the child the black box started,
// which nothing else reads, so its buffer stays empty), feeding every read to
// `lines`. When the run is over, the run's processes are stopped: the
// writers of the pipe are gone then, and what they wrote is read to its end.
// Returns false, reading nothing, for any other stream.
template <typename Lines>
bool copy_pipe_lines(const py::object& stream, RunEnd& end, RunProcesses& processes, Lines& lines) {
    static PyObject* reader_type = py::object(py::module_::import("io").attr("BufferedReader")).release().ptr();
    if (Py_TYPE(stream.ptr()) != reinterpret_cast<PyTypeObject*>(reader_type)) return false;
    const int descriptor = stream.attr("fileno")().cast<int>();

    std::vector<char> chunk(1 << 16);
    bool stopped = false;
    for (;;) {
        if (!stopped && end.over()) {
            processes.stop_all();
            stopped = true;
        }
        if (!stopped && end.command_ended()) processes.stop_leftovers(end.child());
        // Once stopped, nothing of the run writes any more; a writer that is
        // no process of the run does not keep the wrapper for long.
        const int wait = stopped ? 1000 : end.wait_ms();
        // A negative descriptor is left out by poll.
        struct pollfd watched[3] = {{descriptor, POLLIN, 0},
                                    {stopped ? -1 : end.child_descriptor(), POLLIN, 0},
                                    {stopped ? -1 : end.stop_descriptor(), POLLIN, 0}};
        if (wait >= 0 || watched[1].fd >= 0 || watched[2].fd >= 0) {
            int ready;
            Py_BEGIN_ALLOW_THREADS
            ready = ::poll(watched, 3, wait);
            Py_END_ALLOW_THREADS
            if (ready < 0) {
                if (errno != EINTR) {
                    PyErr_SetFromErrno(PyExc_OSError);
                    throw py::error_already_set();
                }
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                continue;
            }
            if (ready == 0 && stopped) break;
            if (!watched[0].revents) continue;  // the deadline, the child's end or a signal: look again
        }
        ssize_t got;
        Py_BEGIN_ALLOW_THREADS
        got = ::read(descriptor, chunk.data(), chunk.size());
        Py_END_ALLOW_THREADS
        if (got < 0) {
            if (errno == EINTR) {
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                continue;
            }
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        if (got == 0) break;
        lines.feed(chunk.data(), chunk.data() + got);
    }
    return true;
}

void run_params(py::object scenario_path, py::object path, py::object seed, py::object solver, py::object timestamp) {
    py::object settings_file = path_of(scenario_path).attr("__truediv__")("settings.json");
    if (!truth(settings_file.attr("is_file")())) raise(PyExc_ValueError, "Expected path to scenario folder");
    py::object settings;
    {
        py::object file = builtin("open")(settings_file);
        try {
            settings = global("json").attr("load")(file);
        } catch (py::error_already_set&) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    }
    py::object runner = global("SolverRunner").attr("deserialize")(settings);
    py::object program = runner.attr("solvers")[solver];
    py::object slots = runner.attr("slots");
    py::object unbuffer = program_setting("unbuffer", runner.attr("unbuffer"));
    py::object runsolver = program_setting("runsolver", runner.attr("runsolver"));
    py::object constraints = runner.attr("constraints");

    LogStream log;
    py::object task = path_of(path);
    log.text(py::str("c ____QUARVEX_INPUT_FILE____: {}\n").format(task));
    log.text(py::str("c ____QUARVEX_SOLVER____: {}\n").format(solver));
    log.text(py::str("c ____QUARVEX_MEM_MB_PER_SLOT____: {} M\n").format(constraints.attr("memory")));
    log.text(py::str("c ____QUARVEX_CPU_TIME_SEC____: {}\n").format(constraints.attr("cpu_time")));
    log.text(py::str("c ____QUARVEX_WALL_TIME_SEC____: {}\n").format(constraints.attr("wall_time")));
    log.text(py::str("c ____QUARVEX_SLOTS____: {}\n").format(slots));
    log.text(py::str("c ____QUARVEX_SEED____: {}\n").format(seed));
    py::object start = milliseconds();
    log.text(py::str("c STARTING TIME {}\n").format(start));
    log.flush();

    py::object black_box_class = global("SystemBlackBox");
    py::list arguments;
    arguments.append(program);
    arguments.append(black_box_class.attr("Instance"));
    arguments.append(black_box_class.attr("Seed"));
    py::dict box_options;
    box_options["unbuffer"] = unbuffer;
    box_options["runsolver"] = runsolver;
    py::object box = black_box_class(arguments, **box_options);
    py::dict run_options;
    run_options["instance"] = py::str(task.attr("resolve")());
    run_options["seed"] = seed;
    run_options["constraints"] = constraints;
    run_options["stderr"] = global("BlackBoxRedirection").attr("Process");
    run_options["text"] = py::bool_(false);
    StopSignals stop_signals;  // from here on, SIGTERM and SIGHUP end the run
    RunProcesses processes;  // from here on, whatever the solver starts stays below the wrapper
    py::object child = box.attr("_get_subprocess")(**run_options)[py::int_(0)];

    log.text(py::str("c QUARVEX BINARY {} \n").format(program));
    log.flush();

    const bool stamped = truth(timestamp);
    const int direct = log.direct_descriptor();
    auto copy_line = [&](const py::object& line) {
        if (direct >= 0) {
            py::object prefix = stamped ? elapsed_prefix(start) : py::bytes("");
            write_all(direct, prefix, line);
            return;
        }
        if (stamped) log.call(log.write, elapsed_prefix(start));
        log.call(log.write, line);
        log.call(log.flush);
    };
    LogLines lines(copy_line);
    RunEnd end(child, constraints.attr("wall_time"), !unbuffer.is_none());
    for (;;) {
        py::object stream = child.attr("stdout");
        if (!copy_pipe_lines(stream, end, processes, lines)) {
            py::object readline = stream.attr("readline");
            for (;;) {
                py::object line = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(readline.ptr()));
                if (!line) throw py::error_already_set();
                if (!truth(line)) break;
                Py_buffer view;
                if (PyObject_GetBuffer(line.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
                const char* data = static_cast<const char*>(view.buf);
                try {
                    lines.feed(data, data + view.len);
                } catch (...) {
                    PyBuffer_Release(&view);
                    throw;
                }
                PyBuffer_Release(&view);
            }
        }
        lines.finish();
        if (!child.attr("poll")().is_none()) break;
        if (end.over()) processes.stop_all();  // the child runs on past its wall time and grace
        global("time").attr("sleep")(0.01);  // the output has ended but the child runs on: ask again shortly
    }
    processes.stop_all();  // what the solver left behind ends with the run
    log.text(py::str("c QUARVEX END \n"));
    log.flush();
    stop_signals.finish();
}

py::object run(py::object timestamp) {
    py::object parser = error_handling_parser("Quarvex solver wrapper");
    const char* arguments[][3] = {
        {"scenario", "Path", "Path to the scenario"},
        {"path", "Path", "Path to the task"},
        {"seed", "int", "Seed of the execution run"},
        {"solver", "str", "Solver to execute"},
    };
    for (auto& argument : arguments) {
        py::dict options;
        options["type"] = std::string_view(argument[1]) == "Path" ? global("Path") : builtin(argument[1]);
        options["help"] = argument[2];
        parser.attr("add_argument")(argument[0], **options);
    }
    py::object parsed = parser.attr("parse_args")();
    return global("_run_params")(parsed.attr("scenario"), parsed.attr("path"), parsed.attr("seed"),
                                 parsed.attr("solver"), timestamp);
}

}  // namespace

QUARVEX_MODULE(runner, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Benchmarking experiments: solvers, tasks, seeds and limits, their scenario folder and runs.";
    module_namespace = py::object(m.attr("__dict__")).release().ptr();

    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    for (const char* name : {"subprocess", "sys", "time", "argparse", "os", "shutil", "json"})
        m.attr(name) = py::module_::import(name);
    py::module_ utilities = py::module_::import("quarvex.internalutils");
    for (const char* name : {"parse_mem_units", "exists", "is_exe", "get_program"})
        m.attr(name) = utilities.attr(name);
    for (const char* name : {"glob", "itertools", "string"}) m.attr(name) = py::module_::import(name);
    py::module_ blackbox = py::module_::import("quarvex.blackbox");
    for (const char* name : {"ExecutionConstraints", "SystemBlackBox", "BlackBoxRedirection"})
        m.attr(name) = blackbox.attr(name);
    try {
        m.attr("res") = py::module_::import("resource");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        m.attr("res") = py::none();
    }

    m.def("_run_no_timestamp", []() { return run(py::bool_(false)); },
          "Entry of quarvex-solver-no-timestamp: one run, solver lines copied as they are.");
    m.def("_run_timestamp", []() { return run(py::bool_(true)); },
          "Entry of quarvex-solver-timestamp: one run, solver lines prefixed with their time.");
    m.def("_scenario_entrypoint", &scenario_entrypoint,
          "Entry of the scenario command line: launch, clean or list the runs of a scenario folder.");
    m.def("_run", &run, py::arg("timestamp"), "Parses the wrapper's command line and runs it.");
    m.def("_run_params", &run_params, py::arg("scenario_path"), py::arg("path"), py::arg("seed"),
          py::arg("solver"), py::arg("timestamp"),
          "Runs one solver on one task with one seed and writes the run log to standard output.");

    py::object runner_class =
        ClassBuilder(m, "SolverRunner")
            .doc("One benchmarking experiment: solver programs, tasks, seeds, limits, submit program, slots and logs.")
            .method("__init__", &runner_init, py::arg("tasks"), py::arg("scenario_dir"), py::arg("submit_file"),
                    py::arg("constraints"), py::arg("name") = py::none(), py::arg("solver_path") = py::none(),
                    py::arg("solvers") = py::none(), py::arg("logs") = py::none(), py::arg("slots") = 1,
                    py::arg("seeds") = 1, py::arg("working_dir") = py::none(), py::arg("timestamp") = true,
                    py::arg("unbuffer") = true, py::arg("runsolver") = true)
            .method("_output_folders", &output_folders)
            .method("_output_files", &output_files, py::arg("i"), py::arg("seed"), py::arg("solver"))
            .method("_format_command", &format_command, py::arg("i"), py::arg("seed"), py::arg("solver"),
                    py::arg("settings_path"))
            .method("_verify_output_folders", &verify_output_folders)
            .method("_check_tasks", &check_tasks, py::arg("tasks") = py::none())
            .method("_check_seeds", &check_seeds, py::arg("seeds") = py::none())
            .method("_check_solvers", &check_solvers, py::arg("solvers") = py::none())
            .method("_launch_tasks", &launch_tasks, py::arg("settings_path"), py::arg("overwrite") = false,
                    py::arg("tasks") = py::none(), py::arg("seeds") = py::none(), py::arg("solvers") = py::none())
            .method("list_tasks", &list_tasks)
            .method("_clean_output", &clean_output, py::arg("tasks") = py::none(), py::arg("seeds") = py::none(),
                    py::arg("solvers") = py::none())
            .method("_get_readme_path", &get_readme_path)
            .method("serialize", &runner_serialize)
            .static_method("deserialize", &runner_deserialize, py::arg("d"))
            .method("generate_scenario", &generate_scenario, py::arg("log") = true)
            .build();
    m.attr("SolverRunner") = runner_class;
}
