// The DIMACS readers of corebridge and the integer-text functions.
//
// A read opens the input, creates the formula through quarvex.formulas, lets
// the engine's reader walk the input into the sink (which builds the wanted
// interpreter lists and feeds the solver), and finally assigns the lists to
// the formula's attributes. Every failure of the input, the lexer or the
// sink is reported as TypeError with its text, after the lists and the
// input have been released; the formula is dropped.
#include "utils_module.h"

#include "native/collector_pause.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BufferUtils.h"
#include "ParseAbstract.h"
#include "ParseStructs.h"
#include "ParseUtils.h"
#include "solver_link.h"

namespace {

// Raises TypeError with a message of the input layer. Messages are bytes;
// a byte that is not UTF-8 shows as \xNN.
void raise_type_error(const std::string& message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "backslashreplace");
    if (text == nullptr) return;
    PyErr_SetObject(PyExc_TypeError, text);
    Py_DECREF(text);
}

// The young clause lists are acyclic: the cyclic collector is held back
// while millions of them are created.
using quarvex::native::CollectorPause;

struct OwnedRef {
    PyObject* object = nullptr;
    OwnedRef() = default;
    explicit OwnedRef(PyObject* o) : object(o) {}
    ~OwnedRef() { Py_XDECREF(object); }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    PyObject* release() {
        PyObject* o = object;
        object = nullptr;
        return o;
    }
    explicit operator bool() const { return object != nullptr; }
};

// A new, empty formula of the class `name` of quarvex.formulas.
PyObject* load_object_from_module(const char* name) {
    OwnedRef package(PyImport_ImportModule("quarvex.formulas"));
    if (!package) {
        PyErr_SetString(PyExc_TypeError, "ERROR loading the quarvex.sat module.");
        return nullptr;
    }
    OwnedRef formula_class(PyObject_GetAttrString(package.object, name));
    PyObject* formula = formula_class ? PyObject_CallNoArgs(formula_class.object) : nullptr;
    if (formula == nullptr) PyErr_SetString(PyExc_TypeError, "ERROR loading the cnf object.");
    return formula;
}

// Assigns `value` (a new reference, consumed) to the attribute `name`.
bool assign(PyObject* formula, const char* name, PyObject* value) {
    if (value == nullptr) return false;
    const int failed = PyObject_SetAttrString(formula, name, value);
    Py_DECREF(value);
    return failed == 0;
}

bool raise_minimum_vars(PyObject* formula, int count) {
    OwnedRef result(PyObject_CallMethod(formula, "set_minimum_vars", "i", count));
    return static_cast<bool>(result);
}

enum class Format { cnf, wcnf };

PyObject* read_formula(Format format, const char* path, PyObject* solver, bool return_complete) {
    // 1. the input
    std::unique_ptr<BufferUtil> input;
    try {
        input = BufferUtilOpenCompressed(path);
    } catch (const dimacs::InputError& error) {
        raise_type_error(error.message());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }

    // 2. the formula
    OwnedRef formula(load_object_from_module(format == Format::cnf ? "CNF" : "WCNF"));
    if (!formula) return nullptr;

    // 3. the solver
    iSAT* isat = nullptr;
    if (solver != nullptr) {
        if (!solver_is_pyisat(solver)) {
            PyErr_SetString(PyExc_TypeError, "parameters must be a file path and a pyisat.");
            return nullptr;
        }
        if (solver_is_cancelled(solver)) {
            PyErr_SetString(PyExc_TypeError, "Interrupted solver cannot be called again");
            return nullptr;
        }
        isat = solver_instance(solver);
    }

    // 4.-6. the read
    formula_odt state;
    ParseAbstract sink(isat, &state);
    try {
        if (return_complete || isat == nullptr) sink.mustAllocateHard();
        if (format == Format::wcnf) sink.mustAllocateSoft();
        sink.mustAllocateComments();
        std::vector<int> clause;
        clause.reserve(1000);
        CollectorPause pause;
        if (format == Format::cnf)
            dimacs::parseCNFFile(*input, sink, state.counts, clause);
        else
            dimacs::parseWCNFFile(*input, sink, state.counts, clause);
    } catch (const dimacs::InputError& error) {
        sink.forceFreeMemory();
        input.reset();
        raise_type_error(error.message());
        return nullptr;
    } catch (const std::bad_alloc&) {
        sink.forceFreeMemory();
        input.reset();
        return PyErr_NoMemory();
    }
    input.reset();

    // 7. the attributes
    PyObject* target = formula.object;
    PyObject* hard = ParseAbstract::take(state.hardClauses);
    if (hard != nullptr && !assign(target, format == Format::cnf ? "clauses" : "hard_clauses", hard))
        return nullptr;
    if (format == Format::wcnf && !assign(target, "soft_clauses", ParseAbstract::take(state.softClauses)))
        return nullptr;
    // The clauses may name variables beyond the problem line; the formula
    // must admit every one of them.
    if (!raise_minimum_vars(target, state.counts.minimumVars())) return nullptr;
    if (format == Format::wcnf &&
        !assign(target, "_sum_soft_weights", soft_weight_sum(state.counts)))
        return nullptr;
    if (!assign(target, "_header", ParseAbstract::take(state.comments))) return nullptr;
    return formula.release();
}

// The other exceptions: an allocation failure is a MemoryError; anything
// else can only come from the solver's plug-in and ends the process as in
// every solver method.
template <class Read>
PyObject* reader_frame(PyObject* solver, Read&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        if (solver != nullptr && solver_is_pyisat(solver)) solver_fatal_stop(solver);
        PyErr_SetString(PyExc_SystemError, "unexpected native error while reading");
        return nullptr;
    }
}

PyObject* module_load(Format format, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "solver", "return_complete", nullptr};
    const char* path = nullptr;
    PyObject* solver = nullptr;
    int return_complete = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|Op", const_cast<char**>(keywords), &path,
                                     &solver, &return_complete)) {
        PyErr_SetString(PyExc_TypeError, "parameter must be a file path");
        return nullptr;
    }
    return reader_frame(solver, [&] { return read_formula(format, path, solver, return_complete != 0); });
}

PyObject* solver_load(Format format, PyObject* self, PyObject* args, PyObject* kwargs) {
    if (solver_is_cancelled(self)) {
        PyErr_SetString(PyExc_TypeError, "Interrupted solver cannot be called again");
        return nullptr;
    }
    static const char* keywords[] = {"path", "return_complete", nullptr};
    const char* path = nullptr;
    int return_complete = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|p", const_cast<char**>(keywords), &path,
                                     &return_complete)) {
        PyErr_SetString(PyExc_TypeError, "parameter must be a file path");
        return nullptr;
    }
    return reader_frame(self, [&] { return read_formula(format, path, self, return_complete != 0); });
}

}  // namespace

PyObject* Utils_fast_parse_cnf_parsed(const char* path, PyObject* solver, bool return_complete) {
    return reader_frame(solver, [&] { return read_formula(Format::cnf, path, solver, return_complete); });
}

PyObject* Utils_fast_parse_wcnf_parsed(const char* path, PyObject* solver, bool return_complete) {
    return reader_frame(solver, [&] { return read_formula(Format::wcnf, path, solver, return_complete); });
}

PyObject* Utils_fast_parse_cnf(PyObject*, PyObject* args, PyObject* kwargs) {
    return module_load(Format::cnf, args, kwargs);
}

PyObject* Utils_fast_parse_wcnf(PyObject*, PyObject* args, PyObject* kwargs) {
    return module_load(Format::wcnf, args, kwargs);
}

PyObject* Utils_solver_load_cnf(PyObject* self, PyObject* args, PyObject* kwargs) {
    return solver_load(Format::cnf, self, args, kwargs);
}

PyObject* Utils_solver_load_wcnf(PyObject* self, PyObject* args, PyObject* kwargs) {
    return solver_load(Format::wcnf, self, args, kwargs);
}

// Decimal text to int, modulo 2^32, without any check.
PyObject* Utils_fast_parse_int(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    std::uint32_t value = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
        value = value * 10u + static_cast<std::uint32_t>(*c - 48u);
    return PyLong_FromLong(static_cast<std::int32_t>(value));
}

// The literals of a text up to its first 0.
PyObject* Utils_fast_parse_int_vect(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    std::vector<int> literals;
    try {
        StringBuffer in(text);
        literals = dimacs::parseIntList(in);
    } catch (const dimacs::InputError& error) {
        raise_type_error(error.message());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(literals.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        PyObject* value = PyLong_FromLong(literals[i]);
        if (value == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    }
    return list;
}
