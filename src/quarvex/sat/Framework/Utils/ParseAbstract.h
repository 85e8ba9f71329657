// The clause sink of the readers: builds the interpreter lists that are
// wanted and feeds hard clauses to the solver, when there is one.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ParseStructs.h"
#include "dimacs/errors.h"

class iSAT;

// A failure of the reader that is not a lexical one: an interpreter object
// that could not be built, or an error of the solver's addClause. The
// reader frame reports it like the lexical failures, by its text.
class ReaderFailure : public dimacs::InputError {
public:
    explicit ReaderFailure(std::string message) : InputError(std::move(message)) {}
};

// Calls the solver's addClause; a failure of the solver's exception family
// comes back as ReaderFailure with the same text, anything else passes.
// Defined by corebridge (Framework/readerlink.cpp).
void solver_add_clause(iSAT* solver, const std::vector<int>& literals);

// The interpreter number of a soft weight: the exact int of a weight written
// without a '.', whatever its length; for one with a '.', the int of its
// integer reading when it counts as an integer, else the float. Null with
// the interpreter's error set when it cannot be made.
PyObject* weight_object(const weight_t& weight);

// The interpreter number of the sum of the soft weights of a read: the
// exact int sum while every weight is an integer written without a '.'.
// Otherwise the weights with a '.' decide: when their sum counts as an
// integer, the int of the whole sum (the integral weights' exact sum plus
// that integer), else the float of the whole sum.
PyObject* soft_weight_sum(const dimacs::ReadCounts& counts);

class ParseAbstract {
public:
    explicit ParseAbstract(formula_odt* formula) : formula_t(formula) {}
    ParseAbstract(iSAT* solver, formula_odt* formula) : formula_t(formula), isat(solver) {}
    ParseAbstract(const ParseAbstract&) = delete;
    ParseAbstract& operator=(const ParseAbstract&) = delete;
    // Whatever lists are still held (a read that failed) are released.
    ~ParseAbstract() {
        forceFreeMemory();
        Py_CLEAR(formula_t->comments);
    }

    void mustAllocateHard() { allocate(formula_t->hardClauses); }
    void mustAllocateSoft() { allocate(formula_t->softClauses); }
    void mustAllocateComments() { allocate(formula_t->comments); }

    bool addClause(const std::vector<int>& literals) {
        if (isat != nullptr) solver_add_clause(isat, literals);
        if (formula_t->hardClauses != nullptr) {
            PyObject* clause = literal_list(literals);
            const int failed = PyList_Append(formula_t->hardClauses, clause);
            Py_DECREF(clause);
            if (failed) throw api_error("error creating hard clauses");
        }
        return true;
    }

    void addSoftClause(const weight_t& weight, const std::vector<int>& literals);
    void addComment(const unsigned char* bytes, std::size_t length);

    void forceFreeMemory() {
        Py_CLEAR(formula_t->softClauses);
        Py_CLEAR(formula_t->hardClauses);
    }

    // Hands a list over to the caller (a new reference, or null).
    static PyObject* take(PyObject*& list) {
        PyObject* taken = list;
        list = nullptr;
        return taken;
    }

    static ReaderFailure api_error(const char* detail) {
        return ReaderFailure(std::string("Unexpected Python API Error: ") + detail);
    }

private:
    static void allocate(PyObject*& list) {
        if (list != nullptr) return;
        list = PyList_New(0);
        if (list == nullptr) throw api_error("error parsing C vector");
    }

    // A new list of the literals; throws when it cannot be built.
    static PyObject* literal_list(const std::vector<int>& literals) {
        const Py_ssize_t count = static_cast<Py_ssize_t>(literals.size());
        PyObject* list = PyList_New(count);
        if (list == nullptr) throw api_error("error parsing C vector");
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* value = PyLong_FromLong(literals[i]);
            if (value == nullptr) {
                Py_DECREF(list);
                throw api_error("error parsing C vector");
            }
            PyList_SET_ITEM(list, i, value);
        }
        return list;
    }

    formula_odt* formula_t;
    iSAT* isat = nullptr;
};
