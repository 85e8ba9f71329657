// quarvex.blackbox: one outside program run under resource limits.
//
// The command of a run is, from the outside in:
//   [unbuffer] [runsolver and its limit options] [timeout -k 2 <wall>] program args...
// The child starts in a session of its own, so that `timeout` (which signals
// its whole process group) also stops grandchildren that still hold the
// output open. CPU and address-space limits are set in the child between
// fork and exec; the caller gets no thread and no signal handler.
#include <pybind11/pybind11.h>

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "native/pyops.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;

namespace {

// Holds its own reference, taken during module initialisation and never released.
// constraints_deserialize and constraints_eq read it, so it must be set before either can run.
PyObject* constraints_class = nullptr;  // ExecutionConstraints, lives as long as the process

// These strings serve as attribute names, as keys of the serialized dict and as keyword names of
// __init__. They must stay identical in all three roles, or a serialized dict can no longer be
// passed back to the constructor.
const char* const limit_names[] = {"memory", "wall_time", "cpu_time"};

// error_already_set takes over the pending Python error, so the error has to be set before the
// throw; pybind11 hands it back to the Python caller.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// None, or an int or float (bool refused) greater than 0.
void check_limit(const char* name, py::handle value) {
    if (value.is_none()) return;
    // bool is a subclass of int in Python, so without the first test True would pass as a limit of
    // 1.
    if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())))
        raise(PyExc_TypeError, std::string(name) + " must be a number or None");
    py::int_ zero(0);
    // Comparing through Python keeps integers of any size exact. NaN is not greater than 0, so it
    // ends in the ValueError below; -1 means the comparison itself raised.
    const int positive = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_GT);
    if (positive < 0) throw py::error_already_set();
    if (!positive) raise(PyExc_ValueError, std::string(name) + " must be greater than 0");
}

// All three values are checked before the first is stored, so a refused call leaves the object's
// attributes untouched.
void constraints_init(py::object self, py::object memory, py::object wall_time, py::object cpu_time) {
    check_limit("memory", memory);
    check_limit("wall_time", wall_time);
    check_limit("cpu_time", cpu_time);
    self.attr("memory") = memory;
    self.attr("wall_time") = wall_time;
    self.attr("cpu_time") = cpu_time;
}

py::dict constraints_serialize(py::object self) {
    py::dict result;
    for (const char* name : limit_names) result[name] = self.attr(name);
    return result;
}

py::object constraints_deserialize(py::object stored) {
    // Calling the class runs constraints_init, so stored limits pass the same type and range
    // checks as those given directly. Keys that are absent fall back to None.
    PyObject* made = PyObject_Call(constraints_class, py::tuple().ptr(),
                                   quarvex::native::keywords_of(stored, "ExecutionConstraints()").ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object constraints_eq(py::object self, py::object other) {
    const int same_kind = PyObject_IsInstance(other.ptr(), constraints_class);
    if (same_kind < 0) throw py::error_already_set();
    // NotImplemented lets Python try the other operand's comparison and then fall back to
    // identity, instead of raising for an unrelated type.
    if (!same_kind) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    for (const char* name : limit_names) {
        // Python equality is used, so a limit of 60 equals one of 60.0.
        if (!self.attr(name).equal(other.attr(name))) return py::bool_(false);
    }
    return py::bool_(true);
}

// A limit in the units setrlimit takes; values beyond its range mean "no limit".
rlim_t to_rlimit(py::handle value) {
    int overflow = 0;
    // For an integer too large for long long this sets overflow to 1 and returns -1 without
    // raising, which is why -1 counts as an error only when an exception is pending.
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0 || static_cast<unsigned long long>(number) >= static_cast<unsigned long long>(RLIM_INFINITY))
        return RLIM_INFINITY;
    return number < 0 ? 0 : static_cast<rlim_t>(number);
}

// An infinite float limit is no limit, as any other beyond setrlimit's range.
bool is_infinite(py::handle value) {
    // This must be asked before rounding: math.ceil and int both raise OverflowError on an
    // infinite float.
    return PyFloat_Check(value.ptr()) && std::isinf(PyFloat_AS_DOUBLE(value.ptr()));
}

// Lowers one limit of the calling process; a hard limit already below the
// request is kept (it is the stricter one).
void lower_limit(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit current;
    if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
        // An unprivileged process may not raise its hard limit, so asking for more would make
        // setrlimit fail. With a current hard limit of 5, a request of soft 10 and hard 11 becomes
        // 5 and 5.
        if (hard == RLIM_INFINITY || hard > current.rlim_max) hard = current.rlim_max;
        if (soft == RLIM_INFINITY || soft > hard) soft = hard;
    }
    struct rlimit wanted{soft, hard};
    if (::setrlimit(resource, &wanted) != 0) {
        // When this runs in the child, subprocess stops before exec and Popen raises
        // SubprocessError in the parent, so the program never starts without its limits.
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
}

// Plain numbers worked out in the parent, so conversion errors surface there and not between fork
// and exec. The flags tell an unset limit from a value of 0.
struct ChildLimits {
    bool cpu = false;
    rlim_t cpu_seconds = 0;
    bool memory = false;
    rlim_t memory_bytes = 0;
};

// Runs in the child between fork and exec.
py::object limits_setter(ChildLimits limits) {
    return py::cpp_function([limits]() {
        if (limits.cpu) {
            // The soft limit sends SIGXCPU and the hard one SIGKILL, so 10 seconds gives 10 and
            // 11, leaving a second to react. Infinity is kept apart because adding 1 would wrap it
            // to 0.
            const rlim_t hard = limits.cpu_seconds == RLIM_INFINITY ? RLIM_INFINITY : limits.cpu_seconds + 1;
            lower_limit(RLIMIT_CPU, limits.cpu_seconds, hard);
        }
        if (limits.memory) lower_limit(RLIMIT_AS, limits.memory_bytes, limits.memory_bytes);
    });
}

py::object limit_of(py::handle constraints, const char* name) {
    // Passing None as the whole constraints object means a run without limits.
    if (constraints.is_none()) return py::none();
    return constraints.attr(name);
}

// args is stored as given and walked again by each run, so it must be a collection that can be
// iterated repeatedly, not a generator.
void blackbox_init(py::object self, py::object args, py::object unbuffer, py::object runsolver) {
    self.attr("args") = args;
    self.attr("unbuffer") = unbuffer;
    self.attr("runsolver") = runsolver;
}

py::tuple get_subprocess(py::object self, py::object instance, py::object seed, py::object constraints,
                         py::object stderr_choice, py::object text) {
    py::module_ blackbox = py::module_::import("quarvex.blackbox");
    py::object redirection = blackbox.attr("BlackBoxRedirection");
    if (!stderr_choice.is(redirection.attr("Process")))
        raise(PyExc_TypeError, "stderr must be a BlackBoxRedirection");

    py::object memory = limit_of(constraints, "memory");
    py::object wall_time = limit_of(constraints, "wall_time");
    py::object cpu_time = limit_of(constraints, "cpu_time");

    // Each wrapper executes whatever follows it, so the order of the appends decides which program
    // encloses which.
    py::list command;
    py::object unbuffer = self.attr("unbuffer");
    if (!unbuffer.is_none()) command.append(py::str(unbuffer));
    py::object runsolver = self.attr("runsolver");
    if (!runsolver.is_none()) {
        // Assumed runsolver command line: -C <cpu seconds> -W <wall seconds>
        // -M <megabytes>, each option only for a limit that is set.
        command.append(py::str(runsolver));
        // runsolver receives the limits as given, while the child's own limits are rounded: a
        // cpu_time of 1.5 is passed here as 1.5 but becomes 2 for setrlimit.
        if (!cpu_time.is_none()) command.append("-C"), command.append(py::str(cpu_time));
        if (!wall_time.is_none()) command.append("-W"), command.append(py::str(wall_time));
        if (!memory.is_none()) command.append("-M"), command.append(py::str(memory));
    }
    if (!wall_time.is_none()) {
        py::object timeout = py::module_::import("quarvex.internalutils").attr("get_program")("timeout");
        command.append(timeout);
        // With a wall_time of 10, the program gets SIGTERM after 10 seconds and SIGKILL 2 seconds
        // later if it is still running.
        command.append("-k");
        command.append("2");
        command.append(py::str(wall_time));
    }
    py::object instance_marker = blackbox.attr("SystemBlackBox").attr("Instance");
    py::object seed_marker = blackbox.attr("SystemBlackBox").attr("Seed");
    for (py::handle item : self.attr("args")) {
        // Placeholders are matched by identity, so no ordinary string can be mistaken for one. The
        // instance is appended unconverted and reaches both Popen and the returned list as the
        // caller's object; the seed and other items become strings.
        if (item.is(instance_marker)) command.append(instance);
        else if (item.is(seed_marker)) command.append(py::str(seed));
        else command.append(py::str(item));
    }

    ChildLimits limits;
    if (!cpu_time.is_none()) {
        limits.cpu = true;
        // setrlimit counts whole seconds, so fractions round up: 0.5 becomes 1, where truncation
        // would give 0.
        limits.cpu_seconds = is_infinite(cpu_time) ? RLIM_INFINITY
                                                   : to_rlimit(py::module_::import("math").attr("ceil")(cpu_time));
    }
    if (!memory.is_none()) {
        limits.memory = true;
        // Megabytes become bytes before truncation, so 1.5 yields 1572864 and not one whole
        // megabyte.
        limits.memory_bytes =
            is_infinite(memory) ? RLIM_INFINITY
                                : to_rlimit(py::module_::import("builtins").attr("int")(memory * py::int_(1048576)));
    }

    py::module_ subprocess = py::module_::import("subprocess");
    py::dict options;
    options["stdin"] = subprocess.attr("DEVNULL");
    options["stdout"] = subprocess.attr("PIPE");
    options["stderr"] = py::none();  // the caller's standard error
    options["start_new_session"] = py::bool_(true);
    options["text"] = text;
    // Limits set here survive exec and are inherited, so they also bind the wrappers and each
    // descendant, counted per process and not as a sum. A wall_time alone needs no hook, since
    // timeout enforces it.
    if (limits.cpu || limits.memory) options["preexec_fn"] = limits_setter(limits);
    py::object child = subprocess.attr("Popen")(command, **options);
    // The child is still running at this point. The caller has to read its stdout pipe, as a full
    // pipe blocks the program, and to wait for it.
    return py::make_tuple(child, command);
}

}  // namespace

QUARVEX_MODULE(blackbox, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Running one outside program under wall-time, CPU-time and memory limits.";

    // Equality compares attributes that can be reassigned, so __hash__ is None and instances
    // cannot be dict keys or set members.
    py::object constraints =
        ClassBuilder(m, "ExecutionConstraints")
            .doc("Limits of one run: memory in megabytes, wall_time and cpu_time in seconds; None is no limit.")
            .method("__init__", &constraints_init, py::arg("memory") = py::none(),
                    py::arg("wall_time") = py::none(), py::arg("cpu_time") = py::none())
            .method("serialize", &constraints_serialize, "The limits as a JSON-ready dict.")
            .static_method("deserialize", &constraints_deserialize, py::arg("d"),
                           "ExecutionConstraints(**d).")
            .method("__eq__", &constraints_eq, py::arg("other"))
            .attr("__hash__", py::none())
            .build();
    // The additional reference belongs to the static pointer, which stays valid even if the module
    // attribute is deleted or replaced.
    constraints_class = constraints.inc_ref().ptr();
    m.attr("ExecutionConstraints") = constraints;

    py::object enum_class = py::module_::import("enum").attr("Enum");
    py::dict enum_options;
    // Enum's functional form otherwise infers the module from the calling Python frame, which
    // native code lacks; pickling members needs the right name.
    enum_options["module"] = py::str("quarvex.blackbox");
    m.attr("BlackBoxRedirection") =
        enum_class("BlackBoxRedirection", py::make_tuple(py::make_tuple("Process", 1)), **enum_options);

    py::object object_type = py::module_::import("builtins").attr("object");
    // Instance and Seed are two distinct bare objects made once here and shared through the class,
    // which is what lets get_subprocess recognise them by identity.
    m.attr("SystemBlackBox") =
        ClassBuilder(m, "SystemBlackBox")
            .doc("A program command line with Instance and Seed placeholders, run under limits.")
            .attr("Instance", object_type())
            .attr("Seed", object_type())
            .method("__init__", &blackbox_init, py::arg("args"), py::arg("unbuffer") = py::none(),
                    py::arg("runsolver") = py::none())
            .method("_get_subprocess", &get_subprocess, py::arg("instance"), py::arg("seed"),
                    py::arg("constraints"), py::arg("stderr"), py::arg("text"),
                    "Starts the program; returns (the subprocess.Popen object, the command list).")
            .build();
}
