// The callables that configured functions hand out: the decorated function
// itself, a configured call of another function and a configured factory of a
// class. They behave like plain functions for the interpreter: an instance
// dictionary (functools.wraps fills it), binding as a method, weak references,
// and pickling by qualified name.
#pragma once

#include <Python.h>

namespace quarvex::tuning {

enum class SubstituteKind {
    // target: the undecorated function; state: its configuration holder,
    // whose _injectable and _keyword are read at each call.
    decorated,
    // target: the function; state: the injectable mapping; keyword: the
    // keyword group's name or None.
    configured_call,
    // target: the class; state: the injectable mapping, set on each new object.
    factory,
};

// Creates the type; called once at module initialisation. Returns a new
// reference or null with an exception set.
PyObject* make_substitute_type(const char* qualified_name);

// A new substitute of `type` (the one made above). Returns a new reference
// or null with an exception set.
PyObject* new_substitute(PyObject* type, SubstituteKind kind, PyObject* target, PyObject* state,
                         PyObject* keyword);

// The call-time injection shared by every kind: defined by the module.
PyObject* call_with_injectable(PyObject* fn, PyObject* injectable, PyObject* keyword, PyObject* args,
                               PyObject* kwargs);

}  // namespace quarvex::tuning
