// quarvex.formulas.cnf: the plain CNF formula.
#include <pybind11/pybind11.h>

#include <map>
#include <vector>

#include "native/classbuilder.h"
#include "native/collector_pause.h"
#include "native/module_init.h"
#include "quarvex/formulas/support/formula_support.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace qf = quarvex::formulas;

namespace {

// The CNF class and its own members, to tell exact use from overrides.
struct CnfClass {
    // Owned reference to the finished class. It is filled at the end of module init, after the
    // methods that read it are defined but before any of them can run on an instance. The other
    // three members are compared with what an instance's type resolves to, and a mismatch means a
    // subclass has its own version that must be called.
    PyObject* type = nullptr;
    PyObject* add_clause = nullptr;
    PyObject* private_add_clause = nullptr;
    PyObject* shuffle_vars = nullptr;
} cnf_class;

PyTypeObject* type_of(py::handle o) { return Py_TYPE(o.ptr()); }

// Last step of adding one clause. While `_add_clause` is not overridden, its effect, an append to
// self.clauses, is done here directly and no Python-level method is called. An override gets the
// finished literal list instead.
void store_clause(py::handle self, py::list literals) {
    const qf::Names& n = qf::names();
    if (qf::resolves_to(type_of(self), n.private_add_clause, cnf_class.private_add_clause)) {
        py::object clauses = self.attr(n.clauses);
        // PyList_Append bypasses any `append` a list subclass may define, so it is used for exact
        // lists only. Other containers are asked through their own method.
        if (PyList_CheckExact(clauses.ptr())) {
            if (PyList_Append(clauses.ptr(), literals.ptr())) throw py::error_already_set();
        } else {
            clauses.attr("append")(literals);
        }
        return;
    }
    self.attr(n.private_add_clause)(literals);
}

// The intake runs before anything is stored, so a clause it rejects by an exception leaves
// self.clauses as it was.
void add_clause(py::handle self, py::handle clause) { store_clause(self, qf::intake_clause(self, clause)); }

// The bulk loops create many acyclic lists (lists of ints): the cyclic
// collector is held back meanwhile.
using quarvex::native::CollectorPause;

// The state the bulk loop may keep between clauses: valid only while no
// interpreter code runs.
struct BulkTarget {
    py::object clauses;      // self.clauses, an exact list
    py::object var_manager;  // an exact VarManager
    long long known_max = 0; // its _max_var
    long long max = 0;       // the counter as raised by the clauses so far

    // Reads the state afresh and tells whether the bulk road may be used. Each method that the
    // bulk road bypasses must still be the known one, the clause container an exact list, and the
    // counter a non-negative exact int within a long long. On false the fields may be half filled
    // and must not be used.
    bool load(py::handle self) {
        const qf::Names& n = qf::names();
        if (!qf::resolves_to(type_of(self), n.get_lit_clause, qf::classes().get_lit_clause) ||
            !qf::resolves_to(type_of(self), n.extend_vars_literals, qf::classes().extend_vars_literals) ||
            !qf::resolves_to(type_of(self), n.set_minimum_vars, qf::classes().set_minimum_vars) ||
            !qf::resolves_to(type_of(self), n.private_add_clause, cnf_class.private_add_clause))
            return false;
        clauses = self.attr(n.clauses);
        var_manager = self.attr(n.var_manager);
        if (!PyList_CheckExact(clauses.ptr()) || !qf::is_exact_var_manager(var_manager)) return false;
        py::object current = var_manager.attr(n.max_var_field);
        if (!PyLong_CheckExact(current.ptr()) || !qf::small_value(current.ptr(), known_max) || known_max < 0)
            return false;
        // Both start equal, so store_max writes nothing until a clause brings a greater variable.
        max = known_max;
        return true;
    }

    // Writes the locally raised counter back to the variable manager. It must run before
    // interpreter code can look at the manager and before the bulk loop is left. A repeated call
    // does nothing, because known_max catches up.
    void store_max() {
        if (max > known_max) {
            qf::var_manager_raise_to(var_manager, max);
            known_max = max;
        }
    }
};

// A clause of plain ints, none 0 and none beyond a long long, as a new list;
// null when the clause needs the general road.
PyObject* plain_clause(PyObject* clause, long long& max) {
    // Exact types only: a subclass could define its own iteration, which reading the items
    // directly would skip.
    if (!PyList_CheckExact(clause) && !PyTuple_CheckExact(clause)) return nullptr;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(clause);
    // An empty clause is left to the general road, which decides what to do with it.
    if (size == 0) return nullptr;
    PyObject** items = PySequence_Fast_ITEMS(clause);
    // Worked on locally, so a clause refused halfway does not raise the counter. With max 5, (3,
    // -7) gives the list [3, -7] and max 7, while (9, 0) returns null at the 0 and max stays 5.
    long long clause_max = max;
    for (Py_ssize_t i = 0; i < size; ++i) {
        long long v;
        PyObject* item = items[i];
        if (PyLong_CheckExact(item)) {
            // The cheap read is tried first, then the fuller one. Only when both decline does the
            // clause go to the general road.
            if (!qf::read_small_exact(item, v) && !qf::small_value(item, v)) return nullptr;
        } else if (!PyBool_Check(item) || !qf::small_value(item, v)) {
            // Apart from exact ints only bools pass. True counts as variable 1, and False is
            // refused below as a 0.
            return nullptr;
        }
        if (v == 0) return nullptr;
        if (v < 0) v = -v;
        if (v > clause_max) clause_max = v;
    }
    PyObject* copy = PyList_New(size);
    // The one null return here that comes with an interpreter error set. The caller tells it from
    // "needs the general road" with PyErr_Occurred.
    if (!copy) return nullptr;
    for (Py_ssize_t i = 0; i < size; ++i) {
        // PyList_SET_ITEM takes over a reference, so each item needs one of its own. The literals
        // are shared with the input, but the list is new, so later changes to the caller's list do
        // not reach the formula.
        Py_INCREF(items[i]);
        PyList_SET_ITEM(copy, i, items[i]);
    }
    max = clause_max;
    return copy;
}

// Adds many clauses, taking the bulk road for plain ones and add_clause for the rest, in input
// order. An error midway keeps the clauses stored before it, and the counter is written back so
// that it covers them.
void add_clauses(py::handle self, py::handle clauses) {
    if (!PyList_CheckExact(clauses.ptr()) && !PyTuple_CheckExact(clauses.ptr())) {
        // Other iterables, such as generators, may run interpreter code at each step, so no state
        // can be kept between their clauses.
        for (py::handle clause : clauses) add_clause(self, clause);
        return;
    }
    CollectorPause pause;
    BulkTarget target;
    bool bulk = target.load(self);
    // Indexing (not a saved item pointer): the general road runs interpreter
    // code, which may change the list being read.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(clauses.ptr()); ++i) {
        if (PyList_CheckExact(clauses.ptr())) qf::prefetch_clause(clauses.ptr(), i);
        // Holds its own reference, since the general road may remove the clause from the list
        // being read.
        py::object clause = qf::borrow(PySequence_Fast_GET_ITEM(clauses.ptr(), i));
        if (bulk) {
            PyObject* literals = plain_clause(clause.ptr(), target.max);
            if (literals) {
                int failed = PyList_Append(target.clauses.ptr(), literals);
                // The append took its own reference, so the one from plain_clause is dropped
                // whether or not it succeeded.
                Py_DECREF(literals);
                if (failed) {
                    target.store_max();
                    throw py::error_already_set();
                }
                continue;
            }
            if (PyErr_Occurred()) {
                target.store_max();
                throw py::error_already_set();
            }
            // The general road reads and raises the manager's counter itself, so it has to see the
            // value gathered so far.
            target.store_max();
        }
        add_clause(self, clause);
        // Interpreter code may have replaced the clause list or the manager, raised the counter or
        // overridden a method, so nothing kept from before is valid. A clause on the general road
        // can thus switch the bulk road off, or back on.
        bulk = target.load(self);
    }
    if (bulk) target.store_max();
}

py::object new_line_streamer(py::handle stream) {
    return qf::borrow(qf::classes().new_line_streamer)(stream);
}

// Builds for example "p cnf 3 2" for 3 variables and 2 clauses. Both counts come from method
// calls, so overrides are honoured, and the interpreter's own formatting copes with ints beyond a
// long long.
py::str problem_line(py::handle self) {
    py::tuple values = py::make_tuple(self.attr("max_var")(), self.attr("num_clauses")());
    return py::reinterpret_steal<py::str>(qf::checked(PyUnicode_Format(py::str("p cnf %d %d").ptr(), values.ptr())));
}

void write_dimacs(py::object self, py::object stream) {
    py::object header = self.attr("_header");
    // Only an exact CNF takes the buffered road below. A subclass instance goes through the line
    // streamer, entry by entry. Both roads write the header comments, then the problem line, then
    // the clauses, and should be kept in step.
    if (reinterpret_cast<PyObject*>(type_of(self)) != cnf_class.type) {
        py::object printer = new_line_streamer(stream);
        py::object print = printer.attr("print");
        for (py::handle entry : header) print("c", entry);
        print(problem_line(self));
        for (py::handle clause : self.attr("clauses")) print(qf::join_literals(clause), "0");
        return;
    }
    qf::TextSink sink(stream);
    sink.write([&] {
        for (py::handle entry : header) {
            sink.begin_line();
            sink.append("c ");
            sink.append_text(entry);
        }
        // Built before its line is begun, so an exception from max_var or num_clauses comes before
        // any part of this line is written.
        py::str problem = problem_line(self);
        sink.begin_line();
        sink.append_text(problem);
        py::object clauses = self.attr("clauses");
        if (PyList_CheckExact(clauses.ptr())) {
            // The size is read again at each step because writing a clause may run interpreter
            // code that shortens the list.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses.ptr()); ++i) {
                qf::prefetch_clause(clauses.ptr(), i);
                // Borrowed: the general road of clause_line holds the clause
                // itself before it runs interpreter code.
                sink.clause_line(PyList_GET_ITEM(clauses.ptr(), i));
            }
        } else {
            for (py::handle clause : clauses) {
                sink.clause_line(clause.ptr());
            }
        }
    });
}

void shuffle(py::object self, py::object vars, py::object clauses, py::object literals, py::object polarity,
             py::object seed) {
    const qf::Names& n = qf::names();
    // `vars` and `clauses` serve both as switches and as explicit mappings: a false value,
    // including an empty list, skips that step.
    bool rename = qf::truthy(vars);
    bool reorder = qf::truthy(clauses);
    // Every mapping is checked before anything changes or is drawn.
    if (rename) qf::check_vars_mapping(self.attr("max_var")(), vars, polarity);
    if (reorder && qf::is_list_or_tuple(clauses)) {
        // Only an explicit list or tuple can be checked against the clause count; a plain True has
        // nothing to check.
        Py_ssize_t m = PyObject_Length(self.attr(n.clauses).ptr());
        if (m < 0) throw py::error_already_set();
        qf::check_clauses_mapping(m, clauses);
    }
    // One generator serves the renaming first and the reordering after it. Swapping the steps or
    // adding a draw would change the result for a given seed.
    py::object rnd = self.attr("_gen_rnd")(seed);
    if (rename) {
        py::object mapping = self.attr("_gen_shuffle_vars")(vars, polarity, rnd);
        if (qf::resolves_to(type_of(self), py::str("_shuffle_vars"), cnf_class.shuffle_vars)) {
            // Without literal shuffling None is passed in place of the generator's shuffle
            // function. The overridden road below gets the generator itself instead.
            py::object shuffle_fn = qf::truthy(literals) ? py::object(rnd.attr(n.shuffle)) : py::none();
            for (py::handle clause : self.attr(n.clauses)) qf::shuffle_vars(clause, mapping, literals, shuffle_fn);
        } else {
            py::object rename_clause = self.attr("_shuffle_vars");
            for (py::handle clause : self.attr(n.clauses)) rename_clause(clause, mapping, literals, rnd);
        }
    }
    if (reorder) self.attr(n.clauses) = self.attr("_shuffle_clauses")(self.attr(n.clauses), clauses, rnd);
}

py::list clauses_by_size(py::object self) {
    // The ordered map makes the result ascend by size: [[1], [2, 3], [4]] gives [(1, 2), (2, 1)].
    std::map<Py_ssize_t, long long> counts;
    for (py::handle clause : self.attr("clauses")) {
        Py_ssize_t size = PyObject_Length(clause.ptr());
        if (size < 0) throw py::error_already_set();
        ++counts[size];
    }
    py::list result;
    for (auto [size, count] : counts) result.append(py::make_tuple(size, count));
    return result;
}

// Occurrences per variable, in memory proportional to the variables that
// occur (not to the variable count).
py::list frequency(py::object self) {
    // Each result entry is (variable, positive count, negative count). With 2 variables, [[1, -2],
    // [2]] gives [(1, 1, 0), (2, 1, 1)]. Variables that never occur are left out.
    py::object count = self.attr("max_var")();
    long long small_count = 0;
    bool count_small = PyLong_CheckExact(count.ptr()) && qf::small_value(count.ptr(), small_count);
    std::map<long long, std::pair<long long, long long>> small;
    py::dict big;  // variables beyond a long long
    py::object zero = py::int_(0), one = py::int_(1);
    for (py::handle clause : self.attr("clauses")) {
        for (py::handle item : clause) {
            // A literal counts by its integer value, whatever int type holds it.
            py::object lit = qf::borrow(item.ptr());
            if (!qf::is_plain_int(lit.ptr())) {
                py::object value = qf::integer_value(lit.ptr());
                if (value) lit = value;
            }
            long long v;
            if (qf::is_plain_int(lit.ptr()) && qf::small_value(lit.ptr(), v)) {
                long long var = v < 0 ? -v : v;
                // The declared count may itself exceed a long long or be another number type. Then
                // the interpreter compares, and "at most" is put together from greater and equal.
                bool within = count_small ? var <= small_count
                                          : qf::greater(count, py::int_(var)) || qf::equal(count, py::int_(var));
                // A literal 0 (only in clauses set directly) is refused like a
                // variable above the count rather than counted for any variable.
                if (var == 0 || !within) qf::raise_bare(PyExc_AssertionError);
                // A variable's first access creates the pair as (0, 0).
                auto& slot = small[var];
                if (v < 0)
                    ++slot.second;
                else
                    ++slot.first;
                continue;
            }
            py::object var = qf::steal(PyNumber_Absolute(lit.ptr()));
            if (qf::equal(var, zero) || qf::greater(var, count)) qf::raise_bare(PyExc_AssertionError);
            // Tuples cannot be changed, so the pair is taken apart and a new one stored for each
            // occurrence.
            py::object slot = big.contains(var) ? py::object(big[var]) : py::object(py::make_tuple(0, 0));
            py::object pos = slot[py::int_(0)], neg = slot[py::int_(1)];
            if (qf::greater(zero, lit))
                neg = qf::steal(PyNumber_Add(neg.ptr(), one.ptr()));
            else
                pos = qf::steal(PyNumber_Add(pos.ptr(), one.ptr()));
            big[var] = py::make_tuple(pos, neg);
        }
    }
    // Integer variables in `big` lie beyond a long long, so listing them after the small ones
    // keeps the whole list ascending.
    py::list result;
    for (auto& [var, counts] : small) result.append(py::make_tuple(var, counts.first, counts.second));
    if (big.size()) {
        py::list keys = py::module_::import("builtins").attr("sorted")(big);
        for (py::handle var : keys) {
            py::tuple counts = big[var];
            result.append(py::make_tuple(var, counts[0], counts[1]));
        }
    }
    return result;
}

py::object num_literals(py::object frequency_list) {
    // Sums with interpreter ints, so the total cannot overflow. [(1, 1, 0), (2, 1, 1)] gives 3,
    // and an empty list gives 0.
    py::object total = py::int_(0);
    for (py::handle item : frequency_list) {
        py::tuple triple = qf::unpack_exactly(item, 3);
        total = qf::steal(PyNumber_InPlaceAdd(total.ptr(), triple[1].ptr()));
        total = qf::steal(PyNumber_InPlaceAdd(total.ptr(), triple[2].ptr()));
    }
    return total;
}

}  // namespace

QUARVEX_MODULE(cnf, m) {
    std::string package = m.attr("__name__").cast<std::string>();
    package = package.substr(0, package.rfind('.'));
    py::module_ clauseset = py::module_::import((package + ".clauseset").c_str());
    qf::register_clauseset(clauseset);
    py::object clause_set = clauseset.attr("ClauseSet");
    m.attr("ClauseSet") = clause_set;
    m.attr("CNFException") = clauseset.attr("CNFException");
    m.attr("NewLineStreamer") = clauseset.attr("NewLineStreamer");
    m.attr("sys") = py::module_::import("sys");
    m.attr("random") = py::module_::import("random");

    // Taken once, at import: a later reassignment of sys.stdout does not change the default stream
    // of `_write_dimacs`.
    py::object default_stream = py::module_::import("sys").attr("stdout");
    py::object cnf = ClassBuilder(m, "CNF", py::make_tuple(clause_set))
        .attr("ftype", py::str("cnf"))
        .method("__init__",
                [](py::object self, py::args args, py::kwargs kwargs) {
                    py::object base = py::module_::import("builtins")
                                          .attr("super")(qf::borrow(cnf_class.type), self)
                                          .attr("__init__");
                    base(*args, **kwargs);
                    // Set after the base constructor, so it replaces any `clauses` the base may
                    // have assigned.
                    self.attr("clauses") = py::list();
                })
        .method("num_clauses", [](py::object self) { return py::len(self.attr("clauses")); })
        .method("satisfied", [](py::object self, py::object model) { return qf::verify(self.attr("clauses"), model); },
                py::arg("model"))
        .method("add_clause", [](py::object self, py::object clause) { add_clause(self, clause); }, py::arg("clause"))
        .method("add_clauses",
                [](py::object self, py::object clauses) {
                    if (qf::resolves_to(type_of(self), qf::names().add_clause, cnf_class.add_clause)) {
                        add_clauses(self, clauses);
                        return;
                    }
                    // A subclass with its own add_clause must see every clause, so the bulk road
                    // is not used for it.
                    py::object add = self.attr(qf::names().add_clause);
                    for (py::handle clause : clauses) add(clause);
                },
                py::arg("clauses"))
        .method("_add_clause", [](py::object self, py::object clause) { self.attr("clauses").attr("append")(clause); },
                py::arg("clause"))
        .method("copy",
                [](py::object self) {
                    py::object deepcopy = py::module_::import("copy").attr("deepcopy");
                    // The copy is a plain CNF even when self is a subclass instance, and it
                    // carries over only the three attributes set below.
                    py::object copied = qf::borrow(cnf_class.type)();
                    copied.attr("clauses") = deepcopy(self.attr("clauses"));
                    copied.attr("_header") = deepcopy(self.attr("_header"));
                    copied.attr("var_manager") = deepcopy(self.attr("var_manager"));
                    return copied;
                })
        .method("_write_dimacs", &write_dimacs, py::arg("stream") = default_stream)
        .method("shuffle", &shuffle, py::arg("vars") = true, py::arg("clauses") = true, py::arg("literals") = true,
                py::arg("polarity") = true, py::arg("seed") = py::none())
        .method("statistics",
                [](py::object self) {
                    py::dict result;
                    result["n_vars"] = self.attr("max_var")();
                    result["n_clauses"] = self.attr("num_clauses")();
                    result["clauses_by_size"] = self.attr("_get_clauses_by_size")();
                    result["frequency"] = self.attr("_get_frequency")();
                    // Reuses the frequency list just computed, so the clauses are not walked again
                    // for the literal total.
                    result["n_lits"] = self.attr("_get_num_literals")(result["frequency"]);
                    return result;
                })
        .method("_get_clauses_by_size", &clauses_by_size)
        .method("_get_frequency", &frequency)
        .method("_get_num_literals", [](py::object self, py::object f) { return num_literals(f); },
                py::arg("frequency"))
        .build();
    m.attr("CNF") = cnf;
    // The class's own dictionary, which holds the members defined above and no inherited ones.
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cnf.ptr())->tp_dict;
    cnf_class.type = cnf.inc_ref().ptr();
    cnf_class.add_clause = PyDict_GetItemString(dict, "add_clause");
    cnf_class.private_add_clause = PyDict_GetItemString(dict, "_add_clause");
    // `_shuffle_vars` is not defined by this class, so it is looked up along the base classes
    // rather than in the dictionary.
    cnf_class.shuffle_vars = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cnf.ptr()), py::str("_shuffle_vars").ptr());
    // The lookups above return borrowed references. Taking own ones keeps the pointers valid for
    // comparison even if someone later replaces these attributes on the class.
    Py_XINCREF(cnf_class.add_clause);
    Py_XINCREF(cnf_class.private_add_clause);
    Py_XINCREF(cnf_class.shuffle_vars);
}
