/*
 * Turns Python iterables of ints, and iterables of such iterables, into C++ vectors, and turns int
 * and double vectors back into Python lists. On the way in, for_each_item drives the walk and
 * stops at the first item its callback refuses, while item_to_int checks each number; nested input
 * is flattened into one literal array plus clause boundaries. On the way out, a list is created at
 * full size and filled slot by slot. Failure is reported as false or null with a Python exception
 * set, so callers need the interpreter lock.
 */
#include "tools.h"

#include <climits>
#include <new>

namespace {

const char* const kNotIterable = "parameter must be iterable";
const char* const kNotIntList = "parameter must be a list of int.";

// One item as a C int: an int (or an object with __index__) within the
// range of int. False with an exception set otherwise.
inline bool item_to_int(PyObject* item, int& out) {
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(item, &overflow);
    // -1 is also a valid value, so only a pending exception marks a failed conversion.
    if (value == -1 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError, kNotIntList);
        return false;
    }
    // Two ways to be too large: 2**70 sets overflow without raising, while 2147483648 fits a
    // 64-bit long and is caught by the INT_MAX test.
    if (overflow != 0 || value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_TypeError, kNotIntList);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// The length of `object` when it has one, without leaving an error behind.
Py_ssize_t known_length(PyObject* object) {
    if (PyList_CheckExact(object)) return PyList_GET_SIZE(object);
    if (PyTuple_CheckExact(object)) return PyTuple_GET_SIZE(object);
    const Py_ssize_t length = PyObject_Length(object);
    // A generator has no length; the negative result then just makes callers skip their
    // reservation.
    if (length < 0) PyErr_Clear();
    return length;
}

// Calls `each(item)` (a borrowed reference) for every item of an iterable.
// Lists and tuples are walked directly; the list is re-read at every step,
// so a conversion that changes it cannot make the walk read freed memory.
template <class Each>
bool for_each_item(PyObject* object, Each&& each) {
    if (PyList_CheckExact(object)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i) {
            PyObject* item = PyList_GET_ITEM(object, i);
            // The callback may run an item's __index__, which could remove the item from the list;
            // our own reference keeps it alive until the callback returns.
            Py_INCREF(item);
            const bool ok = each(item);
            Py_DECREF(item);
            if (!ok) return false;
        }
        return true;
    }
    if (PyTuple_CheckExact(object)) {
        // A tuple keeps its items for its whole life, so borrowed references are enough here.
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i)
            if (!each(PyTuple_GET_ITEM(object, i))) return false;
        return true;
    }
    PyObject* iterator = PyObject_GetIter(object);
    if (iterator == nullptr) {
        PyErr_SetString(PyExc_TypeError, kNotIterable);
        return false;
    }
    PyObject* item;
    while ((item = PyIter_Next(iterator)) != nullptr) {
        const bool ok = each(item);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(iterator);
            return false;
        }
    }
    Py_DECREF(iterator);
    // PyIter_Next returns null both at the end and on an error; the pending exception tells them
    // apart.
    return !PyErr_Occurred();
}

}  // namespace

// PyErr_ExceptionMatches may be called only while an exception is set, hence the first test.
bool memory_error_pending() { return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError); }

// Appends to `out` without clearing it, which lets the nested conversion gather all clauses in one
// vector. After a failure the items converted so far are still there.
bool Get_Int_Vect_Form_Python_To_C(PyObject* object, std::vector<int>& out) {
    try {
        const Py_ssize_t length = known_length(object);
        if (length > 0) out.reserve(out.size() + static_cast<std::size_t>(length));
        return for_each_item(object, [&](PyObject* item) {
            int literal;
            if (!item_to_int(item, literal)) return false;
            out.push_back(literal);
            return true;
        });
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
}

// Clause i occupies literals[starts[i]] up to, not including, literals[starts[i + 1]]. With starts
// at {0} on entry, [[1, -2], [3]] gives literals 1, -2, 3 and starts 0, 2, 3. The leading 0 is not
// added here on success, so `out` must arrive with it.
bool Get_Vector_Of_Ints_Vector_From_Python_To_C(PyObject* object, ClauseBlock& out) {
    try {
        const Py_ssize_t length = known_length(object);
        if (length > 0) {
            out.starts.reserve(static_cast<std::size_t>(length) + 1);
            // Three literals per clause is only a first guess; longer clauses make the vector
            // grow.
            out.literals.reserve(static_cast<std::size_t>(length) * 3);
        }
        const bool ok = for_each_item(object, [&](PyObject* clause) {
            if (!Get_Int_Vect_Form_Python_To_C(clause, out.literals)) {
                // Replaces the item-level message with one about the clause, but lets a
                // MemoryError through unchanged.
                if (!memory_error_pending()) PyErr_SetString(PyExc_TypeError, "parameter must be a int list.");
                return false;
            }
            // Recorded after the clause's literals, so an empty clause simply repeats the previous
            // offset.
            out.starts.push_back(out.literals.size());
            return true;
        });
        if (!ok) {
            // The refused clause may have left some literals behind; go back to an empty block
            // with its leading 0.
            out.literals.clear();
            out.starts.assign(1, 0);
        }
        return ok;
    } catch (const std::bad_alloc&) {
        out.literals.clear();
        out.starts.assign(1, 0);
        PyErr_NoMemory();
        return false;
    }
}

namespace {

// `make` must return a new reference or null. An empty vector gives an empty list, a null pointer
// a TypeError.
template <class T, class Make>
PyObject* list_of(const std::vector<T>* vector, Make&& make) {
    if (vector == nullptr) {
        PyErr_SetString(PyExc_TypeError, "error parsing vector (NULL pointer).");
        return nullptr;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(vector->size()));
    if (list == nullptr) {
        PyErr_SetString(PyExc_TypeError, "error creating python list object.");
        return nullptr;
    }
    for (std::size_t i = 0; i < vector->size(); ++i) {
        PyObject* value = make((*vector)[i]);
        if (value == nullptr) {
            // Slots not filled yet are null, which list deallocation accepts, so a partial list
            // can be dropped.
            Py_DECREF(list);
            PyErr_SetString(PyExc_TypeError, "error creating python list object.");
            return nullptr;
        }
        // Takes over the reference from `make`, so no decref follows.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

}  // namespace

PyObject* Get_Vect_Int_From_C_To_Python(const std::vector<int>* vector) {
    return list_of(vector, [](int v) { return PyLong_FromLong(v); });
}

PyObject* Get_Vect_Double_From_C_To_Python(const std::vector<double>* vector) {
    return list_of(vector, [](double v) { return PyFloat_FromDouble(v); });
}

PyObject* Get_Vector_Of_Ints_Vector_From_C_To_Python(const std::vector<std::vector<int>>& vectors) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(vectors.size()));
    if (list == nullptr) {
        PyErr_SetString(PyExc_TypeError, "error creating python list object.");
        return nullptr;
    }
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        PyObject* inner = Get_Vect_Int_From_C_To_Python(&vectors[i]);
        if (inner == nullptr) {
            Py_DECREF(list);
            PyErr_SetString(PyExc_TypeError, "error parsing C vector.");
            return nullptr;
        }
        // The outer list now owns `inner`.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), inner);
    }
    return list;
}
