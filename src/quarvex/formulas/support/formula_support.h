// Helpers shared by the four formula modules (clauseset, cnf, wcnf, qcnf).
//
// Each module links its own copy of these helpers; a module registers the
// classes of `clauseset` (the variable manager, the clause-set base, the
// exception and the line writer) with `register_clauseset` before it uses
// anything here. The fast paths below only run on our own exact classes with
// their original methods; everything else goes through ordinary attribute
// lookups and calls, so user subclasses and overrides are honoured.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "quarvex/formulas/support/line_buffer.h"

namespace quarvex::formulas {

namespace py = pybind11;

// ---------------------------------------------------------------- basics

// Throws the pending interpreter error when `p` is null, else returns it.
inline PyObject* checked(PyObject* p) {
    if (!p) throw py::error_already_set();
    return p;
}
inline py::object steal(PyObject* p) { return py::reinterpret_steal<py::object>(checked(p)); }
inline py::object borrow(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }

inline bool truthy(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

[[noreturn]] void raise_with(PyObject* type, const std::string& message);
[[noreturn]] void raise_bare(PyObject* type);
[[noreturn]] void raise_cnf(const char* message);

// True for the interpreter's int and bool exactly (not subclasses of int).
inline bool is_plain_int(PyObject* o) { return PyLong_CheckExact(o) || PyBool_Check(o); }

// The value of an exact int read without a call when it is small (the
// common case for literals); false when the general conversion is needed.
// `value` must be an exact int.
inline bool read_small_exact(PyObject* value, long long& out) {
#if PY_VERSION_HEX < 0x030C0000
    // Values below 2**(2*PyLong_SHIFT) take at most two digits.
    const digit* digits = reinterpret_cast<PyLongObject*>(value)->ob_digit;
    // At least one digit is always present, so a zero reads as 0 * 0.
    Py_ssize_t size = Py_SIZE(value);
    if (size >= -1 && size <= 1) {
        out = static_cast<long long>(digits[0]) * size;
        return true;
    }
    if (size == 2 || size == -2) {
        long long magnitude = static_cast<long long>(digits[0]) | static_cast<long long>(digits[1]) << PyLong_SHIFT;
        out = size < 0 ? -magnitude : magnitude;
        return true;
    }
    return false;
#else
    PyLongObject* number = reinterpret_cast<PyLongObject*>(value);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    out = static_cast<long long>(PyUnstable_Long_CompactValue(number));
    return true;
#endif
}

// The value of a plain int when it fits a long long (LLONG_MIN excluded, so
// that its negation and absolute value fit too).
bool small_value(PyObject* o, long long& out);

// The integer value of `o` as an exact int when the interpreter takes `o` as
// an index (an int of any int type, bool, a numpy integer...), without
// calling an int subclass's own methods; a null object otherwise.  Literals
// count by this value whatever type holds them.
py::object integer_value(PyObject* o);

// Python-level comparisons of two objects.
bool greater(py::handle a, py::handle b);
bool equal(py::handle a, py::handle b);

// Unpacks an iterable into exactly `count` items, with the interpreter's
// messages for too few or too many.
py::tuple unpack_exactly(py::handle value, Py_ssize_t count);

// A fresh list or tuple holding the items of `value` (the object itself when
// it already is an exact list or tuple).
py::object as_sequence(py::handle value);

// A tuple holding the items of `value`: a snapshot that interpreter code run
// while the items are read cannot change.
inline py::object private_items(py::handle value) { return steal(PySequence_Tuple(value.ptr())); }

// ----------------------------------------------------------- class registry

struct Classes {
    PyObject* var_manager = nullptr;        // VarManager
    PyObject* clause_set = nullptr;         // ClauseSet
    PyObject* cnf_exception = nullptr;      // CNFException
    PyObject* new_line_streamer = nullptr;  // NewLineStreamer
    // ClauseSet's own members as found in its class dictionary, to tell an
    // override from the original.
    PyObject* set_minimum_vars = nullptr;
    PyObject* get_lit_clause = nullptr;
    PyObject* extend_vars_literals = nullptr;
};
Classes& classes();
void register_clauseset(py::handle clauseset_module);

struct Names {
    py::str max_var_field{"_max_var"}, mapping{"mapping"}, inverse_mapping{"inverse_mapping"},
        var_manager{"var_manager"}, header{"_header"}, clauses{"clauses"}, hard_clauses{"hard_clauses"},
        soft_clauses{"soft_clauses"}, sum_soft_weights{"_sum_soft_weights"}, name{"name"},
        operand{"operand"}, is_literal{"is_literal"}, set_minimum_vars{"set_minimum_vars"},
        get_lit{"get_lit"}, add_var{"add_var"}, new_var{"new_var"}, max_var{"max_var"},
        get_lit_clause{"_get_lit_clause"}, extend_vars_literals{"_extend_vars_literals"},
        add_clause{"add_clause"}, private_add_clause{"_add_clause"}, write{"write"},
        shuffle{"shuffle"}, choice{"choice"}, print{"print"};
};
const Names& names();

inline bool is_exact_var_manager(py::handle o) {
    return reinterpret_cast<PyObject*>(Py_TYPE(o.ptr())) == classes().var_manager;
}

// Whether `type` resolves `name` to the given original member.
bool resolves_to(PyTypeObject* type, py::handle name, PyObject* original);

// ---------------------------------------------------------- variable manager

// The expression-model class `attr` of `module`, bound now; a null object
// when the modelling package is not installed at all.
py::object modelling_class(const char* module, const char* attr);

py::object var_manager_new_var(py::handle vm);
void var_manager_set_minimum(py::handle vm, py::handle minimum);
void var_manager_raise_to(py::handle vm, long long minimum);
py::object var_manager_add_var(py::handle vm, py::handle lit);
py::object var_manager_get_lit(py::handle vm, py::handle lit, bool insert);
py::list var_manager_decode(py::handle vm, py::handle model);

// ------------------------------------------------------------ clause intake

// Conversion alone (to_dimacs).
py::list convert_clause(py::handle self, py::handle clause);
// Conversion with the counter raised before new names are numbered
// (_get_lit_clause).
py::list get_lit_clause(py::handle self, py::handle clause);
// Validation and counter raise (_extend_vars_literals).
void extend_vars_literals(py::handle self, py::handle literals);
// Both steps as the formula `self` defines them: natively when its class
// keeps the original members, else through its own methods.
py::list intake_clause(py::handle self, py::handle clause);

// ------------------------------------------------------------ model checks

py::object verify(py::handle clauses, py::handle model);
py::object verify_clause(py::handle clause, py::handle model);

// ----------------------------------------------------------------- shuffling

void check_vars_mapping(py::handle n, py::handle mapping, py::handle polarity);
void check_clauses_mapping(Py_ssize_t m, py::handle mapping);
py::object gen_shuffle_vars(py::handle n, py::handle mapping, py::handle polarity, py::handle rnd);
void shuffle_vars(py::handle clause, py::handle mapping, py::handle literals, py::handle shuffle_fn);
py::object shuffle_clauses(py::handle clauses, py::handle mapping, py::handle rnd);
inline bool is_list_or_tuple(py::handle o) { return PyList_Check(o.ptr()) || PyTuple_Check(o.ptr()); }

// -------------------------------------------------------------------- output

// Appends the decimal form of an int (bool and int subclasses included: their
// value, not their own text form) at any length. The interpreter's own
// conversion refuses ints beyond its digit limit; this one has no limit and
// leaves that limit as it is.
void append_integer(std::string& out, PyObject* integer);

// What the line writer is given for a number: an exact int as its decimal
// text (at any length), any other value unchanged, for `print` to take its
// text form.
py::object printable_number(py::handle value);

// Buffered text output to one stream, in chunks of bounded size. A stream
// of None means the interpreter's standard output current now (nothing is
// written when that is None, as `print` does).
//
// Each line is put together as the line writer would print it: whatever can
// fail for a clause (the text of its literals) is made before its line begins,
// so a clause that cannot be written leaves nothing of its line behind, and
// a head written by its text form fails after the line feed, as `print` does.
class TextSink {
public:
    explicit TextSink(py::handle stream);

    // Runs `body`, which writes through this sink, and hands its text to the
    // stream: all of it when `body` completes, and what `body` had written
    // before a failure when it fails; the failure then goes on unchanged.
    template <typename Body>
    void write(Body&& body) {
        try {
            body();
        } catch (...) {
            flush_after_failure();
            throw;
        }
        flush();
    }

    void begin_line() { buffer_.begin_line(); }
    void append(std::string_view text) { buffer_.append(text); }
    // The interpreter's text form of `value`.
    void append_text(py::handle value);
    // A count or a weight: an exact int in decimal (at any length), anything
    // else as its text form.
    void append_number(PyObject* value);
    // A whole clause line: a new line, the literals of `clause` and " 0".
    void clause_line(PyObject* clause) { clause_line(std::string_view(), clause); }
    // The same line with `head` and one blank before the literals (no head
    // when `head` is empty).
    void clause_line(std::string_view head, PyObject* clause);
    // The same line with the text form of `head`, taken after the line feed
    // (and after the literals' text, as for every clause line).
    void clause_line_after(PyObject* head, PyObject* clause);
    void line_done() {
        if (buffer_.full()) flush();
    }
    void flush();

private:
    bool direct_line(std::string_view head, PyObject* clause);
    // The text of a clause's literals, made before its line begins, and
    // written into the line.
    void prepare_literals(py::handle clause);
    void append_literals();
    void flush_after_failure() noexcept;
    void write_text(py::handle text);
    py::object target_;
    LineBuffer buffer_;
    struct {
        std::string run;  // the text while it is ASCII
        py::object text;  // the whole text once it is not
    } literals_;
};

// Asks the processor to fetch the clauses that follow clause `index` of the
// list `clauses`, and their literals, ahead of use (the walk over a large formula is bound by memory).
inline void prefetch_clause(PyObject* clauses, Py_ssize_t index) {
    Py_ssize_t count = PyList_GET_SIZE(clauses);
    PyObject** all = reinterpret_cast<PyListObject*>(clauses)->ob_item;
    // Three stages, each reading only what an earlier stage fetched: the
    // clause object, then its item array, then its literals.
    if (index + 24 < count) __builtin_prefetch(all[index + 24]);
    if (index + 16 < count && PyList_CheckExact(all[index + 16]))
        __builtin_prefetch(reinterpret_cast<PyListObject*>(all[index + 16])->ob_item);
    if (index + 8 >= count) return;
    PyObject* clause = all[index + 8];
    if (!PyList_CheckExact(clause)) return;
    Py_ssize_t size = PyList_GET_SIZE(clause);
    PyObject** items = reinterpret_cast<PyListObject*>(clause)->ob_item;
    for (Py_ssize_t j = 0; j < size && j < 8; ++j) __builtin_prefetch(items[j]);
}

// The text of the literals of `clause` joined by single blanks: ints (bool
// and int subclasses included) in decimal, any other literal as its text form.
py::str join_literals(py::handle clause);

}  // namespace quarvex::formulas
