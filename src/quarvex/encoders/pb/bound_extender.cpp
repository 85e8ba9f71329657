// quarvex.encoders.pb.bound_extender: `FullIncrEncoder` (every bound of one
// constraint precomputed) and `BoundExtender` (an incremental at-most-k
// constraint kept in an object).
//
// Both are ordinary classes with their state in the instance dictionary; the
// methods read that state, and call each other, through the instance, so a
// subclass or an attribute written by a script is honoured. `pblib` and
// `Encoder` are read from this module's globals when a method runs.
#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/encoders/pb/encoding_support.h"

#include <string>

namespace py = pybind11;
using namespace quarvex::encoders;
using quarvex::native::ClassBuilder;

namespace {

// The dictionary that global() searches. The module initialiser takes a reference to it that is
// not given back, so the pointer stays usable in methods that run long after the import.
PyObject* module_dict = nullptr;  // strong, process lifetime
// The integers 1 and 0 are made once at import and then used as borrowed operands by the
// arithmetic and comparisons below.
PyObject* one = nullptr;
PyObject* zero = nullptr;

// PyDict_GetItemString gives a borrowed reference, and null without an error for a missing key, so
// the NameError has to be made here. The caller receives a reference of its own.
py::object global(const char* name) {
    PyObject* found = PyDict_GetItemString(module_dict, name);
    if (!found) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw_pending();
    }
    return borrowed(found);
}

py::object pblib(const char* member) { return global("pblib").attr(member); }

// The answer for a bound without a table entry. The initial clauses already
// hold 0 <= sum <= bound, so "at most k" needs nothing unless k is negative,
// and "at least k" needs nothing unless k is positive; otherwise the answer is
// the empty clause. A value that cannot be compared with 0 gets the plain
// answer of a missing entry: nothing for "at most", the empty clause for
// "at least".
py::object missing_entry(PyObject* new_bound, bool at_most) {
    // at most: [[]] when k < 0; at least: [] when k <= 0, [[]] otherwise.
    int answer = PyObject_RichCompareBool(new_bound, zero, at_most ? Py_LT : Py_LE);
    // One comparison serves both directions: k < 0 for "at most" and k <= 0 for "at least", the
    // second being inverted below. With k = 0 "at most" gets 0 and "at least" gets 1, inverted to
    // 0, so both give []. With k = 1 "at least" gets 0, inverted to 1, which gives [[]].
    if (answer < 0) {
        // A TypeError means that the value has no order relative to 0; other exceptions go on to
        // the caller. The error must be cleared before a normal list is returned, because the
        // interpreter rejects a result that comes with a pending exception.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
        PyErr_Clear();
        // These values are final, since the inversion below belongs to the other branch.
        answer = at_most ? 0 : 1;
    } else if (!at_most) {
        answer = !answer;
    }
    // The list is new on each call, so a caller may change it without affecting a later answer. A
    // list that holds one empty clause cannot be satisfied, while an empty list restricts nothing.
    py::list clauses;
    if (answer) clauses.append(py::list());
    return clauses;
}

// self.<table>[new_bound], or the answer for a missing entry.
py::object table_entry(py::object self, const char* table, py::object new_bound, bool at_most) {
    // get_init_clauses fills the tables for the bounds 0 to `bound`, and a KeyError marks a bound
    // outside them. With bound 3, leq(2) returns the stored list itself, so a caller that edits it
    // edits the table; leq(4) gives [] and geq(4) gives [[]]. An unhashable bound raises
    // TypeError, which is passed on.
    py::object entries = self.attr(table);
    PyObject* found = PyObject_GetItem(entries.ptr(), new_bound.ptr());
    if (found) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_pending();
    PyErr_Clear();
    return missing_entry(new_bound.ptr(), at_most);
}

// One library step on the constraint, into its own clause collector.
py::object library_step(py::object self, const char* step, py::object new_bound) {
    // The collector is new, so the result holds the clauses of this step and none from the initial
    // encoding or another bound. The constraint and the variable manager are the shared ones of
    // the instance: the constraint must have gone through encode_inc_initial, and the manager
    // continues its numbering from the previous step.
    py::object formula = pblib("VectorClauseDatabase")(self.attr("config"));
    self.attr("i_const").attr(step)(new_bound, formula, self.attr("aux_var"));
    return formula.attr("get_clauses")();
}

// sorted(table.items(), key=lambda pair: pair[0])
py::object sorted_pairs(py::object self, const char* table) {
    // The items are copied into a list before sorting, so the table keeps its own order. The
    // clause lists inside the pairs are still the objects held by the table.
    py::object items = py::list(self.attr(table).attr("items")());
    py::object first = py::module_::import("operator").attr("itemgetter")(0);
    // list.sort accepts its key by keyword only, hence the dictionary that is unpacked into the
    // call. Sorting by the first item compares bounds and leaves the clause lists out of it.
    py::dict options;
    options["key"] = first;
    items.attr("sort")(**options);
    return items;
}

// For two lists, Python's + makes a new list and leaves both operands alone. diff depends on that,
// because its operands can be clauses stored in the tables.
py::object concatenate(py::handle left, py::handle right) { return owned(PyNumber_Add(left.ptr(), right.ptr())); }

// An instance is used in a fixed order. __init__ makes the library objects and two empty tables,
// get_init_clauses encodes the constraint and fills the tables, and after that leq and geq answer
// by lookup without further library calls. lt, gt, eq and diff are composed from leq and geq.
py::object build_full_incremental_encoder(py::module_& m) {
    return ClassBuilder(m, "FullIncrEncoder")
        .doc("Full incremental encoder.\n\n"
             "This encoder can be used to enforce bounds to a set of variables.\n"
             "Changes in variables' values are also reflected into out vars.")
        .method(
            "__init__",
            [](py::object self, py::object literals, py::object bound, py::object weights, py::object max_var) {
                // None and an empty sized collection both stand for unit weights.
                bool no_weights = weights.is_none();
                if (!no_weights) {
                    Py_ssize_t size = PyObject_Size(weights.ptr());
                    if (size < 0) {
                        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
                        PyErr_Clear();  // an iterable without a length is not empty by this test
                    }
                    no_weights = size == 0;
                }
                if (no_weights) {
                    // One weight of 1 is made per literal, so [4, -5, 6] gets [1, 1, 1]. This
                    // needs the length of the literals, and an object without one ends here with
                    // the TypeError of PyObject_Size.
                    Py_ssize_t count = PyObject_Size(literals.ptr());
                    if (count < 0) throw_pending();
                    py::list ones;
                    for (Py_ssize_t i = 0; i < count; ++i) ones.append(py::int_(1));
                    weights = std::move(ones);
                }
                // None and 0 both count as not given. Literals [3, -7] then give 7, and the
                // auxiliary variables start at 8.
                if (!truthy(max_var.ptr())) max_var = greatest_absolute(literals.ptr());
                self.attr("max_var") = max_var;

                py::object make_literal = pblib("WeightedLit");
                py::list wls;
                py::object literal_iterator = owned(PyObject_GetIter(literals.ptr()));
                py::object weight_iterator = owned(PyObject_GetIter(weights.ptr()));
                // The two inputs are paired as zip does it, ending with the shorter one.
                // PyIter_Next returns null at the end and also on failure, so the error state has
                // to be asked after the loop.
                for (;;) {
                    PyObject* literal = PyIter_Next(literal_iterator.ptr());
                    if (!literal) break;
                    py::object held_literal = py::reinterpret_steal<py::object>(literal);
                    PyObject* weight = PyIter_Next(weight_iterator.ptr());
                    if (!weight) break;
                    py::object held_weight = py::reinterpret_steal<py::object>(weight);
                    wls.append(make_literal(held_literal, held_weight));
                }
                if (PyErr_Occurred()) throw_pending();

                // BOTH makes the constraint two-sided, with `bound` as the upper limit and 0 as
                // the lower one. That is what allows encode_new_leq and encode_new_geq to work on
                // the same object later.
                self.attr("i_const") = pblib("IncPBConstraint")(wls, pblib("BOTH"), bound, 0);
                py::object config = pblib("PBConfig")();
                config.attr("set_max_clause_per_constraint")(2147483647);
                self.attr("config") = config;
                // With weights of 1 throughout this is a cardinality constraint and gets the
                // cardinality encoder; one weight of 2 is enough to make it pseudo-Boolean. The
                // choice is made before Pb2cnf receives the configuration.
                if (all_equal_one(weights.ptr(), one))
                    config.attr("set_AMK_Encoder")(pblib("AMK_CARD"));
                else
                    config.attr("set_PB_Encoder")(pblib("PB_SORTINGNETWORKS"));
                self.attr("bound") = bound;
                // max_var must cover the variables in use elsewhere in the caller's formula as
                // well, otherwise the auxiliary variables made here would coincide with some of
                // them.
                self.attr("aux_var") = pblib("AuxVarManager")(owned(PyNumber_Add(max_var.ptr(), one)));
                self.attr("Pb2cnf") = pblib("Pb2cnf")(config);
                self.attr("geq_clauses_dict") = py::dict();
                self.attr("leq_clauses_dict") = py::dict();
                self.attr("already_init") = false;
            },
            py::arg("literals"), py::arg("bound") = 1, py::arg("weights") = py::none(),
            py::arg("max_var") = py::none(),
            py::doc("Init method.\n\n"
                    ":param literals: Literals of the constraint. list(int)\n"
                    ":param bound: Bound to be enforced (normally len(literals)). int\n"
                    ":param weights: Weights of literals (default all 1). list(int)\n"
                    ":param max_var: Greatest variable in use (default the greatest absolute literal). int"))
        .method(
            "get_init_clauses",
            [](py::object self) -> py::object {
                // A second run would put the same constraint object through encode_inc_initial
                // again and overwrite both tables.
                if (truthy(py::object(self.attr("already_init")).ptr()))
                    raise(PyExc_RuntimeError, "Cannot call get_init_clauses twice in IncrEncoder class");
                py::object formula = pblib("VectorClauseDatabase")(self.attr("config"));
                py::object aux_var = self.attr("aux_var");
                // This has to precede the loop, because the steps for single bounds extend the
                // encoding that is set up in the constraint object here.
                self.attr("Pb2cnf").attr("encode_inc_initial")(self.attr("i_const"), formula, aux_var);
                // The range includes `bound` itself: 3 fills the entries 0, 1, 2 and 3 of both
                // tables. A negative bound gives an empty range and no entries.
                py::object bounds = py::module_::import("builtins")
                                        .attr("range")(owned(PyNumber_Add(py::object(self.attr("bound")).ptr(), one)));
                // Both steps draw variables from one manager, so swapping them can change the
                // variable numbers in the stored clauses.
                for (py::handle i : bounds) {
                    py::object at_most = self.attr("_extend_inc_leq")(i);
                    py::object leq_table = self.attr("leq_clauses_dict");
                    if (PyObject_SetItem(leq_table.ptr(), i.ptr(), at_most.ptr()) < 0) throw_pending();
                    py::object at_least = self.attr("_extend_inc_geq")(i);
                    py::object geq_table = self.attr("geq_clauses_dict");
                    if (PyObject_SetItem(geq_table.ptr(), i.ptr(), at_least.ptr()) < 0) throw_pending();
                }
                self.attr("already_init") = true;
                // The number is read after the loop because the steps for single bounds take
                // auxiliary variables too. A caller that reserved fewer could reuse a variable
                // that turns up later in the answer of leq or geq.
                py::object greatest = self.attr("aux_var").attr("get_biggest_returned_auxvar")();
                py::object clauses = formula.attr("get_clauses")();
                return py::make_tuple(greatest, clauses);
            },
            py::doc("Get initial clauses.\n\n"
                    "Encodes the constraint and precomputes the clauses of every bound from 0 to `bound`.\n\n"
                    ":return: (greatest variable, initial clauses); the greatest variable also covers\n"
                    "    the auxiliary variables of the precomputed bounds.\n"
                    ":raises RuntimeError: when called twice."))
        .method(
            "leq",
            [](py::object self, py::object new_bound) {
                return table_entry(self, "leq_clauses_dict", new_bound, true);
            },
            py::arg("new_bound"), py::doc("Encode (<= new_bound)\n\n:return: list of clauses."))
        .method(
            "geq",
            [](py::object self, py::object new_bound) {
                return table_entry(self, "geq_clauses_dict", new_bound, false);
            },
            py::arg("new_bound"), py::doc("Encode (=> new_bound)\n\n:return: list of clauses."))
        .method(
            "lt",
            [](py::object self, py::object new_bound) -> py::object {
                // For integers, sum < k is the same as sum <= k - 1. lt(0) therefore asks for
                // leq(-1), which has no entry and gives the empty clause.
                return self.attr("leq")(owned(PyNumber_Subtract(new_bound.ptr(), one)));
            },
            py::arg("new_bound"), py::doc("Encode (< new_bound)\n\n:return: list of clauses."))
        .method(
            "gt",
            [](py::object self, py::object new_bound) -> py::object {
                // sum > k is the same as sum >= k + 1. With bound 3, gt(3) asks for geq(4), which
                // is outside the table and gives [[]].
                return self.attr("geq")(owned(PyNumber_Add(new_bound.ptr(), one)));
            },
            py::arg("new_bound"), py::doc("Encode (> new_bound)\n\n:return: list of clauses."))
        .method(
            "eq",
            [](py::object self, py::object new_bound) -> py::object {
                // The conjunction of both sides is their joined clauses. With bound 3, eq(5) joins
                // [] from leq with [[]] from geq, so it cannot be satisfied.
                py::object at_most = self.attr("leq")(new_bound);
                py::object at_least = self.attr("geq")(new_bound);
                // A new list even when one side is a table entry.
                py::list joined;
                for (py::handle clause : at_most) joined.append(clause);
                for (py::handle clause : at_least) joined.append(clause);
                return joined;
            },
            py::arg("new_bound"), py::doc("Encode (== new_bound)\n\n:return: list of clauses."))
        .method(
            "diff",
            [](py::object self, py::object new_bound) -> py::object {
                // sum != k with k negative holds for every assignment.
                int negative = PyObject_RichCompareBool(new_bound.ptr(), zero, Py_LT);
                // A value that has no order relative to 0 is handled as non-negative, and the
                // arithmetic in gt and lt then accepts or rejects it.
                if (negative < 0) {
                    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
                    PyErr_Clear();
                    negative = 0;
                }
                if (negative) return py::list();
                // sum != k means "above k or below k". When the "above" side is a single clause,
                // the disjunction is formed by adding that clause to the clauses of the "below"
                // side. Several clauses there would need the product of both sets, so that case is
                // refused.
                py::object gt_clauses = self.attr("gt")(new_bound);
                if (py::len(gt_clauses) != 1)
                    raise(PyExc_AssertionError, "Diff not implemented for more than 1 GT clauses");
                py::object above = gt_clauses[py::int_(0)];
                py::list result;
                // For k = 0 the "below" side is [[]]; if the "above" clause is [9], the result is
                // [[9]], which forces a sum over 0. For k equal to `bound` the "above" clause is
                // empty and the "below" clauses keep their content.
                for (py::handle clause : self.attr("lt")(new_bound)) result.append(concatenate(clause, above));
                return result;
            },
            py::arg("new_bound"), py::doc("Encode (!= new_bound)\n\n:return: list of clauses."))
        .method(
            "leq_out_vars", [](py::object self) { return sorted_pairs(self, "leq_clauses_dict"); },
            py::doc("Return all out vars/clauses related with leq encoding.\n"
                    "Lower level function.\n\n"
                    ":return: list of (bound, clauses) pairs, ascending by bound."))
        .method(
            "geq_out_vars", [](py::object self) { return sorted_pairs(self, "geq_clauses_dict"); },
            py::doc("Return all out vars/clauses related with geq encoding.\n"
                    "Lower level function.\n\n"
                    ":return: list of (bound, clauses) pairs, ascending by bound."))
        .method(
            "_extend_inc_leq",
            [](py::object self, py::object new_bound) { return library_step(self, "encode_new_leq", new_bound); },
            py::arg("new_bound"),
            py::doc("Private low level function to encode leq. Used internally, DO NOT USE DIRECTLY!"))
        .method(
            "_extend_inc_geq",
            [](py::object self, py::object new_bound) { return library_step(self, "encode_new_geq", new_bound); },
            py::arg("new_bound"),
            py::doc("Private low level function to encode geq. Used internally, DO NOT USE DIRECTLY!"))
        .build();
}

// The instance keeps the arguments and the context, while Encoder does the encoding. The calls go
// in the order __init__, get_init_clauses, extend; init combines the first two.
py::object build_bound_extender(py::module_& m) {
    return ClassBuilder(m, "BoundExtender")
        .doc("An incremental at-most-k constraint whose bound can be tightened step by step.")
        .method(
            "__init__",
            [](py::object self, py::object literals, py::object bound, py::object weights, py::object max_var,
               py::object encoding) {
                self.attr("literals") = literals;
                self.attr("bound") = bound;
                self.attr("weights") = weights;
                self.attr("max_var") = max_var;
                self.attr("encoding") = encoding;
                // get_init_clauses replaces this None. Until then extend would pass None to
                // Encoder, which refuses it as not being an incremental context.
                self.attr("_context") = py::none();
            },
            py::arg("literals"), py::arg("bound"), py::arg("weights") = py::none(), py::arg("max_var") = py::none(),
            py::arg("encoding") = "best",
            py::doc("Keeps the constraint; nothing is encoded until get_init_clauses."))
        .method(
            "get_init_clauses",
            [](py::object self) -> py::object {
                py::dict arguments;
                // The attribute names double as the parameter names of init_inc_at_most_k, so they
                // have to be renamed together. The values are read now, so an attribute changed
                // after construction is the one encoded.
                for (const char* name : {"literals", "bound", "weights", "max_var", "encoding"})
                    arguments[name] = self.attr(name);
                py::object result = global("Encoder").attr("init_inc_at_most_k")(**arguments);
                auto [greatest, clauses, context] = unpack<3>(result.ptr());
                // The context stays in the instance and the caller gets the other two values.
                // Another call encodes from the start and replaces the context, so later
                // extensions then belong to the newer encoding.
                self.attr("_context") = context;
                return py::make_tuple(greatest, clauses);
            },
            py::doc("First encoding of the constraint: (greatest variable, clauses).\n\n"
                    "Keeps the incremental context for later extensions."))
        .static_method(
            "init",
            [](py::object literals, py::object bound, py::object weights, py::object max_var,
               py::object encoding) -> py::object {
                py::dict arguments;
                arguments["literals"] = literals;
                arguments["bound"] = bound;
                arguments["weights"] = weights;
                arguments["max_var"] = max_var;
                arguments["encoding"] = encoding;
                // The class is found by name in the module, and a static method receives no class
                // argument, so a call through a subclass also makes a BoundExtender.
                py::object extender = global("BoundExtender")(**arguments);
                py::object result = extender.attr("get_init_clauses")();
                auto [greatest, clauses] = unpack<2>(result.ptr());
                return py::make_tuple(extender, greatest, clauses);
            },
            py::arg("literals"), py::arg("bound"), py::arg("weights") = py::none(), py::arg("max_var") = py::none(),
            py::arg("encoding") = "best",
            py::doc("Makes a BoundExtender and encodes it: (extender, greatest variable, clauses)."))
        .method(
            "extend",
            [](py::object self, py::object new_bound) -> py::object {
                py::dict keywords;
                // Encoder spells this parameter without the underscore, so the keyword differs
                // from the name used here.
                keywords["newbound"] = new_bound;
                return global("Encoder").attr("extend_inc_at_most_k")(self.attr("_context"), **keywords);
            },
            py::arg("new_bound"),
            py::doc("Clauses that tighten the constraint to at most `new_bound`: (greatest variable, clauses)."))
        .static_method(
            "pb_encodings", []() -> py::object { return global("Encoder").attr("get_incremental_pb_encodings")(); },
            py::doc("Names of the incremental pseudo-Boolean encodings."))
        .static_method(
            "get_amo_encodings",
            []() -> py::object { return global("Encoder").attr("get_incremental_amo_encodings")(); },
            py::doc("Names of the incremental at-most-one encodings."))
        .static_method(
            "card_encodings",
            []() -> py::object { return global("Encoder").attr("get_incremental_amk_encodings")(); },
            py::doc("Names of the incremental at-most-k encodings."))
        .build();
}

}  // namespace

QUARVEX_MODULE(bound_extender, m) {
    one = owned(PyLong_FromLong(1)).release().ptr();
    zero = owned(PyLong_FromLong(0)).release().ptr();
    std::string full_name = m.attr("__name__").cast<std::string>();
    size_t dot = full_name.rfind('.');
    // The package is the part before the last dot, and the sibling module `encoder` is imported
    // from it. A name without a dot has no package, which is reported with the interpreter's
    // wording for a failed relative import.
    if (dot == std::string::npos) raise(PyExc_ImportError, "attempted relative import with no known parent package");
    const std::string package = full_name.substr(0, dot);

    m.attr("pblib") = import_from("pypblib", "pblib");
    m.attr("Encoder") = import_from(package + ".encoder", "Encoder");

    // The names that global() looks up, `pblib`, `Encoder` and `BoundExtender`, are bound in this
    // dictionary by the surrounding lines.
    module_dict = py::object(m.attr("__dict__")).inc_ref().ptr();
    m.attr("FullIncrEncoder") = build_full_incremental_encoder(m);
    m.attr("BoundExtender") = build_bound_extender(m);
}
