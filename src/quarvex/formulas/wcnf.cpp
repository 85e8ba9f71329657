// quarvex.formulas.wcnf: the weighted CNF formula (hard and soft clauses).
#include <pybind11/pybind11.h>

#include <climits>
#include <string>
#include <unordered_map>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/formulas/support/formula_support.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace qf = quarvex::formulas;

namespace {

// Handles that the module initialiser at the end fills in once and the functions here read on each
// call. `type` decides whether an object is exactly a WCNF; the three method members are the
// original functions, compared with what an object's class resolves to, so that an override in a
// subclass is called instead of the native code. The pointers own a reference each, which keeps
// the comparisons valid even if the class attributes are later replaced.
struct WcnfClass {
    PyObject* type = nullptr;
    PyObject* exception = nullptr;
    PyObject* add_clause = nullptr;
    PyObject* private_add_clause = nullptr;
    PyObject* shuffle_vars = nullptr;
} wcnf_class;

PyTypeObject* type_of(py::handle o) { return Py_TYPE(o.ptr()); }
// False for an instance of a subclass, even one that overrides nothing. The callers then take the
// route through attribute lookups.
bool is_exact(py::handle self) { return reinterpret_cast<PyObject*>(type_of(self)) == wcnf_class.type; }

// The weight rule: INF_WEIGHT marks a hard clause, a positive weight a soft one.
void store_clause(py::handle self, py::handle literals, py::handle weight) {
    // Read from the WCNF class itself and not from `self`, so a subclass that sets its own
    // INF_WEIGHT does not change which clauses count as hard here.
    py::object hard_weight = qf::borrow(wcnf_class.type).attr("INF_WEIGHT");
    const qf::Names& n = qf::names();
    // This test has to come before the sign test: the marker is set to 0 below, which is not
    // greater than 0 and would end in the exception.
    if (qf::equal(weight, hard_weight)) {
        self.attr(n.hard_clauses).attr("append")(literals);
        return;
    }
    if (qf::greater(weight, py::int_(0))) {
        // A soft clause is kept as a (weight, literals) pair, the shape that the cost, shuffle and
        // output code unpack into exactly two items.
        self.attr(n.soft_clauses).attr("append")(py::make_tuple(weight, literals));
        py::object sum = self.attr(n.sum_soft_weights);
        // Keeps the running sum in step with the soft list: with a sum of 5, a clause of weight 3
        // leaves 8. The result is assigned back because an in-place add on an int yields a new
        // object.
        self.attr(n.sum_soft_weights) = qf::steal(PyNumber_InPlaceAdd(sum.ptr(), weight.ptr()));
        return;
    }
    // Reached by a weight that is neither the marker nor above 0, such as -1. Neither list nor the
    // sum has been touched by then.
    qf::raise_with(wcnf_class.exception, "Unexpected negative weight while adding clauses");
}

// Converts the clause first and then stores it by weight. The intake also raises the variable
// counter, so it must run before the literals reach a list.
void add_clause(py::handle self, py::handle clause, py::handle weight) {
    py::list literals = qf::intake_clause(self, clause);
    // The member is looked up on the type, so a subclass that leaves `_add_clause` alone still
    // gets the direct call, and one that overrides it gets its own method.
    if (qf::resolves_to(type_of(self), qf::names().private_add_clause, wcnf_class.private_add_clause))
        store_clause(self, literals, weight);
    else
        self.attr(qf::names().private_add_clause)(literals, weight);
}

// The text is made by the interpreter's `format`, so a literal of any type shows its own form. The
// later literal comes first: the assignment [3, -3] reports "-3 and 3".
[[noreturn]] void raise_twice(py::handle later, py::handle earlier) {
    py::str message("Found literals {} and {} while getting the cost");
    qf::raise_with(PyExc_ValueError, message.attr("format")(later, earlier).cast<std::string>());
}

[[noreturn]] void raise_zero() { qf::raise_with(PyExc_ValueError, "Unexpected variable 0 in model while getting the cost"); }

// The interpretation: variable to the literal that the assignment gives it,
// sized by the assignment alone.
py::dict ordered_interpretation(py::handle assignment) {
    // For the assignment [1, -2] this becomes {1: 1, 2: -2}: the key is the variable and the value
    // keeps the sign, which is what a clause's literal is compared with.
    py::dict interpretation;
    py::object zero = py::int_(0);
    for (py::handle lit : assignment) {
        // Goes through the number protocol, so integer types other than int work too. A value with
        // no absolute value, such as a string, fails here with the interpreter's own error.
        py::object variable = qf::steal(PyNumber_Absolute(lit.ptr()));
        if (qf::equal(variable, zero)) raise_zero();
        // Any integer type indexes the interpretation by its value.
        if (py::object value = qf::integer_value(variable.ptr())) variable = value;
        // Stops numbers that are not integers: 1.5 has an absolute value but no index value, so it
        // ends here as a TypeError naming `float`.
        if (!PyLong_Check(variable.ptr()))
            qf::raise_with(PyExc_TypeError,
                           std::string("list indices must be integers or slices, not ") + Py_TYPE(variable.ptr())->tp_name);
        // Serves as a range check; the index itself is not used as a position. Since -1 is also
        // the error return, the pending error has to be looked at, and it is cleared so that the
        // message below replaces it.
        Py_ssize_t index = PyLong_AsSsize_t(variable.ptr());
        if (index == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            qf::raise_with(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
        }
        // A repeated variable is refused even when both literals agree, so [3, 3] fails just as
        // [3, -3] does.
        if (interpretation.contains(variable)) raise_twice(lit, interpretation[variable]);
        interpretation[variable] = lit;
    }
    return interpretation;
}

// A clause holds as soon as one literal equals the literal assigned to its variable. An unassigned
// variable satisfies nothing, and an empty clause is false. The interpretation may be a dict, a
// list or tuple, or another object with a `get` method, and each form has its own branch.
bool satisfied_clause(py::handle clause, py::handle interpretation) {
    for (py::handle lit : clause) {
        // Literal -2 looks up variable 2: an entry of -2 satisfies the clause, an entry of 2 does
        // not.
        py::object variable = qf::steal(PyNumber_Absolute(lit.ptr()));
        // Held here: the comparison below may run interpreter code that
        // takes the entry out of the interpretation.
        py::object value = qf::borrow(PyDict_Check(interpretation.ptr())
                                          ? PyDict_GetItemWithError(interpretation.ptr(), variable.ptr())
                                          : nullptr);
        if (PyList_Check(interpretation.ptr()) || PyTuple_Check(interpretation.ptr())) {
            // An interpretation as a sequence indexed by variable - 1 (as a
            // subclass's own _get_ordered_interpretation may build it); a
            // variable beyond it is unassigned.
            Py_ssize_t size = PySequence_Size(interpretation.ptr());
            if (size < 0) throw py::error_already_set();
            // With no exception type given, an oversized variable is clipped to the largest index
            // instead of failing, so it falls beyond `size` and is skipped. A variable that cannot
            // serve as an index becomes -1 and is skipped as well.
            Py_ssize_t index = PyIndex_Check(variable.ptr()) ? PyNumber_AsSsize_t(variable.ptr(), nullptr) : -1;
            if (index == -1 && PyErr_Occurred()) PyErr_Clear();
            // In a sequence of size 3, variable 3 reads position 2, while variables 0 and 4 are
            // passed over.
            if (index < 1 || index > size) continue;
            py::object got = qf::steal(PySequence_GetItem(interpretation.ptr(), index - 1));
            // None in the sequence marks an unassigned variable, so it is not compared with the
            // literal.
            if (!got.is_none() && qf::equal(got, lit)) return true;
            continue;
        }
        if (!PyDict_Check(interpretation.ptr())) {
            py::object got = interpretation.attr("get")(variable);
            if (!got.is_none() && qf::equal(got, lit)) return true;
            continue;
        }
        // A null result means either that the key is absent or that the lookup failed, for example
        // on an unhashable key. The pending error tells the two apart.
        if (!value && PyErr_Occurred()) throw py::error_already_set();
        if (value && qf::equal(value, lit)) return true;
    }
    return false;
}

// Adds up the weights of the soft clauses that the interpretation does not satisfy; hard clauses
// play no part. With soft clauses (2, [1]) and (5, [-1]) and the interpretation {1: 1}, the result
// is 5. With `own_test` false, each clause is put to the object's own `_satisfied_clause`.
py::object cost_full_interpretation(py::handle self, py::handle interpretation, bool own_test) {
    py::object total = py::int_(0);
    py::object test = own_test ? py::object() : py::object(self.attr("_satisfied_clause"));
    for (py::handle entry : self.attr(qf::names().soft_clauses)) {
        py::tuple pair = qf::unpack_exactly(entry, 2);
        // An override may return any object, so its answer is judged by truth value.
        bool satisfied = own_test ? satisfied_clause(pair[1], interpretation) : qf::truthy(test(pair[1], interpretation));
        if (!satisfied) total = qf::steal(PyNumber_InPlaceAdd(total.ptr(), pair[0].ptr()));
    }
    return total;
}

// Native cost for plain integer assignments on the exact class. Returns a
// null object when the assignment holds anything else.
py::object native_cost(py::handle self, py::handle assignment) {
    // A snapshot: the clause tests below may run interpreter code.
    py::object items = qf::private_items(assignment);
    // `items` is an exact tuple, so the unchecked size and item macros may be used, and it keeps
    // the literals alive for as long as `lits` is read.
    Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** lits = PySequence_Fast_ITEMS(items.ptr());
    // The whole assignment is scanned before anything is raised, so a mixed one goes entirely to
    // the general route and gets its errors from there.
    for (Py_ssize_t i = 0; i < size; ++i)
        if (!qf::is_plain_int(lits[i])) return py::object();
    // Maps a variable to its signed value and its position in the assignment. The position leads
    // back to the original object, which the error text and the fallback need: a bool stays a bool
    // there.
    std::unordered_map<long long, std::pair<long long, Py_ssize_t>> interpretation;
    interpretation.reserve(static_cast<std::size_t>(size) * 2 + 1);
    for (Py_ssize_t i = 0; i < size; ++i) {
        long long v;
        if (!qf::small_value(lits[i], v)) qf::raise_with(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
        // The negation cannot overflow, because `small_value` refuses LLONG_MIN.
        long long variable = v < 0 ? -v : v;
        if (variable == 0) raise_zero();
        // `emplace` leaves an existing entry as it is, so on a repeat `where` points at the
        // earlier literal. For [4, -4] the second step finds variable 4 taken at position 0.
        auto [where, fresh] = interpretation.emplace(variable, std::make_pair(v, i));
        if (!fresh) raise_twice(lits[i], lits[where->second.second]);
    }
    py::object total = py::int_(0);
    py::dict fallback;  // built only for clauses the native table cannot answer
    bool fallback_made = false;
    for (py::handle entry : self.attr(qf::names().soft_clauses)) {
        py::tuple pair = qf::unpack_exactly(entry, 2);
        PyObject* clause = pair[1].ptr();
        // Three states: 1 is satisfied, 0 is not, and -1 means the table cannot tell and the
        // general test has to decide.
        int satisfied = -1;
        if (PyList_CheckExact(clause) || PyTuple_CheckExact(clause)) {
            satisfied = 0;
            PyObject** items_of = PySequence_Fast_ITEMS(clause);
            Py_ssize_t count = PySequence_Fast_GET_SIZE(clause);
            for (Py_ssize_t j = 0; j < count && satisfied == 0; ++j) {
                long long lit;
                // A literal of another type hands the clause to the general test, unless an
                // earlier literal has already satisfied it and ended the loop.
                if (!qf::is_plain_int(items_of[j])) {
                    satisfied = -1;
                    break;
                }
                // An int too large for the table cannot match, since each value in the table did
                // fit, so the literal counts as unsatisfied.
                if (!qf::small_value(items_of[j], lit)) continue;
                auto found = interpretation.find(lit < 0 ? -lit : lit);
                // The signed values must agree: with 2 assigned as -2, literal -2 satisfies the
                // clause and literal 2 does not. Literal 0 finds nothing, as variable 0 was
                // refused above.
                if (found != interpretation.end() && found->second.first == lit) satisfied = 1;
            }
        }
        if (satisfied < 0) {
            if (!fallback_made) {
                // Made at most once per call and reused for later clauses. It has the same shape
                // as the result of `ordered_interpretation`.
                for (auto& [variable, entry] : interpretation) fallback[py::int_(variable)] = qf::borrow(lits[entry.second]);
                fallback_made = true;
            }
            satisfied = satisfied_clause(clause, fallback) ? 1 : 0;
        }
        // Weights are added as interpreter objects, so ints of any size and other number types
        // such as floats keep their own arithmetic.
        if (!satisfied) total = qf::steal(PyNumber_InPlaceAdd(total.ptr(), pair[0].ptr()));
    }
    return total;
}

// Gives the weight of the unsatisfied soft clauses or, with `inverse`, that of the satisfied ones.
// With a sum of 7 and 5 unsatisfied, the results are 5 and 2.
py::object cost(py::object self, py::object assignment, py::object inverse) {
    bool inverted = qf::truthy(inverse);
    py::object sum = self.attr(qf::names().sum_soft_weights);
    // Without an assignment no soft clause counts as satisfied, so the cost is the full sum and
    // its inverse is 0.
    if (assignment.is_none() || !qf::truthy(assignment)) return inverted ? py::object(py::int_(0)) : sum;
    py::object unsatisfied;
    if (is_exact(self)) unsatisfied = native_cost(self, assignment);
    // Null here means either a subclass or an assignment with something other than plain ints.
    // Both go through the object's own methods, so overrides of these two steps take effect.
    if (!unsatisfied) {
        py::object interpretation = self.attr("_get_ordered_interpretation")(assignment);
        unsatisfied = self.attr("_cost_full_interpretation")(interpretation);
    }
    if (!inverted) return unsatisfied;
    // Read again because the steps above may have run interpreter code that changed the formula
    // since the first read.
    sum = self.attr(qf::names().sum_soft_weights);
    return qf::steal(PyNumber_Subtract(sum.ptr(), unsatisfied.ptr()));
}

py::object new_line_streamer(py::handle stream) { return qf::borrow(qf::classes().new_line_streamer)(stream); }

void write_dimacs(py::object self, py::object stream) {
    const qf::Names& n = qf::names();
    py::object prefix = py::str("c ");
    py::object header = self.attr(n.header);
    // A subclass writes line by line through the line writer, while the exact class uses the
    // buffered sink below. Both must give the same order: header, problem line, hard clauses, soft
    // clauses.
    if (!is_exact(self)) {
        py::object print = new_line_streamer(stream).attr("print");
        for (py::handle entry : header) print(qf::steal(PyNumber_Add(prefix.ptr(), entry.ptr())));
        py::object top = qf::printable_number(self.attr("top_weight")());
        py::object max_var = qf::printable_number(self.attr("max_var")());
        py::object num_clauses = qf::printable_number(self.attr("num_clauses")());
        // The order is variables, clauses, top weight: 3 variables, 2 clauses and a soft sum of 7
        // give "p wcnf 3 2 8".
        print("p wcnf", max_var, num_clauses, top);
        for (py::handle clause : self.attr(n.hard_clauses)) {
            // Joined before `print` is called, so a literal that has no text form fails before
            // anything of its line is written.
            py::str literals = qf::join_literals(clause);
            print(top, literals, "0");
        }
        for (py::handle entry : self.attr(n.soft_clauses)) {
            py::tuple pair = qf::unpack_exactly(entry, 2);
            py::str literals = qf::join_literals(pair[1]);
            print(qf::printable_number(pair[0]), literals, "0");
        }
        return;
    }
    qf::TextSink sink(stream);
    sink.write([&] {
        for (py::handle entry : header) {
            // The text is put together before the line begins, so an entry that cannot be added to
            // a string leaves no empty comment line behind.
            py::object line = qf::steal(PyNumber_Add(prefix.ptr(), entry.ptr()));
            sink.begin_line();
            sink.append_text(line);
        }
        // All three calls are made before the problem line begins, so a failure in one of them
        // leaves no part of that line in the output.
        py::object top = self.attr("top_weight")();
        py::object max_var = self.attr("max_var")();
        py::object num_clauses = self.attr("num_clauses")();
        sink.begin_line();
        sink.append("p wcnf ");
        sink.append_number(max_var.ptr());
        sink.append(" ");
        sink.append_number(num_clauses.ptr());
        sink.append(" ");
        sink.append_number(top.ptr());
        // An int top weight is put into text once for every hard clause; any
        // other top weight is written by its text form on each line.
        bool int_top = PyLong_CheckExact(top.ptr());
        std::string top_text;
        if (int_top) qf::append_integer(top_text, top.ptr());
        for (py::handle clause : self.attr(n.hard_clauses)) {
            if (int_top)
                sink.clause_line(top_text, clause.ptr());
            else
                sink.clause_line_after(top.ptr(), clause.ptr());
        }
        std::string weight_text;
        for (py::handle entry : self.attr(n.soft_clauses)) {
            py::tuple pair = qf::unpack_exactly(entry, 2);
            PyObject* weight = pair[0].ptr();
            if (PyLong_CheckExact(weight)) {
                // The string is reused from clause to clause, and `append_integer` adds to what is
                // there, so it has to be emptied first.
                weight_text.clear();
                qf::append_integer(weight_text, weight);
                sink.clause_line(weight_text, pair[1].ptr());
            } else {
                sink.clause_line_after(weight, pair[1].ptr());
            }
        }
    });
}

// Checks the given mappings, then renames variables inside the clauses, then reorders the two
// lists. `vars`, `soft` and `hard` each act as a switch and may also carry an explicit mapping.
void shuffle(py::object self, py::object vars, py::object soft, py::object hard, py::object literals,
             py::object polarity, py::object seed) {
    const qf::Names& n = qf::names();
    bool rename = qf::truthy(vars), reorder_soft = qf::truthy(soft), reorder_hard = qf::truthy(hard);
    // Every mapping is checked before anything changes or is drawn.
    if (rename) qf::check_vars_mapping(self.attr("max_var")(), vars, polarity);
    auto check_clauses = [&](bool wanted, py::handle mapping, const py::str& attr) {
        // A plain true value asks for reordering without giving a mapping, so there is nothing to
        // check; a list or tuple is checked against the number of clauses.
        if (!wanted || !qf::is_list_or_tuple(mapping)) return;
        Py_ssize_t m = PyObject_Length(self.attr(attr).ptr());
        if (m < 0) throw py::error_already_set();
        qf::check_clauses_mapping(m, mapping);
    };
    check_clauses(reorder_soft, soft, n.soft_clauses);
    check_clauses(reorder_hard, hard, n.hard_clauses);
    // One generator is passed to all the steps below, so their order is part of the result:
    // swapping two steps that draw from it would give another formula for the same seed.
    py::object rnd = self.attr("_gen_rnd")(seed);
    if (rename) {
        py::object mapping = self.attr("_gen_shuffle_vars")(vars, polarity, rnd);
        // When the class keeps the original `_shuffle_vars`, the native helper is called directly.
        // Otherwise the object's own method is called for each clause and given the generator
        // itself.
        bool own = qf::resolves_to(type_of(self), py::str("_shuffle_vars"), wcnf_class.shuffle_vars);
        // Looked up once for all clauses, and left as None when the literals are to keep their
        // order.
        py::object shuffle_fn = own && qf::truthy(literals) ? py::object(rnd.attr(n.shuffle)) : py::none();
        py::object rename_clause = own ? py::object() : py::object(self.attr("_shuffle_vars"));
        auto apply = [&](py::handle clause) {
            if (own)
                qf::shuffle_vars(clause, mapping, literals, shuffle_fn);
            else
                rename_clause(clause, mapping, literals, rnd);
        };
        // No result is taken back from `apply`, so the clause object itself has to be changed in
        // place; the surrounding (weight, clause) pair stays as it is.
        for (py::handle entry : self.attr(n.soft_clauses)) apply(qf::unpack_exactly(entry, 2)[1]);
        for (py::handle clause : self.attr(n.hard_clauses)) apply(clause);
    }
    // The returned sequence replaces the attribute. The pairs move as a whole, so a weight stays
    // with its clause and the sum needs no update.
    if (reorder_soft) self.attr(n.soft_clauses) = self.attr("_shuffle_clauses")(self.attr(n.soft_clauses), soft, rnd);
    if (reorder_hard) self.attr(n.hard_clauses) = self.attr("_shuffle_clauses")(self.attr(n.hard_clauses), hard, rnd);
}

}  // namespace

QUARVEX_MODULE(wcnf, m) {
    // Cuts the last part off the module's own name, so that `quarvex.formulas.wcnf` looks for
    // `quarvex.formulas.clauseset` beside it, under whatever package name it was loaded.
    std::string package = m.attr("__name__").cast<std::string>();
    package = package.substr(0, package.rfind('.'));
    py::module_ clauseset = py::module_::import((package + ".clauseset").c_str());
    // Has to come before any use of the shared helpers, because the line writer class and the
    // originals used to detect overrides are read from this registry.
    qf::register_clauseset(clauseset);
    py::object clause_set = clauseset.attr("ClauseSet");
    m.attr("ClauseSet") = clause_set;
    m.attr("CNFException") = clauseset.attr("CNFException");
    m.attr("NewLineStreamer") = clauseset.attr("NewLineStreamer");

    py::object exception = ClassBuilder(m, "WCNFException", py::make_tuple(py::handle(PyExc_Exception)))
                               .doc("Invalid WCNF operation.")
                               .build();
    m.attr("WCNFException") = exception;
    // The extra reference is not released, so the exception can still be raised if the module
    // attribute is removed.
    wcnf_class.exception = exception.inc_ref().ptr();

    // This object is both the hard marker and the default weight of `add_clause` and
    // `add_clauses`, so a clause added without a weight is hard.
    py::object hard_weight = py::int_(0);
    // Taken once at import and bound as the default of `_write_dimacs`, so a later change of
    // `sys.stdout` does not alter that default. Passing None selects the output current at the
    // time of writing.
    py::object default_stream = py::module_::import("sys").attr("stdout");
    py::object wcnf = ClassBuilder(m, "WCNF", py::make_tuple(clause_set))
        .attr("INF_WEIGHT", hard_weight)
        .method("__init__",
                [](py::object self, py::args args, py::kwargs kwargs) {
                    // The class is named explicitly because a native function cannot use the form
                    // of `super` without arguments. The lookup follows the object's own class
                    // order, so multiple inheritance works.
                    py::module_::import("builtins")
                        .attr("super")(qf::borrow(wcnf_class.type), self)
                        .attr("__init__")(*args, **kwargs);
                    self.attr("hard_clauses") = py::list();
                    self.attr("soft_clauses") = py::list();
                    self.attr("_sum_soft_weights") = py::int_(0);
                })
        .method("sum_soft_weights", [](py::object self) { return self.attr("_sum_soft_weights"); })
        .method("top_weight",
                [](py::object self) {
                    py::object sum = self.attr("_sum_soft_weights");
                    // One more than all soft weights together, so violating a hard clause
                    // outweighs violating all the soft ones: weights 2 and 5 give 8, and no soft
                    // clause at all gives 1.
                    return qf::steal(PyNumber_Add(sum.ptr(), py::int_(1).ptr()));
                })
        .method("num_clauses",
                [](py::object self) {
                    return py::int_(py::len(self.attr("hard_clauses")) + py::len(self.attr("soft_clauses")));
                })
        .method("feasible",
                [](py::object self, py::object model) { return qf::verify(self.attr("hard_clauses"), model); },
                py::arg("model"))
        .method("add_clause", [](py::object self, py::object clause, py::object weight) { add_clause(self, clause, weight); },
                py::arg("clause"), py::arg("weight") = hard_weight)
        .method("add_clauses",
                [](py::object self, py::object clauses, py::object weight) {
                    // Decided once for the whole batch. An overriding `add_clause` is called for
                    // each clause. In both cases a clause that fails ends the loop, and those
                    // before it stay in the formula.
                    if (qf::resolves_to(type_of(self), qf::names().add_clause, wcnf_class.add_clause)) {
                        for (py::handle clause : clauses) add_clause(self, clause, weight);
                        return;
                    }
                    py::object add = self.attr(qf::names().add_clause);
                    for (py::handle clause : clauses) add(clause, weight);
                },
                py::arg("clauses"), py::arg("weight") = hard_weight)
        .method("_add_clause",
                [](py::object self, py::object literals, py::object weight) { store_clause(self, literals, weight); },
                py::arg("literals"), py::arg("weight"))
        .method("cost", &cost, py::arg("assignment"), py::arg("inverse") = false)
        .method("_get_ordered_interpretation",
                [](py::object self, py::object interpret) { return ordered_interpretation(interpret); },
                py::arg("interpret"))
        .method("_cost_full_interpretation",
                [](py::object self, py::object assignment) {
                    // For a subclass this is false, which sends each clause through its
                    // `_satisfied_clause`.
                    bool own = reinterpret_cast<PyObject*>(type_of(self)) == wcnf_class.type;
                    return cost_full_interpretation(self, assignment, own);
                },
                py::arg("assignment"))
        .method("_satisfied_clause",
                [](py::object self, py::object clause, py::object assignment) {
                    return py::bool_(satisfied_clause(clause, assignment));
                },
                py::arg("clause"), py::arg("assignment"))
        .method("copy",
                [](py::object self) {
                    py::object deepcopy = py::module_::import("copy").attr("deepcopy");
                    // Makes a plain WCNF whatever the class of `self`, then replaces the fields
                    // set by its constructor. The lists, header and variable manager are copied in
                    // depth, so changes to the copy's clauses do not reach the original.
                    py::object copied = qf::borrow(wcnf_class.type)();
                    copied.attr("soft_clauses") = deepcopy(self.attr("soft_clauses"));
                    copied.attr("hard_clauses") = deepcopy(self.attr("hard_clauses"));
                    copied.attr("_header") = deepcopy(self.attr("_header"));
                    copied.attr("_sum_soft_weights") = self.attr("_sum_soft_weights");
                    copied.attr("var_manager") = deepcopy(self.attr("var_manager"));
                    return copied;
                })
        .method("shuffle", &shuffle, py::arg("vars") = true, py::arg("soft_clauses") = true,
                py::arg("hard_clauses") = true, py::arg("literals") = true, py::arg("polarity") = true,
                py::arg("seed") = py::none())
        .method("_write_dimacs", &write_dimacs, py::arg("stream") = default_stream)
        .build();
    m.attr("WCNF") = wcnf;
    // The methods above read this pointer when called, not when defined, so it can be set after
    // the class is built, but it must be set before the first instance is made.
    wcnf_class.type = wcnf.inc_ref().ptr();
    PyObject* dict = reinterpret_cast<PyTypeObject*>(wcnf.ptr())->tp_dict;
    // Read from the class's own dictionary, where these two methods were just defined. The lookup
    // returns a borrowed reference, which is why the counts are raised below.
    wcnf_class.add_clause = PyDict_GetItemString(dict, "add_clause");
    wcnf_class.private_add_clause = PyDict_GetItemString(dict, "_add_clause");
    // `_shuffle_vars` is not defined on this class, so it is searched for along the base classes.
    // This reference is borrowed too.
    wcnf_class.shuffle_vars = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(wcnf.ptr()), py::str("_shuffle_vars").ptr());
    Py_XINCREF(wcnf_class.add_clause);
    Py_XINCREF(wcnf_class.private_add_clause);
    Py_XINCREF(wcnf_class.shuffle_vars);
}
