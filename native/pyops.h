// Interpreter operations with C++ error handling: each raises
// py::error_already_set when the interpreter reports an error, so callers
// write plain C++ over interpreter objects.
#pragma once

#include <pybind11/pybind11.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quarvex::native {

namespace py = pybind11;

inline bool truth(py::handle o) {
    int answer = PyObject_IsTrue(o.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

// a <op> b, as the interpreter compares (identity first for Py_EQ).
inline bool compare(py::handle a, py::handle b, int op) {
    int answer = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

inline bool equal(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

inline bool is_instance(py::handle o, py::handle cls) {
    int answer = PyObject_IsInstance(o.ptr(), cls.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

// `item in container`.
inline bool contains(py::handle container, py::handle item) {
    int answer = PySequence_Contains(container.ptr(), item.ptr());
    if (answer < 0) throw py::error_already_set();
    return answer != 0;
}

// The (key, value) pairs of a mapping, as a new list that only the caller
// holds. A mapping's own items() may hand out a list it keeps and changes
// later (from a callback run while the pairs are walked), so anything but
// an exact dict is copied.
inline py::list items_of(py::handle mapping) {
    PyObject* items = PyMapping_Items(mapping.ptr());
    if (!items) throw py::error_already_set();
    if (PyDict_CheckExact(mapping.ptr())) return py::reinterpret_steal<py::list>(items);
    PyObject* copy = PySequence_List(items);
    Py_DECREF(items);
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(copy);
}

// A new list of an iterable's items (never the argument itself, which
// py::list(obj) returns for a list).
inline py::list list_copy(py::handle iterable) {
    PyObject* made = PySequence_List(iterable.ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(made);
}

// A new plain dict of a mapping's entries, in its order.
inline py::dict dict_copy(py::handle mapping) {
    py::dict made;
    if (PyDict_Merge(made.ptr(), mapping.ptr(), 1)) throw py::error_already_set();
    return made;
}

// The keyword arguments `f(**mapping)` would pass, as a new dict: any mapping
// (keys() and item lookup) is taken, anything else is refused with the
// interpreter's TypeError. pybind11's own ** unpacking reads only exact dicts
// and silently passes nothing for other objects.
inline py::dict keywords_of(py::handle mapping, const char* callee) {
    if (!PyDict_Check(mapping.ptr()) && !PyObject_HasAttrString(mapping.ptr(), "keys")) {
        PyErr_Format(PyExc_TypeError, "%s argument after ** must be a mapping, not %.200s", callee,
                     Py_TYPE(mapping.ptr())->tp_name);
        throw py::error_already_set();
    }
    return dict_copy(mapping);
}

// directory / name, with the path object's operator.
inline py::object path_join(py::handle directory, const char* name) {
    PyObject* made = PyNumber_TrueDivide(directory.ptr(), py::str(name).ptr());
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// Raises `type` with the interpreter object `text` as its one argument.
[[noreturn]] inline void raise_with(PyObject* type, py::handle text) {
    PyErr_SetObject(type, text.ptr());
    throw py::error_already_set();
}

// Raises `type` with no arguments (a bare assertion failure).
[[noreturn]] inline void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

// Raises RecursionError when the running thread's C stack is nearly used
// up. The interpreter's recursion limit counts calls, not bytes: native code
// that recurses through interpreter calls checks the room left as well, so
// that a script that raises the limit gets the error, not a stack overflow.
inline void ensure_stack_room(const char* where = "") {
    thread_local bool probed = false;
    thread_local std::uintptr_t low = 0;    // the lowest address of the thread's stack
    thread_local std::uintptr_t floor = 0;  // below this, too little room is left
    if (!probed) {
        probed = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* start = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &start, &size) == 0 && start) {
                low = reinterpret_cast<std::uintptr_t>(start);
                floor = low + std::min<std::size_t>(size / 4, std::size_t{1} << 18);
            }
            pthread_attr_destroy(&attr);
        }
    }
    // Code running on a stack of its own (outside the thread's) is not judged.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (floor && here >= low && here < floor) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        throw py::error_already_set();
    }
}

}  // namespace quarvex::native
