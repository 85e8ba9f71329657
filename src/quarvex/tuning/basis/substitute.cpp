// The configured-function callable type, written against the C API.
#include "substitute.h"

#include <structmember.h>

namespace quarvex::tuning {

namespace {

// One instance of the callable type. new_substitute fills it, substitute_call picks the behaviour
// from kind, and the collector functions below manage its references. The object owns a reference
// to dict, target, state and keyword, so a new owned field also has to be added to traverse and
// clear.
struct Substitute {
    // Has to stay the first member, because the functions below cast between PyObject* and
    // Substitute*.
    PyObject_HEAD
    PyObject* dict;
    // Head of the interpreter's list of weak references. It is not an owned reference, so traverse
    // and clear leave it out and dealloc handles it.
    PyObject* weakrefs;
    SubstituteKind kind;
    PyObject* target;
    PyObject* state;
    // May be null, which a configured call treats like None.
    PyObject* keyword;
};

int substitute_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* s = reinterpret_cast<Substitute*>(self);
    // An instance of a heap type owns a reference to its type. Reporting it lets the collector
    // find cycles that run through the type.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(s->dict);
    Py_VISIT(s->target);
    Py_VISIT(s->state);
    Py_VISIT(s->keyword);
    return 0;
}

// Py_CLEAR sets a field to null before it drops the reference, so code run by that drop finds null
// and not a dying object. A call made after this point gets the TypeError in substitute_call.
int substitute_clear(PyObject* self) {
    auto* s = reinterpret_cast<Substitute*>(self);
    Py_CLEAR(s->dict);
    Py_CLEAR(s->target);
    Py_CLEAR(s->state);
    Py_CLEAR(s->keyword);
    return 0;
}

void substitute_dealloc(PyObject* self) {
    // The type is read first because self is gone after tp_free, and its reference is dropped last
    // because tp_free is looked up through it.
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes before the teardown so that a collection started by one of the drops below
    // does not traverse a half-cleared object.
    PyObject_GC_UnTrack(self);
    auto* s = reinterpret_cast<Substitute*>(self);
    // Weak references are cleared while the fields are still in place, since their callbacks can
    // run Python code.
    if (s->weakrefs) PyObject_ClearWeakRefs(self);
    substitute_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A new object of `cls`, built with the caller's arguments, then every
// configured value set on it in the mapping's order.
PyObject* build_configured(PyObject* cls, PyObject* injectable, PyObject* args, PyObject* kwargs) {
    PyObject* made = PyObject_Call(cls, args, kwargs);
    if (!made) return nullptr;
    // The pairs are walked in a list of our own: set() may run any code,
    // including code that changes the list a mapping's items() returned.
    PyObject* given = PyMapping_Items(injectable);
    PyObject* items = given ? PySequence_List(given) : nullptr;
    Py_XDECREF(given);
    if (!items) {
        Py_DECREF(made);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        // The tuple owns the key and the value, so both stay alive while set() runs.
        PyObject* pair = PySequence_Tuple(PyList_GET_ITEM(items, i));
        PyObject* done = nullptr;
        if (pair && PyTuple_GET_SIZE(pair) == 2)
            done = PyObject_CallMethod(made, "set", "OO", PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        else if (pair)
            PyErr_SetString(PyExc_ValueError, "items() of the configured values must give (key, value) pairs");
        Py_XDECREF(pair);
        // Reached with an exception set in three cases: the entry was not iterable, it did not
        // have two items, or set() raised. The object is dropped, so a partly configured one is
        // not returned.
        if (!done) {
            Py_DECREF(items);
            Py_DECREF(made);
            return nullptr;
        }
        Py_DECREF(done);
    }
    Py_DECREF(items);
    return made;
}

PyObject* substitute_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* s = reinterpret_cast<Substitute*>(self);
    // The fields are held across calls back into the interpreter.
    PyObject* target = s->target;
    PyObject* state = s->state;
    PyObject* keyword = s->keyword;
    // Both are null once the collector has cleared the object. A missing keyword is no error and
    // is dealt with below.
    if (!target || !state) {
        PyErr_SetString(PyExc_TypeError, "configured function is not initialised");
        return nullptr;
    }
    Py_INCREF(target);
    Py_INCREF(state);
    Py_XINCREF(keyword);
    PyObject* result = nullptr;
    switch (s->kind) {
        case SubstituteKind::decorated: {
            PyObject* injectable = PyObject_GetAttrString(state, "_injectable");
            // A failed first lookup skips the second, and result stays null with the lookup's
            // exception still set.
            PyObject* group = injectable ? PyObject_GetAttrString(state, "_keyword") : nullptr;
            if (group) result = call_with_injectable(target, injectable, group, args, kwargs);
            Py_XDECREF(group);
            Py_XDECREF(injectable);
            break;
        }
        case SubstituteKind::configured_call:
            result = call_with_injectable(target, state, keyword ? keyword : Py_None, args, kwargs);
            break;
        case SubstituteKind::factory:
            result = build_configured(target, state, args, kwargs);
            break;
    }
    Py_DECREF(target);
    Py_DECREF(state);
    Py_XDECREF(keyword);
    return result;
}

// Access through a class passes no instance and gives the callable itself. Access through an
// instance gives a bound method, so obj.f(3) arrives in substitute_call with the arguments (obj,
// 3).
PyObject* substitute_get(PyObject* self, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

// Stored by reference: pickle finds the object under its module and
// qualified name, copy.deepcopy keeps it as it is.
PyObject* substitute_reduce(PyObject* self, PyObject*) { return PyObject_GetAttrString(self, "__qualname__"); }

PyMethodDef substitute_methods[] = {
    {"__reduce__", substitute_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// PyType_FromSpec looks for these two member names and takes from them where the instance
// dictionary and the weak reference list lie. Without them instances would support neither.
PyMemberDef substitute_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(Substitute, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(Substitute, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// A type made from a spec gets no __dict__ attribute by itself. The generic getter creates the
// dictionary on first use.
PyGetSetDef substitute_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* make_substitute_type(const char* qualified_name) {
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(substitute_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(substitute_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(substitute_clear)},
        {Py_tp_call, reinterpret_cast<void*>(substitute_call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(substitute_get)},
        {Py_tp_methods, substitute_methods},
        {Py_tp_members, substitute_members},
        {Py_tp_getset, substitute_getset},
        {0, nullptr},
    };
    // Being static, this is initialised on the first call, so qualified_name is taken from that
    // call alone.
    static PyType_Spec spec = {
        qualified_name,
        sizeof(Substitute),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    return PyType_FromSpec(&spec);
}

PyObject* new_substitute(PyObject* type, SubstituteKind kind, PyObject* target, PyObject* state,
                         PyObject* keyword) {
    // The allocation is zero-filled and already tracked by the collector, which is harmless
    // because Py_VISIT skips null fields. It also takes the reference to the type that dealloc
    // gives back.
    PyObject* made = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (!made) return nullptr;
    auto* s = reinterpret_cast<Substitute*>(made);
    s->kind = kind;
    Py_XINCREF(target);
    s->target = target;
    Py_XINCREF(state);
    s->state = state;
    Py_XINCREF(keyword);
    s->keyword = keyword;
    return made;
}

}  // namespace quarvex::tuning
