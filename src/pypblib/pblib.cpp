// The module pypblib.pblib: thin bindings over the pseudo-Boolean engine.
//
// Every class is an ordinary interpreter class; the objects keep their state
// in their attribute dictionaries as plain ints, lists and tuples, so they
// copy and pickle like any Python object.  The engine is called with C++
// vectors built from those attributes, and clauses come back as lists of
// lists of ints appended to the clause database's list.
#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex_pb/pb.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <exception>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace pb = quarvex::pb;

namespace {

// ------------------------------------------------------------ conversions

py::object from_weight(pb::Weight w) {
    // Values that fit a long long take the short way; only wider ones need the byte array below.
    if (w >= LLONG_MIN && w <= LLONG_MAX) {
        PyObject* r = PyLong_FromLongLong(static_cast<long long>(w));
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    }
    unsigned char bytes[sizeof(pb::Weight)];
    // Shifting the unsigned form yields the two's complement bytes of a negative weight, lowest
    // byte first. For 2^64, byte 8 is 1 and the others are 0.
    auto u = static_cast<unsigned __int128>(w);
    for (std::size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(u >> (8 * i));
    // The last two arguments say little-endian and signed; they must match the byte order of the
    // loop above and the call in weight_of_int.
    PyObject* r = _PyLong_FromByteArray(bytes, sizeof(bytes), 1, 1);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Expects an actual int object, because the wide path casts the pointer to PyLongObject. The
// callers make sure of it with PyLong_Check, PyLong_FromDouble or PyNumber_Index.
pb::Weight weight_of_int(PyObject* number) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (!overflow) {
        // -1 is both a legal value and the error mark, so only a pending exception tells them
        // apart.
        if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
        return small;
    }
    unsigned char bytes[sizeof(pb::Weight)];
    if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(number), bytes, sizeof(bytes), 1, 1) < 0)
        throw py::error_already_set();  // OverflowError
    unsigned __int128 u = 0;
    // Rebuilds the number from the highest byte down; the loop test decrements i, so the body sees
    // the last index first and 0 last.
    for (std::size_t i = sizeof(bytes); i-- > 0;) u = (u << 8) | bytes[i];
    return static_cast<pb::Weight>(u);
}

// Sets the interpreter's error first, since error_already_set picks up the pending one when it is
// constructed. Being noreturn, it can end a function that must return a value.
[[noreturn]] void raise(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

std::string type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

// An int, or a float holding an integral value.
pb::Weight to_weight(PyObject* obj, const char* what) {
    // bool is a subclass of int, so True is taken as 1.
    if (PyLong_Check(obj)) return weight_of_int(obj);
    if (PyFloat_Check(obj)) {
        const double d = PyFloat_AS_DOUBLE(obj);
        if (std::isnan(d)) raise(PyExc_ValueError, std::string(what) + " must be an integer value, not nan");
        // floor(inf) equals inf, so infinity would pass the integrality test that follows; it has
        // to be caught here.
        if (std::isinf(d)) raise(PyExc_OverflowError, std::string(what) + " is out of range: infinite");
        if (d != std::floor(d))
            raise(PyExc_ValueError, std::string(what) + " must be an integer value, not " + std::to_string(d));
        // Goes through a Python int because an integral double may exceed long long: 1e30 still
        // fits a 128-bit weight, while 1e40 ends in OverflowError.
        py::object as_int = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
        if (!as_int) throw py::error_already_set();
        return weight_of_int(as_int.ptr());
    }
    // Accepts other integer-like objects through __index__. Whatever error that raises is replaced
    // by a TypeError naming the argument.
    PyObject* index = PyNumber_Index(obj);
    if (!index) {
        PyErr_Clear();
        raise(PyExc_TypeError, std::string(what) + " must be an integer, not " + type_name(obj));
    }
    // Owns the new reference, so it is released even when the conversion throws.
    py::object owner = py::reinterpret_steal<py::object>(index);
    return weight_of_int(index);
}

// Stricter than to_weight: a float is refused even when integral, so 3.0 is a valid weight but no
// literal. Zero passes, because free variables and clause limits are read here as well.
pb::Lit to_lit(PyObject* obj, const char* what) {
    if (PyFloat_Check(obj)) raise(PyExc_TypeError, std::string(what) + " must be an integer, not float");
    PyObject* index = PyNumber_Index(obj);
    if (!index) {
        PyErr_Clear();
        raise(PyExc_TypeError, std::string(what) + " must be an integer, not " + type_name(obj));
    }
    py::object owner = py::reinterpret_steal<py::object>(index);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    // LLONG_MIN is refused although it fits, since a literal gets negated and its negation would
    // overflow.
    if (overflow || v == LLONG_MIN) raise(PyExc_OverflowError, std::string(what) + " is out of range");
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Adds the one rule that to_lit leaves out: zero is no literal, as it has no distinct negation.
pb::Lit to_literal(PyObject* obj) {
    pb::Lit l = to_lit(obj, "literal");
    if (l == 0) raise(PyExc_ValueError, "literal must be a non-zero integer");
    return l;
}

int to_comparator(py::handle obj) {
    if (PyLong_Check(obj.ptr())) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(obj.ptr(), &overflow);
        // Only 0, 1 and 2 pass, which is what lets pb2cnf_encode_body cast the result to
        // pb::Comparator. There is no conversion: 1.0 is refused, while True counts as 1.
        if (!overflow && v >= 0 && v <= 2) return static_cast<int>(v);
    }
    raise(PyExc_ValueError, "comparator must be LEQ, GEQ or BOTH, not " + py::repr(obj).cast<std::string>());
}

// A new list of the items of any iterable.
py::list list_copy(py::handle iterable) {
    // Makes a new list even when given one, so later changes to the caller's list are not seen;
    // the items themselves are shared.
    PyObject* r = PySequence_List(iterable.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(r);
}

// ------------------------------------------------------------ attributes

struct Names {
    // Attribute names as ready-made Python strings, so that each access does not build one again.
    // The objects' __init__ methods and the readers below must agree on them.
    py::str lit{"lit"}, weight{"weight"}, pb_encoder{"_pb_encoder"}, amo_encoder{"_amo_encoder"},
        amk_encoder{"_amk_encoder"}, max_clauses{"_max_clause_per_constraint"}, next{"_next"},
        clauses{"_clauses"}, config{"_config"}, weighted_literals{"_weighted_literals"},
        comparator{"_comparator"}, bound{"_bound"}, lower{"_lower"}, state{"_state"};
};
// A pointer because Python strings cannot be made before the interpreter runs. Module
// initialisation fills it before building the classes whose methods use it.
Names* names = nullptr;

// Empty until module initialisation stores the classes; require_instance compares against them.
py::object weighted_lit_class, pb_constraint_class, inc_constraint_class;

pb::Config read_config(py::handle config) {
    pb::Config c;
    // None leaves the engine's default in place, so an encoder that was not chosen needs no
    // special value here.
    auto read = [&](const py::str& name, int& target) {
        py::object v = config.attr(name);
        if (!v.is_none()) target = v.cast<int>();
    };
    read(names->pb_encoder, c.pb);
    read(names->amo_encoder, c.amo);
    read(names->amk_encoder, c.amk);
    return c;
}

std::vector<pb::Term> read_terms(py::handle weighted_literals) {
    std::vector<pb::Term> terms;
    py::list items = list_copy(weighted_literals);  // callbacks cannot resize it under us
    terms.reserve(items.size());
    for (py::handle item : items) {
        py::object lit = item.attr(names->lit);
        py::object weight = item.attr(names->weight);
        // Checked again although WeightedLit checked them at construction: the attributes are
        // ordinary ones and Python code may have changed them since.
        terms.push_back({to_literal(lit.ptr()), to_weight(weight.ptr(), "weight")});
    }
    return terms;
}

// Appends the clauses as lists of ints. Each literal's int is made once per
// call and shared by every clause that holds it.
void append_clauses(py::handle target, const pb::Clauses& clauses) {
    // Only an exact list takes the fast path. A subclass may override append, so it and other
    // objects get one append call per clause.
    const bool exact_list = PyList_CheckExact(target.ptr());
    py::object append = exact_list ? py::object() : target.attr("append");
    const auto& lits = clauses.lits();
    pb::Lit top = 0;
    for (pb::Lit l : lits) top = std::max(top, l < 0 ? -l : l);
    // The table is used only if it stays in proportion to the output: 10 literals allow variables
    // up to 1064. A single clause on variable 1000000000 would otherwise allocate two billion
    // slots.
    const bool cached = top <= static_cast<pb::Lit>(4 * lits.size() + 1024);
    // Variable v uses slot 2v and its negation 2v + 1. With top 3 the highest index is 7, hence 2
    // * 3 + 2 = 8 slots.
    std::vector<py::object> ints(cached ? static_cast<std::size_t>(2 * top + 2) : 0);
    auto int_of = [&](pb::Lit l) -> PyObject* {
        if (!cached) return PyLong_FromLongLong(l);
        py::object& slot = ints[static_cast<std::size_t>(l < 0 ? -2 * l + 1 : 2 * l)];
        if (!slot) slot = py::reinterpret_steal<py::object>(PyLong_FromLongLong(l));
        if (!slot) throw py::error_already_set();
        // Hands out an extra reference: PyList_SET_ITEM will take it over, while the table keeps
        // its own until the call ends. The uncached branch returns a new reference for the same
        // reason.
        return slot.inc_ref().ptr();
    };
    auto make_clause = [&](std::size_t i) -> py::object {
        const std::size_t begin = clauses.begin_of(i), end = clauses.end_of(i);
        PyObject* clause = PyList_New(static_cast<Py_ssize_t>(end - begin));
        if (!clause) throw py::error_already_set();
        // Frees the half-filled list if a later literal fails; its slots not yet set are null,
        // which list deallocation accepts.
        py::object owner = py::reinterpret_steal<py::object>(clause);
        for (std::size_t k = begin; k < end; ++k) {
            PyObject* v = int_of(lits[k]);
            if (!v) throw py::error_already_set();
            PyList_SET_ITEM(clause, static_cast<Py_ssize_t>(k - begin), v);
        }
        return owner;
    };
    if (!exact_list) {
        // Here a failure part way leaves the clauses already appended in the target.
        for (std::size_t i = 0; i < clauses.size(); ++i) append(make_clause(i));
        return;
    }
    // The new clauses are gathered first and the target grows once: no
    // interpreter code runs in between, and a failure leaves it untouched.
    if (clauses.size() == 0) return;
    PyObject* batch = PyList_New(static_cast<Py_ssize_t>(clauses.size()));
    if (!batch) throw py::error_already_set();
    py::object batch_owner = py::reinterpret_steal<py::object>(batch);
    for (std::size_t i = 0; i < clauses.size(); ++i)
        PyList_SET_ITEM(batch, static_cast<Py_ssize_t>(i), make_clause(i).release().ptr());
    // Read only after the batch is complete. An empty slice at the end makes SetSlice insert
    // there, as extend would.
    const Py_ssize_t at = PyList_GET_SIZE(target.ptr());
    if (PyList_SetSlice(target.ptr(), at, at, batch) < 0) throw py::error_already_set();
}

// Returns the database's own list, not a copy, so what is appended shows up in get_clauses. The
// check guards against _clauses having been replaced from Python.
py::list database_list(py::handle db) {
    py::object clauses = db.attr(names->clauses);
    if (!PyList_Check(clauses.ptr())) raise(PyExc_TypeError, "the clause database holds no clause list");
    return py::reinterpret_borrow<py::list>(clauses);
}

// Works on a C++ copy of the counter; the Python object does not change until write_aux runs.
pb::AuxVars read_aux(py::handle aux) {
    py::object next = aux.attr(names->next);
    return pb::AuxVars(to_lit(next.ptr(), "first free variable"));
}

// Called after append_clauses, so if adding the clauses throws, the counter keeps its old value.
void write_aux(py::handle aux, const pb::AuxVars& vars) { aux.attr(names->next) = py::int_(vars.next()); }

void require_instance(py::handle obj, const py::object& cls, const char* what) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    // The result has three cases: negative for an error raised by the check itself, 0 for no, 1
    // for yes. Instances of subclasses pass.
    if (r < 0) throw py::error_already_set();
    if (!r) raise(PyExc_TypeError, std::string(what) + " expected, got " + type_name(obj.ptr()));
}

// ------------------------------------------------------------ incremental state

py::tuple lit_tuple(const std::vector<pb::Lit>& v) {
    py::tuple t(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) t[i] = py::int_(v[i]);
    return t;
}

// The inverse of lit_tuple, with each item checked again because the tuple has been within reach
// of Python code.
std::vector<pb::Lit> lit_vector(py::handle t) {
    std::vector<pb::Lit> v;
    for (py::handle item : t) v.push_back(to_lit(item.ptr(), "literal"));
    return v;
}

py::tuple weight_tuple(const std::vector<pb::Weight>& v) {
    py::tuple t(v.size());
    // Uses from_weight because levels may be wider than the long long that lit_tuple relies on.
    for (std::size_t i = 0; i < v.size(); ++i) t[i] = from_weight(v[i]);
    return t;
}

// The order of the nine fields is a format shared with state_from_python; a change here needs the
// same change there, including its size test. Plain tuples and ints keep the constraint copyable
// and picklable.
py::tuple state_to_python(const pb::IncrementalState& s) {
    return py::make_tuple(s.kind, from_weight(s.shift), from_weight(s.upper), from_weight(s.lower),
                          from_weight(s.total), lit_tuple(s.lits), weight_tuple(s.levels),
                          lit_tuple(s.outputs), lit_tuple(s.bits));
}

pb::IncrementalState state_from_python(py::handle obj) {
    // None is what IncPBConstraint's __init__ stores, so this catches a bound being tightened
    // before the first encoding.
    if (obj.is_none()) raise(PyExc_RuntimeError, "the constraint has not been encoded yet (encode_inc_initial)");
    // The borrow does no type check of its own. The PyTuple_Check that follows must stay first in
    // its condition, so that size() is not asked of another kind of object.
    py::tuple t = py::reinterpret_borrow<py::tuple>(obj);
    if (!PyTuple_Check(obj.ptr()) || t.size() != 9) raise(PyExc_TypeError, "corrupted incremental state");
    pb::IncrementalState s;
    s.kind = t[0].cast<int>();
    s.shift = to_weight(t[1].ptr(), "shift");
    s.upper = to_weight(t[2].ptr(), "bound");
    s.lower = to_weight(t[3].ptr(), "bound");
    s.total = to_weight(t[4].ptr(), "total");
    s.lits = lit_vector(t[5]);
    for (py::handle v : t[6]) s.levels.push_back(to_weight(v.ptr(), "threshold"));
    s.outputs = lit_vector(t[7]);
    s.bits = lit_vector(t[8]);
    // Levels and outputs belong together pairwise, so lists of unequal length cannot come from a
    // proper encoding.
    if (s.levels.size() != s.outputs.size()) raise(PyExc_TypeError, "corrupted incremental state");
    return s;
}

// Shared by encode_new_leq and encode_new_geq. The state is not stored back, so each step starts
// from what encode_inc_initial saved, not from the step before.
void incremental_step(py::object self, py::object bound, py::object db, py::object aux, bool leq) {
    pb::IncrementalState state = state_from_python(self.attr(names->state));
    const pb::Weight b = to_weight(bound.ptr(), "bound");
    // Looked up before the engine runs, so an unusable database is reported before any encoding
    // work is done.
    py::list target = database_list(db);
    pb::AuxVars vars = read_aux(aux);
    pb::Clauses out;
    if (leq) pb::encode_step_leq(state, b, out, vars);
    else pb::encode_step_geq(state, b, out, vars);
    append_clauses(target, out);
    write_aux(aux, vars);
}

// Asks the engine's predicate whether the number names an encoder of the right family. None is no
// int and is refused, so a setter cannot return to the unset state.
void check_selector(py::handle value, bool (*family)(int), const char* kind) {
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
        if (!overflow && family(static_cast<int>(v))) return;
    }
    raise(PyExc_ValueError, std::string("not ") + kind + " encoder: " + py::repr(value).cast<std::string>());
}

// Checks only the class of each item. The items stay shared, so a WeightedLit changed before
// encoding is encoded with its new values.
py::list checked_weighted_literals(py::handle wl) {
    py::list items = list_copy(wl);
    for (py::handle item : items) require_instance(item, weighted_lit_class, "WeightedLit");
    return items;
}


// ------------------------------------------------------------ raw calls

// The hottest methods are plain METH_FASTCALL functions: the same work as
// the bound ones without the generic dispatcher.  Errors leave C++ the way
// pybind11 would translate them.
template <typename Body>
PyObject* guarded(Body&& body) noexcept {
    // Exceptions must not pass through the interpreter's C frames, so each one becomes a pending
    // Python error and a null result. On success the caller receives the body's reference.
    try {
        return body().release().ptr();
    } catch (py::error_already_set& e) {
        // The two pybind11 types are caught first because they derive from std::exception; the
        // general handler further down would otherwise turn them into RuntimeError.
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "");
    } catch (const std::domain_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::length_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::range_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "Caught an unknown exception!");
    }
    return nullptr;
}

// Binds the arguments of a call to the parameters `names` (the first one
// is `self`, positional only); the first `required` must be given, the
// others default to None.  `out` receives borrowed references.
template <std::size_t N>
void bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    const char* const (&names)[N], std::size_t required, PyObject* (&out)[N]) {
    // Both nargs and N count self, so the message subtracts one from each: three values passed to
    // a method with two parameters read "takes 2 arguments (3 given)".
    if (static_cast<std::size_t>(nargs) > N)
        raise(PyExc_TypeError, std::string(function) + "() takes " + std::to_string(N - 1) +
                                   " arguments (" + std::to_string(nargs - 1) + " given)");
    for (std::size_t i = 0; i < N; ++i) out[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // Starts after self, so a keyword named self is reported as unexpected.
        std::size_t i = 1;
        while (i < N && PyUnicode_CompareWithASCIIString(key, names[i]) != 0) ++i;
        if (i == N) {
            raise(PyExc_TypeError, std::string(function) + "() got an unexpected keyword argument '" +
                                       py::str(key).cast<std::string>() + "'");
        }
        // Catches a parameter given both by position and by keyword.
        if (out[i])
            raise(PyExc_TypeError,
                  std::string(function) + "() got multiple values for argument '" + names[i] + "'");
        // The fast call convention puts keyword values right after the positional ones: with nargs
        // 2, the first keyword's value is args[2].
        out[i] = args[nargs + k];
    }
    for (std::size_t i = 0; i < N; ++i) {
        // Null marks a parameter that was not given; a None passed by the caller is a real object
        // and is kept.
        if (out[i]) continue;
        if (i < required) {
            if (i == 0) raise(PyExc_TypeError, std::string(function) + "() needs an instance");
            raise(PyExc_TypeError,
                  std::string(function) + "() missing required argument '" + names[i] + "'");
        }
        out[i] = Py_None;
    }
}


// ------------------------------------------------------------ hot methods

#define QUARVEX_PB_RAW(fn_name, py_name, ...)                                                        \
    PyObject* fn_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {        \
        return guarded([&]() -> py::object {                                                        \
            static const char* const names[] = {"self", __VA_ARGS__};                               \
            PyObject* a[std::size(names)];                                                          \
            bind_arguments(py_name, args, nargs, kwnames, names, std::size(names), a);              \
            return fn_name##_body(a);                                                               \
        });                                                                                         \
    }

py::object pb_config_init_body(PyObject* const* a) {
    py::handle self = a[0];
    // None stands for no choice and makes read_config keep the engine's default. The attributes
    // must exist even so, because the getters read them directly.
    self.attr(names->pb_encoder) = py::none();
    self.attr(names->amo_encoder) = py::none();
    self.attr(names->amk_encoder) = py::none();
    self.attr(names->max_clauses) = py::none();
    return py::none();
}
// With no parameter names the macro's array becomes {"self", }, where the trailing comma is
// allowed.
QUARVEX_PB_RAW(pb_config_init, "__init__")

py::object weighted_lit_init_body(PyObject* const* a) {
    py::handle self = a[0];
    // Stores the converted values, not the arguments: a weight given as 3.0 is kept as the int 3.
    self.attr(names->lit) = py::int_(to_literal(a[1]));
    self.attr(names->weight) = from_weight(to_weight(a[2], "weight"));
    return py::none();
}
QUARVEX_PB_RAW(weighted_lit_init, "__init__", "lit", "weight")

py::object pb_constraint_init_body(PyObject* const* a) {
    py::handle self = a[0];
    // All arguments are converted before the first attribute is set, so a rejected one leaves the
    // object as it was.
    py::list items = checked_weighted_literals(a[1]);
    int cmp = to_comparator(a[2]);
    pb::Weight b = to_weight(a[3], "bound");
    self.attr(names->weighted_literals) = items;
    self.attr(names->comparator) = py::int_(cmp);
    self.attr(names->bound) = from_weight(b);
    return py::none();
}
QUARVEX_PB_RAW(pb_constraint_init, "__init__", "weighted_literals", "comparator", "bound")

py::object aux_init_body(PyObject* const* a) {
    pb::Lit v = to_lit(a[1], "first free variable");
    // Variables start at 1, since 0 is no literal and negative numbers are negations.
    if (v < 1) raise(PyExc_ValueError, "first free variable must be positive");
    py::handle(a[0]).attr(names->next) = py::int_(v);
    return py::none();
}
QUARVEX_PB_RAW(aux_init, "__init__", "first_free")

py::object aux_biggest_body(PyObject* const* a) {
    // The counter holds the next free variable, so the last one handed out is one less: a manager
    // started at 11 answers 10 before any encoding.
    return py::int_(to_lit(py::handle(a[0]).attr(names->next).ptr(), "first free variable") - 1);
}
QUARVEX_PB_RAW(aux_biggest, "get_biggest_returned_auxvar")

py::object database_init_body(PyObject* const* a) {
    py::handle self = a[0];
    self.attr(names->config) = a[1];
    // A new list for each database; calling __init__ again drops the clauses collected so far from
    // this object.
    self.attr(names->clauses) = py::list();
    return py::none();
}
QUARVEX_PB_RAW(database_init, "__init__", "config")

py::object database_clauses_body(PyObject* const* a) { return py::handle(a[0]).attr(names->clauses); }
QUARVEX_PB_RAW(database_clauses, "get_clauses")

py::object pb2cnf_init_body(PyObject* const* a) {
    // Keeps a reference to the configuration and reads it at each encoding, so setters called
    // later still take effect.
    py::handle(a[0]).attr(names->config) = a[1];
    return py::none();
}
QUARVEX_PB_RAW(pb2cnf_init, "__init__", "config")

py::object pb2cnf_encode_body(PyObject* const* a) {
    // Converts and checks all inputs, lets the engine fill local objects, and only then touches
    // the Python side. An error before append_clauses therefore leaves the database and the
    // counter alone.
    py::handle self = a[0], constraint = a[1], db = a[2], aux = a[3];
    require_instance(constraint, pb_constraint_class, "PBConstraint");
    pb::Config config = read_config(self.attr(names->config));
    std::vector<pb::Term> terms = read_terms(constraint.attr(names->weighted_literals));
    int cmp = to_comparator(constraint.attr(names->comparator));
    pb::Weight bound = to_weight(constraint.attr(names->bound).ptr(), "bound");
    py::list target = database_list(db);
    pb::AuxVars vars = read_aux(aux);
    pb::Clauses out;
    pb::encode(terms, static_cast<pb::Comparator>(cmp), bound, config, out, vars);
    // Clauses first, counter second: if adding them fails, the counter has not moved past
    // variables that no stored clause uses.
    append_clauses(target, out);
    write_aux(aux, vars);
    return py::none();
}
QUARVEX_PB_RAW(pb2cnf_encode, "encode", "constraint", "formula", "aux_vars")

#undef QUARVEX_PB_RAW

constexpr int kRawFlags = METH_FASTCALL | METH_KEYWORDS;
// METH_FASTCALL functions do not have the PyCFunction signature. The detour through void (*)()
// avoids the warning about unlike function types, and kRawFlags tells the interpreter the real
// calling convention.
#define QUARVEX_PB_DEF(fn_name, py_name, doc) \
    PyMethodDef fn_name##_def{py_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_name)), kRawFlags, doc}
// The interpreter's function objects keep a pointer to their PyMethodDef instead of a copy, so the
// definitions live at namespace scope and not on the stack.
QUARVEX_PB_DEF(pb_config_init, "__init__", nullptr);
QUARVEX_PB_DEF(weighted_lit_init, "__init__", nullptr);
QUARVEX_PB_DEF(pb_constraint_init, "__init__", nullptr);
QUARVEX_PB_DEF(aux_init, "__init__", nullptr);
QUARVEX_PB_DEF(aux_biggest, "get_biggest_returned_auxvar", nullptr);
QUARVEX_PB_DEF(database_init, "__init__", nullptr);
QUARVEX_PB_DEF(database_clauses, "get_clauses", nullptr);
QUARVEX_PB_DEF(pb2cnf_init, "__init__", nullptr);
QUARVEX_PB_DEF(pb2cnf_encode, "encode", nullptr);
#undef QUARVEX_PB_DEF

}  // namespace

QUARVEX_MODULE(pblib, m) {
    // Comes first because the methods of the classes below reach their attributes through it.
    names = new Names();  // lives as long as the process
    m.doc() = "Encodings of pseudo-Boolean constraints into clauses.";

    const std::pair<const char*, int> constants[] = {
        {"PB_BEST", pb::PB_BEST}, {"PB_BDD", pb::PB_BDD}, {"PB_SWC", pb::PB_SWC},
        {"PB_SORTINGNETWORKS", pb::PB_SORTINGNETWORKS}, {"PB_ADDER", pb::PB_ADDER},
        {"PB_BINARY_MERGE", pb::PB_BINARY_MERGE}, {"AMO_BEST", pb::AMO_BEST}, {"AMO_NESTED", pb::AMO_NESTED},
        {"AMO_BDD", pb::AMO_BDD}, {"AMO_BIMANDER", pb::AMO_BIMANDER}, {"AMO_COMMANDER", pb::AMO_COMMANDER},
        {"AMO_KPRODUCT", pb::AMO_KPRODUCT}, {"AMO_BINARY", pb::AMO_BINARY}, {"AMO_PAIRWISE", pb::AMO_PAIRWISE},
        {"AMK_BEST", pb::AMK_BEST}, {"AMK_BDD", pb::AMK_BDD}, {"AMK_CARD", pb::AMK_CARD},
        {"LEQ", static_cast<int>(pb::Comparator::leq)}, {"GEQ", static_cast<int>(pb::Comparator::geq)},
        {"BOTH", static_cast<int>(pb::Comparator::both)},
    };
    for (const auto& [name, value] : constants) m.attr(name) = py::int_(value);

    py::object PBConfig =
        ClassBuilder(m, "PBConfig")
            .doc("Which encoders to use; an unset one means the best of its kind.")
            .raw_method(&pb_config_init_def)
            .method("set_PB_Encoder", [](py::object self, py::object value) {
                // Runs before the assignment, so a refused selector leaves the earlier choice in
                // place.
                check_selector(value, pb::is_pb_selector, "a pseudo-Boolean");
                self.attr(names->pb_encoder) = value;
            }, py::arg("encoder"))
            .method("set_AMO_Encoder", [](py::object self, py::object value) {
                check_selector(value, pb::is_amo_selector, "an at-most-one");
                self.attr(names->amo_encoder) = value;
            }, py::arg("encoder"))
            .method("set_AMK_Encoder", [](py::object self, py::object value) {
                check_selector(value, pb::is_amk_selector, "an at-most-k");
                self.attr(names->amk_encoder) = value;
            }, py::arg("encoder"))
            .method("set_max_clause_per_constraint", [](py::object self, py::object value) {
                // Uses to_lit for its integer and range checks: floats are refused and 0 is
                // accepted.
                if (to_lit(value.ptr(), "clause limit") < 0)
                    raise(PyExc_ValueError, "clause limit must not be negative");
                // Stores the int behind the argument, not the object itself, which keeps the
                // attribute a plain value. PyNumber_Index returns a new reference, hence the
                // steal.
                self.attr(names->max_clauses) = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
            }, py::arg("limit"))
            .method("get_PB_Encoder", [](py::object self) { return self.attr(names->pb_encoder); })
            .method("get_AMO_Encoder", [](py::object self) { return self.attr(names->amo_encoder); })
            .method("get_AMK_Encoder", [](py::object self) { return self.attr(names->amk_encoder); })
            .method("get_max_clause_per_constraint", [](py::object self) { return self.attr(names->max_clauses); })
            .build();
    m.attr("PBConfig") = PBConfig;

    // Kept in the global as well as in the module, since the constraint constructors test their
    // items against this class even if the module attribute is replaced.
    weighted_lit_class =
        ClassBuilder(m, "WeightedLit")
            .doc("A literal with its weight.")
            .raw_method(&weighted_lit_init_def)
            .method("__repr__", [](py::object self) {
                return "WeightedLit(" + py::repr(self.attr(names->lit)).cast<std::string>() + ", " +
                       py::repr(self.attr(names->weight)).cast<std::string>() + ")";
            })
            .build();
    m.attr("WeightedLit") = weighted_lit_class;

    pb_constraint_class =
        ClassBuilder(m, "PBConstraint")
            .doc("sum of the weights of the true literals <= bound (LEQ), >= bound (GEQ) or == bound (BOTH).")
            .raw_method(&pb_constraint_init_def)
            .build();
    m.attr("PBConstraint") = pb_constraint_class;

    inc_constraint_class =
        ClassBuilder(m, "IncPBConstraint")
            .doc("A constraint whose bounds can be tightened after its first encoding.\n\n"
                 "IncPBConstraint(wl, LEQ, k): sum <= k; (wl, GEQ, k): sum >= k; (wl, BOTH, k, j): j <= sum <= k.")
            .method("__init__", [](py::object self, py::object wl, py::object comparator, py::object bound,
                                   py::object lower) {
                py::list items = checked_weighted_literals(wl);
                int cmp = to_comparator(comparator);
                pb::Weight b = to_weight(bound.ptr(), "bound");
                py::object low = py::none();
                if (cmp == static_cast<int>(pb::Comparator::both)) {
                    // BOTH without a second bound means equality: (wl, BOTH, 3) stores 3 as both
                    // limits, while (wl, BOTH, 5, 2) stands for 2 <= sum <= 5.
                    low = lower.is_none() ? from_weight(b) : from_weight(to_weight(lower.ptr(), "bound"));
                } else if (!lower.is_none()) {
                    // With LEQ or GEQ a second bound would have no meaning, so it is refused
                    // rather than ignored.
                    raise(PyExc_ValueError, "a second bound is only taken with BOTH");
                }
                self.attr(names->weighted_literals) = items;
                self.attr(names->comparator) = py::int_(cmp);
                self.attr(names->bound) = from_weight(b);
                self.attr(names->lower) = low;
                // Marks the constraint as not yet encoded; incremental_step refuses it until
                // encode_inc_initial fills in the state.
                self.attr(names->state) = py::none();
            }, py::arg("weighted_literals"), py::arg("comparator"), py::arg("bound"), py::arg("lower") = py::none())
            .method("encode_new_leq", [](py::object self, py::object bound, py::object db, py::object aux) {
                incremental_step(self, bound, db, aux, true);
            }, py::arg("bound"), py::arg("formula"), py::arg("aux_vars"))
            .method("encode_new_geq", [](py::object self, py::object bound, py::object db, py::object aux) {
                incremental_step(self, bound, db, aux, false);
            }, py::arg("bound"), py::arg("formula"), py::arg("aux_vars"))
            .build();
    m.attr("IncPBConstraint") = inc_constraint_class;

    m.attr("AuxVarManager") =
        ClassBuilder(m, "AuxVarManager")
            .doc("Hands out fresh variables, starting at the first free one.")
            .raw_method(&aux_init_def)
            .raw_method(&aux_biggest_def)
            .build();

    m.attr("VectorClauseDatabase") =
        ClassBuilder(m, "VectorClauseDatabase")
            .doc("Collects clauses as lists of ints.")
            .raw_method(&database_init_def)
            .raw_method(&database_clauses_def)
            .build();

    m.attr("Pb2cnf") =
        ClassBuilder(m, "Pb2cnf")
            .doc("Encodes constraints with the encoders of its configuration.")
            .raw_method(&pb2cnf_init_def)
            .raw_method(&pb2cnf_encode_def)
            .method("encode_inc_initial", [](py::object self, py::object constraint, py::object db, py::object aux) {
                // Only the incremental class carries the _state and _lower attributes needed here,
                // so a plain PBConstraint is refused.
                require_instance(constraint, inc_constraint_class, "IncPBConstraint");
                pb::Config config = read_config(self.attr(names->config));
                std::vector<pb::Term> terms = read_terms(constraint.attr(names->weighted_literals));
                int cmp = to_comparator(constraint.attr(names->comparator));
                pb::Weight bound = to_weight(constraint.attr(names->bound).ptr(), "bound");
                // An empty optional means no limit on that side: LEQ 5 sets only upper, GEQ 5 only
                // lower, and BOTH sets the two.
                std::optional<pb::Weight> upper, lower;
                if (cmp == static_cast<int>(pb::Comparator::geq)) {
                    lower = bound;
                } else {
                    upper = bound;
                    if (cmp == static_cast<int>(pb::Comparator::both))
                        lower = to_weight(constraint.attr(names->lower).ptr(), "bound");
                }
                py::list target = database_list(db);
                pb::AuxVars vars = read_aux(aux);
                pb::Clauses out;
                pb::IncrementalState state =
                    pb::encode_incremental(terms, upper, lower, cmp == static_cast<int>(pb::Comparator::both),
                                           config, out, vars);
                // Converted before the clauses are added, so a failure here leaves the database,
                // the counter and the constraint unchanged.
                py::tuple saved = state_to_python(state);
                append_clauses(target, out);
                write_aux(aux, vars);
                // Stored last, so the constraint counts as encoded only once its clauses and the
                // new counter are in place.
                constraint.attr(names->state) = saved;
            }, py::arg("constraint"), py::arg("formula"), py::arg("aux_vars"))
            .method("encode_both", [](py::object self, py::object weights, py::object literals, py::object upper,
                                      py::object lower, py::object out_list, py::object first_free) -> py::object {
                // Both are copied up front because the conversions below may run Python code that
                // could resize the caller's lists; the length comparison would then no longer
                // hold.
                py::list ws = list_copy(weights), ls = list_copy(literals);
                if (ws.size() != ls.size())
                    raise(PyExc_ValueError, "weights and literals must have the same length (" +
                                                std::to_string(ws.size()) + " weights, " +
                                                std::to_string(ls.size()) + " literals)");
                std::vector<pb::Term> terms;
                terms.reserve(ls.size());
                for (std::size_t i = 0; i < ls.size(); ++i)
                    terms.push_back({to_literal(ls[i].ptr()), to_weight(ws[i].ptr(), "weight")});
                pb::Weight up = to_weight(upper.ptr(), "bound"), low = to_weight(lower.ptr(), "bound");
                pb::Lit first = to_lit(first_free.ptr(), "first free variable");
                // This call takes a bare number instead of an AuxVarManager, so the check made by
                // that class's __init__ is repeated here.
                if (first < 1) raise(PyExc_ValueError, "first free variable must be positive");
                pb::Config config = read_config(self.attr(names->config));
                pb::AuxVars vars(first);
                pb::Clauses out;
                pb::encode_range(terms, up, low, config, out, vars);
                // The output is the caller's own object: an exact list is extended in one go,
                // anything else needs an append method.
                append_clauses(out_list, out);
                // There is no manager object to update, so the counter's result is returned for
                // the caller to continue from.
                return py::int_(vars.biggest());
            }, py::arg("weights"), py::arg("literals"), py::arg("upper"), py::arg("lower"), py::arg("out"),
               py::arg("first_free"))
            .build();
}
