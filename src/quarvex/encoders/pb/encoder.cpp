// quarvex.encoders.pb.encoder: the namespace class `Encoder` (one-shot and
// incremental cardinality and pseudo-Boolean encodings) and the context class
// `PBIncrementalContext`.
//
// Every operation of `Encoder` is a raw METH_FASTCALL static method: the
// modelling code calls `at_most_k` once per comparison, so argument binding
// is done here by hand instead of through the pybind11 dispatcher.
//
// `Encoder` behaves as if it were written as a class in a script:
//   - the tables are looked up through the class at every call, so replacing
//     a table, or one entry of it, takes effect at once;
//   - an operation that calls another one (at_most_k -> _at_K ->
//     _check_card_encoding_type -> ...) calls it directly in C++ only while the
//     class still holds the original static method under that name; when a
//     script has replaced it, the replacement is called instead;
//   - the names bound in this module (pblib, ITotalizer) are read from the
//     module at every call, and the library's classes through `pblib`.
#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/encoders/pb/encoding_support.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace quarvex::encoders;
using quarvex::native::ClassBuilder;

namespace {

// ---------------------------------------------------------------------------
// Names and constants, interned at module initialisation.

struct Names {
    // tables
    PyObject* cardenc;
    PyObject* pbenc;
    // Kept apart from pbenc because fewer names are offered for incremental use: "bdd" is a key of
    // pbenc but not of this table.
    PyObject* inc_pbenc;
    PyObject* amoenc;
    PyObject* amkenc;
    PyObject* pbcomp;
    // Maps a comparator symbol to a method of CardEnc. It has no key for "<>", since a range is
    // made from two calls, one for ">" and one for "<".
    PyObject* card_at_k_method;
    // Maps an operation symbol to the words used in an error message. It has no key for ">",
    // because check_card_encoding_type does not refuse that comparator for its bound.
    PyObject* error_not_supported;
    // module globals
    PyObject* pblib;
    PyObject* ITotalizer;
    // pblib members
    PyObject* WeightedLit;
    PyObject* PBConstraint;
    PyObject* IncPBConstraint;
    PyObject* AuxVarManager;
    PyObject* PBConfig;
    PyObject* VectorClauseDatabase;
    PyObject* Pb2cnf;
    PyObject* LEQ;
    PyObject* set_max_clause_per_constraint;
    PyObject* set_PB_Encoder;
    PyObject* set_AMO_Encoder;
    PyObject* set_AMK_Encoder;
    PyObject* encode;
    PyObject* encode_inc_initial;
    PyObject* encode_both;
    PyObject* encode_new_leq;
    PyObject* get_biggest_returned_auxvar;
    PyObject* get_clauses;
    // context and result fields
    PyObject* nv;
    PyObject* clauses;
    PyObject* cnf;
    PyObject* rhs;
    PyObject* ubound;
    PyObject* config;
    PyObject* incr_constraint;
    PyObject* aux_var;
    PyObject* append;
    // values
    PyObject* at_most;       // "<"
    PyObject* at_least;      // ">"
    PyObject* exactly;       // "="
    PyObject* range;         // "<>"
    PyObject* best;
    PyObject* totalizer;
    PyObject* pairwise;
    PyObject* bitwise;
    PyObject* ladder;
    PyObject* PB;
    PyObject* AMO;
    PyObject* AMK;
    PyObject* zero;
    PyObject* one;
    PyObject* clause_limit;  // 2147483647
    // The order must match the order in which card_call passes its values.
    PyObject* card_keywords; // ("lits", "bound", "top_id", "encoding")
};

// Filled by intern_names when the module is initialised. No field is released afterwards, so the
// operations use them as borrowed pointers.
Names names;
// Lookups of tables and operations start from this class, so an override in a subclass of Encoder
// takes no part in them.
PyObject* encoder_class = nullptr;   // strong, process lifetime
PyObject* context_class = nullptr;   // strong, process lifetime
PyObject* module_dict = nullptr;     // strong, process lifetime

// A table of `Encoder`, read through the class now.
py::object table(PyObject* name) {
    // _PyType_Lookup gives a borrowed reference and skips the attribute protocol. That is enough
    // for a plain dictionary, which is no descriptor. A value with tp_descr_get, or a missing
    // name, goes through getattr, which applies the descriptor or raises the AttributeError.
    PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(encoder_class), name);
    if (found && !Py_TYPE(found)->tp_descr_get) return borrowed(found);
    return getattr(encoder_class, name);
}

// A name bound in this module, read now.
py::object global(PyObject* name) {
    // Null can mean a missing key or a failed lookup. The NameError is made for the first case,
    // and an error that is already pending is passed on unchanged.
    PyObject* found = PyDict_GetItemWithError(module_dict, name);
    if (found) return borrowed(found);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw_pending();
}

py::object pblib_member(PyObject* name) { return getattr(global(names.pblib).ptr(), name); }

py::object pair(PyObject* first, PyObject* second) { return owned(PyTuple_Pack(2, first, second)); }

// ---------------------------------------------------------------------------
// The operations. Each takes its arguments in parameter order (all bound,
// defaults filled in) and returns a new reference or throws.

using Impl = py::object (*)(PyObject* const* args);

// The values index operations[] and choose the entry<Index> function of an operation, so this
// order and the order of the rows in that table must stay the same. A new operation goes at the
// same position in both, before OP_COUNT.
enum Op {
    PB_ENCODINGS,
    CARD_ENCODINGS,
    GET_MAX_VAR,
    CHECK_LITERALS,
    CHECK_WEIGHTS,
    CHECK_PB_ENCODING,
    CHECK_CARD_ENCODING,
    AT_MOST_ONE,
    AT_LEAST_ONE,
    EXACTLY_ONE,
    AT_MOST_K,
    AT_LEAST_K,
    EXACTLY_K,
    RANGE_K1_K2,
    AT_K,
    CHECK_CARD_ENCODING_TYPE,
    ENCODE_PB,
    GET_INCREMENTAL_PB_ENCODINGS,
    GET_INCREMENTAL_AMO_ENCODINGS,
    GET_INCREMENTAL_AMK_ENCODINGS,
    INIT_INC_AT_MOST_K,
    EXTEND_INC_AT_MOST_K,
    INIT_INC_TOTALIZER,
    EXTEND_INC_TOTALIZER_AT_MOST_K,
    SETUP_INC_CONFIG,
    CHECK_INC_PB_ENCODING,
    CHECK_INC_AMO_ENCODING,
    CHECK_INC_AMK_ENCODING,
    OP_COUNT
};

// A default value of a parameter, made at module initialisation.
enum class Default { none, required, best, one };

struct Parameter {
    const char* name;
    Default fallback;
};

// The first four fields come from the table and the rest from the module initialiser. An instance
// must stay at its address after that, since the interpreter is given a pointer to def, and
// def.ml_doc points into full_doc.
struct Operation {
    const char* name;
    std::vector<Parameter> parameters;
    Impl impl;
    const char* doc;
    // Filled at module initialisation.
    std::vector<PyObject*> keys;
    // Runs parallel to parameters and keys, one slot for each parameter.
    std::vector<PyObject*> defaults;  // nullptr for a required parameter
    size_t required = 0;
    std::string full_doc;
    PyMethodDef def{};
    PyObject* installed = nullptr;   // the static method the class was built with
    PyObject* key = nullptr;
};

extern Operation operations[OP_COUNT];

// Calls another operation through the class: directly when the class still
// holds the original, otherwise whatever a script has put there.
py::object invoke(Op id, std::initializer_list<PyObject*> args) {
    // args must hold one value for each parameter, in parameter order. The direct path does not
    // pass through bind_arguments, so an omitted value would not be replaced by its default. A
    // replacement receives the same values by position.
    Operation& op = operations[id];
    PyObject* current = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(encoder_class), op.key);
    if (current && current == op.installed) return op.impl(args.begin());
    py::object replacement = getattr(encoder_class, op.key);
    return call(replacement.ptr(), args);
}

py::object keys_of(PyObject* table_name) {
    // Iterating a mapping yields its keys, so this is a new list in table order. with_totalizer
    // relies on it being new when it appends a name.
    py::object mapping = table(table_name);
    return owned(PySequence_List(mapping.ptr()));
}

bool contains(PyObject* container, PyObject* item) {
    // On a dictionary this is a key lookup, so an unhashable encoding raises TypeError here
    // instead of being reported as an unknown name.
    int answer = PySequence_Contains(container, item);
    if (answer < 0) throw_pending();
    return answer != 0;
}

// --- listing and checks -----------------------------------------------------

py::object pb_encodings(PyObject* const*) { return keys_of(names.pbenc); }

py::object card_encodings(PyObject* const*) { return keys_of(names.cardenc); }

py::object get_max_var(PyObject* const* a) { return greatest_absolute(a[0]); }

py::object check_literals(PyObject* const* a) {
    PyObject* literals = a[0];
    // The truth test refuses None and an empty list with the same message.
    if (!truthy(literals)) raise(PyExc_AssertionError, "No literals are provided.");
    py::object iterator = owned(PyObject_GetIter(literals));
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        // The exact check leaves out subclasses of int, so True is refused as a literal. The item
        // is released before the test of the result because raise leaves the loop by throwing.
        bool is_int = PyLong_CheckExact(item);
        Py_DECREF(item);
        if (!is_int) raise(PyExc_Exception, "Literals must be an integers list.");
    }
    // The loop also ends when the iterator itself fails, and that exception must not be taken for
    // the end of the list.
    if (PyErr_Occurred()) throw_pending();
    return py::none();
}

py::object check_weights(PyObject* const* a) {
    PyObject* weights = a[0];
    PyObject* literals = a[1];
    if (!truthy(weights)) raise(PyExc_AssertionError, "No weights are provided.");
    py::object iterator = owned(PyObject_GetIter(weights));
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        // Exact ints and floats pass; True does not, being of a subclass of int.
        bool is_number = PyLong_CheckExact(item) || PyFloat_CheckExact(item);
        Py_DECREF(item);
        if (!is_number) raise(PyExc_Exception, "Weights must be an integers list.");
    }
    if (PyErr_Occurred()) throw_pending();
    // weighted_literals stops at the shorter of its two inputs, so without this comparison three
    // literals with two weights would lose the third literal without a message.
    Py_ssize_t weight_count = PyObject_Size(weights);
    if (weight_count < 0) throw_pending();
    Py_ssize_t literal_count = PyObject_Size(literals);
    if (literal_count < 0) throw_pending();
    if (weight_count != literal_count)
        raise(PyExc_Exception, "Same nunber of weights and literals must be provided.");
    return py::none();
}

py::object check_pb_encoding(PyObject* const* a) {
    if (!contains(table(names.pbenc).ptr(), a[0]))
        refuse_name(a[0], " pseudo-boolean encoding available for at most one.");
    return py::none();
}

py::object check_card_encoding(PyObject* const* a) {
    if (!contains(table(names.cardenc).ptr(), a[0])) refuse_name(a[0], " encoding available for at most one.");
    return py::none();
}

// --- one-shot encodings -----------------------------------------------------

// (literals, weights, max_var, encoding) with comparator and bound 1.
template <PyObject* Names::*comparator>
py::object one_of(PyObject* const* a) {
    // _at_K takes the bound between the weights and max_var, and here it is fixed at 1.
    // at_most_one([1, 2]) becomes _at_K("<", [1, 2], None, 1, None, "best").
    return invoke(AT_K, {names.*comparator, a[0], a[1], names.one, a[2], a[3]});
}

// (literals, bound, weights, max_var, encoding).
template <PyObject* Names::*comparator>
py::object k_of(PyObject* const* a) {
    // Bound and weights change places, because the public operations take the bound second and
    // _at_K takes it after the weights. at_most_k([1, 2, 3], 2) becomes _at_K("<", [1, 2, 3],
    // None, 2, None, "best").
    return invoke(AT_K, {names.*comparator, a[0], a[2], a[1], a[3], a[4]});
}

py::object default_max_var(PyObject* literals, PyObject* max_var) {
    // None and 0 are both falsy and lead to the greatest absolute literal, so [1, -4, 2] gives 4.
    // A given value is not compared with the literals; the caller has to make sure that it covers
    // the variables in use, since auxiliary variables are numbered from the next one.
    if (truthy(max_var)) return borrowed(max_var);
    return invoke(GET_MAX_VAR, {literals});
}

// One call of CardEnc.atmost/atleast/equals taken from card_at_k_method.
py::object card_call(PyObject* comparator, PyObject* literals, PyObject* bound, PyObject* top_id,
                     PyObject* encoding) {
    // Both lookups raise KeyError for an unknown key; the callers have the encoding name checked
    // beforehand. With the tables as built, "best" and "seqcounter" reach CardEnc as the same
    // EncType value.
    py::object method = getitem(table(names.card_at_k_method).ptr(), comparator);
    py::object kind = getitem(table(names.cardenc).ptr(), encoding);
    return call(method.ptr(), {literals, bound, top_id, kind.ptr()}, names.card_keywords);
}

py::object at_k(PyObject* const* a) {
    PyObject* comparator = a[0];
    PyObject* literals = a[1];
    PyObject* weights = a[2];
    PyObject* bound = a[3];
    PyObject* encoding = a[5];
    py::object max_var = default_max_var(literals, a[4]);
    // The weights choose the route, and the route chooses the table in which the encoding name
    // must exist. "bdd" is a key of pbenc but not of cardenc, so it is accepted for weights [2, 3]
    // and refused for an unweighted constraint.
    if (unweighted(weights, names.one)) {
        // The comparator is passed a second time as the operation, which is the key for the words
        // of the error message.
        invoke(CHECK_CARD_ENCODING_TYPE, {encoding, comparator, bound, comparator});
        py::object result = card_call(comparator, literals, bound, max_var.ptr(), encoding);
        // The two attributes are taken out of the result so that this route returns the same kind
        // of pair as _encode_pb.
        py::object nv = getattr(result.ptr(), names.nv);
        py::object clauses = getattr(result.ptr(), names.clauses);
        return pair(nv.ptr(), clauses.ptr());
    }
    invoke(CHECK_PB_ENCODING, {encoding});
    return invoke(ENCODE_PB, {comparator, literals, weights, bound, max_var.ptr(), encoding});
}

py::object check_card_encoding_type(PyObject* const* a) {
    PyObject* encoding = a[0];
    PyObject* comparator = a[1];
    PyObject* bound = a[2];
    PyObject* operation = a[3];
    // An unknown name is refused first, so the test below deals with names that are in cardenc.
    invoke(CHECK_CARD_ENCODING, {encoding});
    // pairwise, bitwise and ladder are accepted for a bound of 1 or for the comparator ">". With
    // "pairwise", "<" and bound 2 the whole condition holds and the message reads "pairwise
    // encoding not supported for AMK."; with bound 1 the first part fails and nothing is raised.
    if (compare(bound, names.one, Py_NE) && compare(comparator, names.at_least, Py_NE) &&
        (compare(encoding, names.pairwise, Py_EQ) || compare(encoding, names.bitwise, Py_EQ) ||
         compare(encoding, names.ladder, Py_EQ))) {
        // The operation can differ from the comparator: range_k1_k2 passes "<" as the comparator
        // and "<>" as the operation, so the message speaks of a range.
        py::object refused = getitem(table(names.error_not_supported).ptr(), operation);
        py::object name_text = format_text(encoding);
        py::object use_text = format_text(refused.ptr());
        py::object message =
            owned(PyUnicode_FromFormat("%U encoding not supported for %U.", name_text.ptr(), use_text.ptr()));
        raise(PyExc_Exception, message.ptr());
    }
    return py::none();
}

// [pblib.WeightedLit(l, w) for l, w in zip(literals, weights)]
py::object weighted_literals(PyObject* literals, PyObject* weights) {
    // The result is as long as the shorter input. The callers make the lengths equal beforehand,
    // through _check_weights or by making one unit weight per literal.
    py::object make = pblib_member(names.WeightedLit);
    py::list result;
    py::object literal_iterator = owned(PyObject_GetIter(literals));
    py::object weight_iterator = owned(PyObject_GetIter(weights));
    for (;;) {
        PyObject* literal_item = PyIter_Next(literal_iterator.ptr());
        if (!literal_item) break;
        py::object literal = py::reinterpret_steal<py::object>(literal_item);
        PyObject* weight_item = PyIter_Next(weight_iterator.ptr());
        if (!weight_item) break;
        py::object weight = py::reinterpret_steal<py::object>(weight_item);
        py::object made = call(make.ptr(), {literal.ptr(), weight.ptr()});
        if (PyList_Append(result.ptr(), made.ptr()) < 0) throw_pending();
    }
    // Either iterator may have ended the loop by failing, in which case the list built so far is
    // dropped and the exception goes on.
    if (PyErr_Occurred()) throw_pending();
    return result;
}

py::object plus_one(PyObject* value) { return owned(PyNumber_Add(value, names.one)); }

// A one-shot PBConfig: the clause limit unless "best", then the PB encoder.
py::object one_shot_config(PyObject* encoding) {
    // For "best" the clause limit is left as the library sets it; for a named encoding it is
    // raised to clause_limit. A name that is not in pbenc ends in a KeyError at the lookup below,
    // but at_k and range_k1_k2 refuse it earlier with a clearer message.
    py::object config = call(pblib_member(names.PBConfig).ptr(), {});
    if (compare(encoding, names.best, Py_NE))
        call_method(config.ptr(), names.set_max_clause_per_constraint, {names.clause_limit});
    py::object selector = getitem(table(names.pbenc).ptr(), encoding);
    call_method(config.ptr(), names.set_PB_Encoder, {selector.ptr()});
    return config;
}

py::object encode_pb(PyObject* const* a) {
    PyObject* comparator = a[0];
    PyObject* literals = a[1];
    PyObject* weights = a[2];
    PyObject* bound = a[3];
    PyObject* max_var = a[4];
    PyObject* encoding = a[5];
    // Both checks come before the library objects are made, so unsuitable input is reported with
    // the messages of this module. The literals go first because the weights are measured against
    // them.
    invoke(CHECK_LITERALS, {literals});
    invoke(CHECK_WEIGHTS, {weights, literals});
    py::object wls = weighted_literals(literals, weights);
    py::object comparison = getitem(table(names.pbcomp).ptr(), comparator);
    py::object constraint = call(pblib_member(names.PBConstraint).ptr(), {wls.ptr(), comparison.ptr(), bound});
    // The manager hands out variables from this number on: with max_var 5 the first auxiliary
    // variable is 6.
    py::object first_free = plus_one(max_var);
    py::object manager = call(pblib_member(names.AuxVarManager).ptr(), {first_free.ptr()});
    py::object config = one_shot_config(encoding);
    // The database and the encoder are made from the same configuration object, after its settings
    // are complete.
    py::object database = call(pblib_member(names.VectorClauseDatabase).ptr(), {config.ptr()});
    py::object encoder = call(pblib_member(names.Pb2cnf).ptr(), {config.ptr()});
    // encode writes the clauses into the database and takes variables from the manager, so the two
    // results can be read only after it.
    call_method(encoder.ptr(), names.encode, {constraint.ptr(), database.ptr(), manager.ptr()});
    py::object greatest = call_method(manager.ptr(), names.get_biggest_returned_auxvar);
    py::object clauses = call_method(database.ptr(), names.get_clauses);
    return pair(greatest.ptr(), clauses.ptr());
}

// (literals, leqbound, geqbound, weights, max_var, encoding)
py::object range_k1_k2(PyObject* const* a) {
    PyObject* literals = a[0];
    PyObject* leqbound = a[1];
    PyObject* geqbound = a[2];
    PyObject* weights = a[3];
    PyObject* encoding = a[5];
    py::object max_var = default_max_var(literals, a[4]);
    if (unweighted(weights, names.one)) {
        // The lower side needs no check of its own, because the comparator ">" is accepted with
        // whatever name cardenc contains. The bound that decides is therefore leqbound.
        invoke(CHECK_CARD_ENCODING_TYPE, {encoding, names.at_most, leqbound, names.range});
        // The lower half is encoded first and its greatest variable becomes the top_id of the
        // upper half, which keeps their auxiliary variables apart. If the literals go up to 5 and
        // the lower half ends at 9, the upper half numbers its own from 10. Passing max_var to
        // both would give the same variable two meanings.
        py::object lower = card_call(names.at_least, literals, geqbound, max_var.ptr(), encoding);
        py::object lower_nv = getattr(lower.ptr(), names.nv);
        py::object upper = card_call(names.at_most, literals, leqbound, lower_nv.ptr(), encoding);
        // The greater of the two numbers is returned, so the result covers the lower half even if
        // the upper half reports a smaller one.
        py::object upper_nv = getattr(upper.ptr(), names.nv);
        // max(a, b) keeps the first of two equal values.
        py::object greatest = compare(upper_nv.ptr(), lower_nv.ptr(), Py_GT) ? upper_nv : lower_nv;
        py::object lower_clauses = getattr(lower.ptr(), names.clauses);
        py::object upper_clauses = getattr(upper.ptr(), names.clauses);
        py::object clauses = owned(PyNumber_Add(lower_clauses.ptr(), upper_clauses.ptr()));
        return pair(greatest.ptr(), clauses.ptr());
    }
    // The weighted route encodes both limits in one library call. encode_both takes the weights
    // before the literals and the upper limit before the lower one, and it gets the plain values
    // instead of WeightedLit objects. The list passed in is returned as the clauses, and the value
    // of the call as the greatest variable.
    invoke(CHECK_PB_ENCODING, {encoding});
    py::object config = one_shot_config(encoding);
    py::object encoder = call(pblib_member(names.Pb2cnf).ptr(), {config.ptr()});
    py::list clauses;
    py::object first_free = plus_one(max_var.ptr());
    py::object greatest = call_method(encoder.ptr(), names.encode_both,
                                      {weights, literals, leqbound, geqbound, clauses.ptr(), first_free.ptr()});
    return pair(greatest.ptr(), clauses.ptr());
}

// --- incremental encodings --------------------------------------------------

py::object with_totalizer(PyObject* table_name) {
    // "totalizer" is not a key of these tables because pblib does not encode it:
    // init_inc_at_most_k sends that name to ITotalizer. It is added here so that the listing shows
    // what a caller may ask for. The append changes the copied list and not the table.
    py::object keys = keys_of(table_name);
    if (PyList_Append(keys.ptr(), names.totalizer) < 0) throw_pending();
    return keys;
}

py::object get_incremental_pb_encodings(PyObject* const*) { return keys_of(names.inc_pbenc); }

py::object get_incremental_amo_encodings(PyObject* const*) { return with_totalizer(names.amoenc); }

py::object get_incremental_amk_encodings(PyObject* const*) { return with_totalizer(names.amkenc); }

py::object check_inc_pb_encoding(PyObject* const* a) {
    if (!contains(table(names.inc_pbenc).ptr(), a[0]))
        refuse_name(a[0], " pseudo-boolean incremental encoding available.");
    return py::none();
}

py::object check_inc_amo_encoding(PyObject* const* a) {
    if (!contains(table(names.amoenc).ptr(), a[0])) refuse_name(a[0], " AMO incremental encoding available.");
    return py::none();
}

py::object check_inc_amk_encoding(PyObject* const* a) {
    if (!contains(table(names.amkenc).ptr(), a[0])) refuse_name(a[0], " AMK incremental encoding available.");
    return py::none();
}

py::object append_clause(PyObject* clauses, PyObject* clause) {
    // An exact list is appended to directly. Other types, subclasses of list included, go through
    // their own append method, so an override there still works.
    if (PyList_CheckExact(clauses)) {
        if (PyList_Append(clauses, clause) < 0) throw_pending();
    } else {
        call_method(clauses, names.append, {clause});
    }
    return py::none();
}

// [item], a new list.
py::object list_of(PyObject* item) {
    PyObject* made = PyList_New(1);
    if (!made) throw_pending();
    // PyList_SET_ITEM takes over a reference, so the count is raised first and the caller keeps
    // its own.
    Py_INCREF(item);
    PyList_SET_ITEM(made, 0, item);
    return py::reinterpret_steal<py::object>(made);
}

// [[-rhs[bound]]]'s inner clause.
py::object bound_unit(PyObject* totalizer, PyObject* bound) {
    // The output rhs[k] is true when more than k literals are true, so its negation as a unit
    // clause means at most k. If rhs[2] is variable 17, bound 2 gives [-17]. The bound must be at
    // least 0 and below the length of rhs, since a negative index would count from the end; both
    // callers test this first.
    py::object outputs = getattr(totalizer, names.rhs);
    py::object output = getitem(outputs.ptr(), bound);
    py::object literal = owned(PyNumber_Negative(output.ptr()));
    return list_of(literal.ptr());
}

// The length becomes a Python integer so that it can be compared with a bound under Python's
// rules, without a limit on the size of the bound.
py::object size_of(PyObject* sized) {
    Py_ssize_t size = PyObject_Size(sized);
    if (size < 0) throw_pending();
    return owned(PyLong_FromSsize_t(size));
}

py::object init_inc_totalizer(PyObject* const* a) {
    PyObject* literals = a[0];
    PyObject* bound = a[1];
    PyObject* max_var = a[2];
    // The bound given here is the ceiling for later extensions, which read it back from the
    // totalizer as ubound.
    py::object totalizer = call(global(names.ITotalizer).ptr(), {literals, bound, max_var});
    py::object cnf = getattr(totalizer.ptr(), names.cnf);
    py::object greatest = getattr(cnf.ptr(), names.nv);
    py::object clauses = getattr(cnf.ptr(), names.clauses);
    // With 4 literals, bound -1 adds the empty clause, bound 2 adds the unit clause for at most 2,
    // and bound 4 adds nothing, because 4 literals cannot exceed it. The negative case must be
    // tested first, since -1 is also less than the number of literals.
    if (compare(bound, names.zero, Py_LT)) {
        // A negative bound cannot be met: say so with the empty clause.
        py::list empty;
        append_clause(clauses.ptr(), empty.ptr());
    } else if (compare(bound, size_of(literals).ptr(), Py_LT)) {
        append_clause(clauses.ptr(), bound_unit(totalizer.ptr(), bound).ptr());
    }
    // The totalizer itself takes the third place, where the pblib route returns a
    // PBIncrementalContext. extend_inc_at_most_k tells the two apart by type.
    return owned(PyTuple_Pack(3, greatest.ptr(), clauses.ptr(), totalizer.ptr()));
}

py::object extend_inc_totalizer_at_most_k(PyObject* const* a) {
    PyObject* context = a[0];
    PyObject* newbound = a[1];
    py::object cnf = getattr(context, names.cnf);
    py::object greatest = getattr(cnf.ptr(), names.nv);
    py::object upper = getattr(context, names.ubound);
    // The new bound must lie strictly below ubound. With ubound 5 the values 0 to 4 pass, and 5 is
    // refused with a message that names 4 as the last supported one.
    if (compare(newbound, names.zero, Py_LT) || compare(newbound, upper.ptr(), Py_GE)) {
        py::object last = owned(PyNumber_Subtract(upper.ptr(), names.one));
        py::object bound_text = format_text(newbound);
        py::object last_text = format_text(last.ptr());
        py::object message = owned(PyUnicode_FromFormat(
            "Wrong bound: '%U'. Supported bounds are within '0' and '%U'.", bound_text.ptr(), last_text.ptr()));
        raise(PyExc_ValueError, message.ptr());
    }
    // A bound of at least the number of literals restricts nothing (the
    // totalizer has no output for it).
    py::object outputs = getattr(context, names.rhs);
    if (compare(newbound, size_of(outputs.ptr()).ptr(), Py_GE)) {
        py::list none_needed;
        return pair(greatest.ptr(), none_needed.ptr());
    }
    // Tightening needs no new variable, so one unit clause is returned together with the unchanged
    // greatest variable. The clause is handed to the caller and not added to the formula of the
    // context.
    py::object unit = bound_unit(context, newbound);
    py::object clauses = list_of(unit.ptr());
    return pair(greatest.ptr(), clauses.ptr());
}

py::object setup_inc_config(PyObject* const* a) {
    PyObject* encoding = a[0];
    PyObject* clause_type = a[1];
    py::object config = call(pblib_member(names.PBConfig).ptr(), {});
    if (compare(encoding, names.best, Py_NE))
        call_method(config.ptr(), names.set_max_clause_per_constraint, {names.clause_limit});
    // The constraint kind picks the table and the setter together, because pblib keeps a separate
    // encoder setting for each kind. The same name can mean different things: "bdd" is AMO_BDD in
    // amoenc and AMK_BDD in amkenc. A kind other than these three leaves the encoder setting
    // alone.
    if (compare(clause_type, names.PB, Py_EQ)) {
        py::object selector = getitem(table(names.inc_pbenc).ptr(), encoding);
        call_method(config.ptr(), names.set_PB_Encoder, {selector.ptr()});
    } else if (compare(clause_type, names.AMO, Py_EQ)) {
        py::object selector = getitem(table(names.amoenc).ptr(), encoding);
        call_method(config.ptr(), names.set_AMO_Encoder, {selector.ptr()});
    } else if (compare(clause_type, names.AMK, Py_EQ)) {
        py::object selector = getitem(table(names.amkenc).ptr(), encoding);
        call_method(config.ptr(), names.set_AMK_Encoder, {selector.ptr()});
    }
    return config;
}

// (literals, bound, weights, max_var, encoding)
py::object init_inc_at_most_k(PyObject* const* a) {
    PyObject* literals = a[0];
    PyObject* bound = a[1];
    py::object weights = borrowed(a[2]);
    PyObject* encoding = a[4];
    py::object max_var = default_max_var(literals, a[3]);
    invoke(CHECK_LITERALS, {literals});
    // This name is handled before the incremental tables are consulted, because none of them
    // contains it.
    if (compare(encoding, names.totalizer, Py_EQ)) {
        // The totalizer counts true literals and takes no weights, so weights other than the
        // unweighted case are refused here.
        if (!unweighted(weights.ptr(), names.one))
            raise(PyExc_Exception, "Incremental Totalizer not supported for pseudo boolean encodings.");
        return invoke(INIT_INC_TOTALIZER, {literals, bound, max_var.ptr()});
    }
    PyObject* clause_type = names.PB;
    // The kind follows from weights and bound: unweighted with bound 1 is AMO, unweighted with
    // another bound is AMK, and weighted is PB. The name is checked against the table of that
    // kind, so "nested" is accepted for bound 1 and refused for bound 2.
    if (unweighted(weights.ptr(), names.one)) {
        Py_ssize_t count = PyObject_Size(literals);
        if (count < 0) throw_pending();
        // pblib takes weighted literals here in the unweighted case too, so the unit weights are
        // written out. The list starts with empty slots that the loop fills; the reference count
        // of 1 is raised for each slot because PyList_SET_ITEM takes a reference over.
        py::list ones(count);
        for (Py_ssize_t i = 0; i < count; ++i) {
            Py_INCREF(names.one);
            PyList_SET_ITEM(ones.ptr(), i, names.one);
        }
        weights = std::move(ones);
        if (compare(bound, names.one, Py_EQ)) {
            clause_type = names.AMO;
            invoke(CHECK_INC_AMO_ENCODING, {encoding});
        } else {
            clause_type = names.AMK;
            invoke(CHECK_INC_AMK_ENCODING, {encoding});
        }
    } else {
        invoke(CHECK_WEIGHTS, {weights.ptr(), literals});
        invoke(CHECK_INC_PB_ENCODING, {encoding});
    }
    py::object config = invoke(SETUP_INC_CONFIG, {encoding, clause_type});
    py::object wls = weighted_literals(literals, weights.ptr());
    py::object leq = pblib_member(names.LEQ);
    py::object constraint = call(pblib_member(names.IncPBConstraint).ptr(), {wls.ptr(), leq.ptr(), bound});
    py::object first_free = plus_one(max_var.ptr());
    py::object manager = call(pblib_member(names.AuxVarManager).ptr(), {first_free.ptr()});
    py::object encoder = call(pblib_member(names.Pb2cnf).ptr(), {config.ptr()});
    py::object database = call(pblib_member(names.VectorClauseDatabase).ptr(), {config.ptr()});
    // From here on the constraint carries the state that encode_new_leq extends, and the manager
    // knows which variables are taken. The context must therefore keep these two objects; new ones
    // made from the same arguments would not continue this encoding.
    call_method(encoder.ptr(), names.encode_inc_initial, {constraint.ptr(), database.ptr(), manager.ptr()});
    // The values go by position, in the parameter order of PBIncrementalContext.__init__.
    py::object context = call(context_class, {constraint.ptr(), manager.ptr(), config.ptr(), bound});
    py::object greatest = call_method(manager.ptr(), names.get_biggest_returned_auxvar);
    py::object clauses = call_method(database.ptr(), names.get_clauses);
    return owned(PyTuple_Pack(3, greatest.ptr(), clauses.ptr(), context.ptr()));
}

// PyObject_IsInstance returns -1 when the test itself raises, for example when a script has bound
// ITotalizer to something that is not a class. That exception is passed on instead of being read
// as true.
bool is_instance(PyObject* object, PyObject* kind) {
    int answer = PyObject_IsInstance(object, kind);
    if (answer < 0) throw_pending();
    return answer != 0;
}

// (context, newbound)
py::object extend_inc_at_most_k(PyObject* const* a) {
    PyObject* context = a[0];
    PyObject* newbound = a[1];
    // ITotalizer is read from the module at this moment.
    if (is_instance(context, global(names.ITotalizer).ptr()))
        return invoke(EXTEND_INC_TOTALIZER_AT_MOST_K, {context, newbound});
    // context_class is the class recorded at initialisation, so binding another object to
    // PBIncrementalContext in the module does not change which contexts are accepted.
    if (is_instance(context, context_class)) {
        py::object config = getattr(context, names.config);
        // The new database collects the clauses of this step alone, which the caller adds to those
        // received before. The manager is the one from the first encoding, so new auxiliary
        // variables do not repeat earlier numbers.
        py::object database = call(pblib_member(names.VectorClauseDatabase).ptr(), {config.ptr()});
        py::object constraint = getattr(context, names.incr_constraint);
        py::object manager = getattr(context, names.aux_var);
        call_method(constraint.ptr(), names.encode_new_leq, {newbound, database.ptr(), manager.ptr()});
        py::object greatest = call_method(manager.ptr(), names.get_biggest_returned_auxvar);
        py::object clauses = call_method(database.ptr(), names.get_clauses);
        return pair(greatest.ptr(), clauses.ptr());
    }
    // For a context of None the message reads "None is not an incremental context."
    py::object text = owned(PyObject_Str(context));
    py::object message = owned(PyUnicode_FromFormat("%U is not an incremental context.", text.ptr()));
    raise(PyExc_Exception, message.ptr());
}

// ---------------------------------------------------------------------------
// The operation table, in class order.

constexpr Default R = Default::required;
constexpr Default N = Default::none;

// The parameter order of a row is the order in which its implementation indexes its arguments:
// _at_K lists encoding sixth, and at_k reads it as a[5]. Moving a parameter means changing those
// indices and the invoke calls that build the same list.
Operation operations[OP_COUNT] = {
    {"pb_encodings", {}, pb_encodings, "Names of the one-shot pseudo-Boolean encodings."},
    {"card_encodings", {}, card_encodings, "Names of the cardinality encodings."},
    {"get_max_var", {{"literals", R}}, get_max_var, "Greatest absolute value among the literals."},
    {"_check_literals", {{"literals", R}}, check_literals, "Refuses a missing or non-integer literal list."},
    {"_check_weights", {{"weights", R}, {"literals", R}}, check_weights,
     "Refuses a missing or non-numeric weight list, or one of another length than the literals."},
    {"_check_pb_encoding", {{"encoding", R}}, check_pb_encoding, "Refuses an unknown pseudo-Boolean encoding name."},
    {"_check_card_encoding", {{"encoding", R}}, check_card_encoding, "Refuses an unknown cardinality encoding name."},
    {"at_most_one", {{"literals", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     one_of<&Names::at_most>, "At most one of the literals is true (weighted: the sum is at most 1)."},
    {"at_least_one", {{"literals", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     one_of<&Names::at_least>, "At least one of the literals is true (weighted: the sum is at least 1)."},
    {"exactly_one", {{"literals", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     one_of<&Names::exactly>, "Exactly one of the literals is true (weighted: the sum is 1)."},
    {"at_most_k", {{"literals", R}, {"bound", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     k_of<&Names::at_most>, "At most `bound` of the literals are true (weighted: the sum is at most `bound`)."},
    {"at_least_k", {{"literals", R}, {"bound", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     k_of<&Names::at_least>, "At least `bound` of the literals are true (weighted: the sum is at least `bound`)."},
    {"exactly_k", {{"literals", R}, {"bound", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     k_of<&Names::exactly>, "Exactly `bound` of the literals are true (weighted: the sum is `bound`)."},
    {"range_k1_k2",
     {{"literals", R}, {"leqbound", R}, {"geqbound", R}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     range_k1_k2, "The count (weighted: the sum) of true literals lies between `geqbound` and `leqbound`."},
    {"_at_K",
     {{"comparator", R}, {"literals", R}, {"weights", R}, {"bound", R}, {"max_var", R}, {"encoding", R}},
     at_k, "Encodes one comparison through the cardinality or the pseudo-Boolean component."},
    {"_check_card_encoding_type", {{"encoding", R}, {"comparator", R}, {"bound", R}, {"operation", R}},
     check_card_encoding_type, "Refuses a cardinality encoding that cannot express the constraint."},
    {"_encode_pb",
     {{"comparator", R}, {"literals", R}, {"weights", R}, {"bound", R}, {"max_var", R}, {"encoding", R}},
     encode_pb, "Encodes one weighted comparison with the pseudo-Boolean component."},
    {"get_incremental_pb_encodings", {}, get_incremental_pb_encodings,
     "Names of the incremental pseudo-Boolean encodings."},
    {"get_incremental_amo_encodings", {}, get_incremental_amo_encodings,
     "Names of the incremental at-most-one encodings."},
    {"get_incremental_amk_encodings", {}, get_incremental_amk_encodings,
     "Names of the incremental at-most-k encodings."},
    {"init_inc_at_most_k",
     {{"literals", R}, {"bound", Default::one}, {"weights", N}, {"max_var", N}, {"encoding", Default::best}},
     init_inc_at_most_k,
     "First encoding of an incremental at-most-k constraint: (greatest variable, clauses, context)."},
    {"extend_inc_at_most_k", {{"context", R}, {"newbound", R}}, extend_inc_at_most_k,
     "Clauses that tighten an incremental constraint to at most `newbound`: (greatest variable, clauses)."},
    {"_init_inc_totalizer", {{"literals", R}, {"bound", R}, {"max_var", R}}, init_inc_totalizer,
     "First encoding through the incremental totalizer."},
    {"_extend_inc_totalizer_at_most_k", {{"context", R}, {"newbound", R}}, extend_inc_totalizer_at_most_k,
     "Tightens an incremental totalizer to at most `newbound`."},
    {"_setup_inc_config", {{"encoding", R}, {"cl_type", R}}, setup_inc_config,
     "Library configuration of an incremental encoding."},
    {"_check_inc_pb_encoding", {{"encoding", R}}, check_inc_pb_encoding,
     "Refuses an unknown incremental pseudo-Boolean encoding name."},
    {"_check_inc_amo_encoding", {{"encoding", R}}, check_inc_amo_encoding,
     "Refuses an unknown incremental at-most-one encoding name."},
    {"_check_inc_amk_encoding", {{"encoding", R}}, check_inc_amk_encoding,
     "Refuses an unknown incremental at-most-k encoding name."},
};

// ---------------------------------------------------------------------------
// Argument binding for the raw entry points, with the interpreter's messages.

bool bind_arguments(const Operation& op, PyObject* const* args, size_t nargsf, PyObject* kwnames, PyObject** out) {
    // out receives one borrowed pointer per parameter. They remain valid during the call, because
    // the caller holds the arguments and the operation table holds the defaults. On failure the
    // function returns false with a Python exception set.
    const size_t count = op.parameters.size();
    // The count of a vectorcall can carry a flag bit, which PyVectorcall_NARGS removes.
    const Py_ssize_t positional = PyVectorcall_NARGS(nargsf);
    if (static_cast<size_t>(positional) > count) {
        // The wording depends on whether there are optional parameters. Two arguments for
        // _check_literals give "takes 1 positional argument but 2 were given", while six for
        // at_most_k give "takes from 2 to 5 positional arguments but 6 were given".
        if (op.required == count)
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", op.name, count,
                         count == 1 ? "" : "s", positional, positional == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given",
                         op.name, op.required, count, positional, positional == 1 ? "was" : "were");
        return false;
    }
    // Null marks a parameter without a value so far. The keyword loop uses it to notice
    // duplicates, and the last loop uses it to find where a default is needed.
    for (size_t i = 0; i < count; ++i) out[i] = i < static_cast<size_t>(positional) ? args[i] : nullptr;
    if (kwnames) {
        const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            size_t slot = count;
            // Keyword names written in a call are normally interned, as the keys are, so comparing
            // pointers usually finds the slot. The comparison of text below serves names built at
            // run time.
            for (size_t i = 0; i < count; ++i)
                if (op.keys[i] == keyword) { slot = i; break; }
            if (slot == count) {
                for (size_t i = 0; i < count; ++i)
                    if (PyUnicode_Compare(op.keys[i], keyword) == 0) { slot = i; break; }
            }
            if (slot == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", op.name, keyword);
                return false;
            }
            // at_most_k(x, literals=y) ends here: the positional value already fills slot 0 when
            // the keyword points to it.
            if (out[slot]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", op.name,
                             op.parameters[slot].name);
                return false;
            }
            // Keyword values follow the positional ones in args, in the order of kwnames. For
            // at_most_k(x, bound=2, encoding="pairwise") positional is 1, so args[1] goes to slot
            // 1 and args[2] to slot 4, and slots 2 and 3 get None in the loop below.
            out[slot] = args[positional + k];
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (out[i]) continue;
        // A null default marks a required parameter. A default of None is the object Py_None, so
        // the two cases stay distinct.
        if (!op.defaults[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", op.name,
                         op.parameters[i].name, i + 1);
            return false;
        }
        out[i] = op.defaults[i];
    }
    return true;
}

// The C function gets no information about which operation was called, so the index is part of the
// template and each operation has a function of its own.
template <int Index>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    const Operation& op = operations[Index];
    // The array must be at least as long as the longest parameter list in the table, which has six
    // entries. bind_arguments writes one slot per parameter without knowing the size of the array.
    PyObject* bound[8];
    if (!bind_arguments(op, args, static_cast<size_t>(nargsf), kwnames, bound)) return nullptr;
    // An implementation reports failure by throwing, while the interpreter expects null with an
    // exception set, so the call goes through guarded.
    return guarded([&] { return op.impl(bound); });
}

// Expands to entry<0>, entry<1> and so on up to OP_COUNT - 1, so that element i belongs to
// operations[i].
template <int... Index>
constexpr std::array<_PyCFunctionFastWithKeywords, sizeof...(Index)> entries(std::integer_sequence<int, Index...>) {
    return {entry<Index>...};
}

const auto entry_points = entries(std::make_integer_sequence<int, OP_COUNT>());

// Has to run after intern_names, which makes names.best and names.one. Null is reserved for a
// required parameter.
PyObject* default_value(Default fallback) {
    switch (fallback) {
        case Default::required: return nullptr;
        case Default::none: return Py_None;
        case Default::best: return names.best;
        case Default::one: return names.one;
    }
    return nullptr;
}

// "name(a, b=None, c='best')\n--\n\n" followed by the help text, so that
// inspect.signature can read the parameters.
std::string signature_doc(const Operation& op) {
    // For at_most_k this starts with "at_most_k(literals, bound, weights=None, max_var=None,
    // encoding='best')". The defaults are written as Python literals, and they must agree with the
    // objects from default_value, which are the ones used in a call.
    std::string text = std::string(op.name) + "(";
    for (size_t i = 0; i < op.parameters.size(); ++i) {
        if (i) text += ", ";
        text += op.parameters[i].name;
        switch (op.parameters[i].fallback) {
            case Default::required: break;
            case Default::none: text += "=None"; break;
            case Default::best: text += "='best'"; break;
            case Default::one: text += "=1"; break;
        }
    }
    return text + ")\n--\n\n" + op.doc;
}

void intern_names() {
// The field name itself becomes the text, so renaming a field in Names also changes the Python
// attribute or value that is looked up.
#define QUARVEX_NAME(field) names.field = intern(#field)
    QUARVEX_NAME(cardenc);
    QUARVEX_NAME(pbenc);
    QUARVEX_NAME(inc_pbenc);
    QUARVEX_NAME(amoenc);
    QUARVEX_NAME(amkenc);
    QUARVEX_NAME(pbcomp);
    QUARVEX_NAME(card_at_k_method);
    QUARVEX_NAME(error_not_supported);
    QUARVEX_NAME(pblib);
    QUARVEX_NAME(ITotalizer);
    QUARVEX_NAME(WeightedLit);
    QUARVEX_NAME(PBConstraint);
    QUARVEX_NAME(IncPBConstraint);
    QUARVEX_NAME(AuxVarManager);
    QUARVEX_NAME(PBConfig);
    QUARVEX_NAME(VectorClauseDatabase);
    QUARVEX_NAME(Pb2cnf);
    QUARVEX_NAME(LEQ);
    QUARVEX_NAME(set_max_clause_per_constraint);
    QUARVEX_NAME(set_PB_Encoder);
    QUARVEX_NAME(set_AMO_Encoder);
    QUARVEX_NAME(set_AMK_Encoder);
    QUARVEX_NAME(encode);
    QUARVEX_NAME(encode_inc_initial);
    QUARVEX_NAME(encode_both);
    QUARVEX_NAME(encode_new_leq);
    QUARVEX_NAME(get_biggest_returned_auxvar);
    QUARVEX_NAME(get_clauses);
    QUARVEX_NAME(nv);
    QUARVEX_NAME(clauses);
    QUARVEX_NAME(cnf);
    QUARVEX_NAME(rhs);
    QUARVEX_NAME(ubound);
    QUARVEX_NAME(config);
    QUARVEX_NAME(incr_constraint);
    QUARVEX_NAME(aux_var);
    QUARVEX_NAME(append);
    QUARVEX_NAME(best);
    QUARVEX_NAME(totalizer);
    QUARVEX_NAME(pairwise);
    QUARVEX_NAME(bitwise);
    QUARVEX_NAME(ladder);
    QUARVEX_NAME(PB);
    QUARVEX_NAME(AMO);
    QUARVEX_NAME(AMK);
#undef QUARVEX_NAME
    // These four symbols cannot be field names, so their text is given by hand. They must equal
    // the keys used in pbcomp, card_at_k_method and error_not_supported.
    names.at_most = intern("<");
    names.at_least = intern(">");
    names.exactly = intern("=");
    names.range = intern("<>");
    names.zero = owned(PyLong_FromLong(0)).release().ptr();
    names.one = owned(PyLong_FromLong(1)).release().ptr();
    names.clause_limit = owned(PyLong_FromLong(2147483647L)).release().ptr();
    names.card_keywords = owned(Py_BuildValue("(ssss)", "lits", "bound", "top_id", "encoding")).release().ptr();
    // The tuple is passed as the keyword names of a call, and a callee that compares such names by
    // pointer finds interned ones at once.
    for (Py_ssize_t i = 0; i < 4; ++i) PyUnicode_InternInPlace(&PyTuple_GET_ITEM(names.card_keywords, i));
}

// The package this module belongs to, for its relative imports.
std::string parent_package(py::module_& m) {
    std::string full_name = m.attr("__name__").cast<std::string>();
    // quarvex.encoders.pb.encoder gives quarvex.encoders.pb, and extern.card is imported from
    // there.
    size_t dot = full_name.rfind('.');
    if (dot == std::string::npos) raise(PyExc_ImportError, "attempted relative import with no known parent package");
    return full_name.substr(0, dot);
}

// Each table is a dictionary of its own and keeps the order in which its entries are written,
// which is also the order of the names in the listings.
py::dict make_table(std::initializer_list<std::pair<const char*, py::object>> entries) {
    py::dict made;
    for (const auto& [key, value] : entries) made[py::str(key)] = value;
    return made;
}

}  // namespace

QUARVEX_MODULE(encoder, m) {
    // This comes first because default_value and the operations use the interned names.
    intern_names();
    const std::string package = parent_package(m);

    py::object pblib = import_from("pypblib", "pblib");
    m.attr("pblib") = pblib;
    m.attr("CNF") = import_from("quarvex.formulas", "CNF");
    const std::string card = package + ".extern.card";
    py::object EncType = import_from(card, "EncType");
    py::object CardEnc = import_from(card, "CardEnc");
    py::object ITotalizer = import_from(card, "ITotalizer");
    m.attr("EncType") = EncType;
    m.attr("CardEnc") = CardEnc;
    m.attr("ITotalizer") = ITotalizer;

    auto kind = [&](const char* name) { return py::object(EncType.attr(name)); };
    auto selector = [&](const char* name) { return py::object(pblib.attr(name)); };
    auto text = [](const char* value) { return py::object(py::str(value)); };

    ClassBuilder builder(m, "Encoder");
    builder.doc("Cardinality and pseudo-Boolean encodings, one-shot and incremental.\n\n"
                "A namespace of static operations and the tables that map encoding names and comparator\n"
                "symbols to the encoding components; it is never instantiated.");
    // "best" is an alias here: it selects the same kind as "seqcounter". The other keys are
    // spelled like the EncType members they select.
    builder.attr("cardenc", make_table({{"best", kind("seqcounter")},
                                        {"pairwise", kind("pairwise")},
                                        {"seqcounter", kind("seqcounter")},
                                        {"sortnetwrk", kind("sortnetwrk")},
                                        {"cardnetwrk", kind("cardnetwrk")},
                                        {"bitwise", kind("bitwise")},
                                        {"ladder", kind("ladder")},
                                        {"totalizer", kind("totalizer")},
                                        {"mtotalizer", kind("mtotalizer")},
                                        {"kmtotalizer", kind("kmtotalizer")}}));
    // The selectors are pblib constants and not EncType members, so a name that is in both tables,
    // such as "seqcounter", leads to a different component for a weighted constraint.
    builder.attr("pbenc", make_table({{"best", selector("PB_BEST")},
                                      {"bdd", selector("PB_BDD")},
                                      {"seqcounter", selector("PB_SWC")},
                                      {"sortnetwork", selector("PB_SORTINGNETWORKS")},
                                      {"adder", selector("PB_ADDER")},
                                      {"binarymerge", selector("PB_BINARY_MERGE")}}));
    builder.attr("inc_pbenc", make_table({{"best", selector("PB_BEST")},
                                          {"seqcounter", selector("PB_SWC")},
                                          {"adder", selector("PB_ADDER")}}));
    builder.attr("amoenc", make_table({{"best", selector("AMO_BEST")},
                                       {"nested", selector("AMO_NESTED")},
                                       {"bdd", selector("AMO_BDD")},
                                       {"bimander", selector("AMO_BIMANDER")},
                                       {"commander", selector("AMO_COMMANDER")},
                                       {"kproduct", selector("AMO_KPRODUCT")},
                                       {"binary", selector("AMO_BINARY")},
                                       {"pairwise", selector("AMO_PAIRWISE")}}));
    builder.attr("amkenc", make_table({{"best", selector("AMK_BEST")},
                                       {"bdd", selector("AMK_BDD")},
                                       {"card", selector("AMK_CARD")}}));
    // "=" maps to BOTH, so an equality is given to pblib as one two-sided constraint.
    builder.attr("pbcomp", make_table({{"<", selector("LEQ")}, {">", selector("GEQ")}, {"=", selector("BOTH")}}));
    builder.attr("card_at_k_method", make_table({{"<", CardEnc.attr("atmost")},
                                                 {">", CardEnc.attr("atleast")},
                                                 {"=", CardEnc.attr("equals")}}));
    builder.attr("error_not_supported", make_table({{"<", text("AMK")},
                                                    {"=", text("EQUAL if bound greater than 1")},
                                                    {"<>", text("RANGE if leq bound greater than 1")}}));

    for (int i = 0; i < OP_COUNT; ++i) {
        Operation& op = operations[i];
        op.key = intern(op.name);
        // The vectors belong to a static table, so they are emptied first; otherwise running the
        // initialiser again would append the keys and defaults a second time.
        op.keys.clear();
        op.defaults.clear();
        op.required = 0;
        for (const Parameter& parameter : op.parameters) {
            op.keys.push_back(intern(parameter.name));
            op.defaults.push_back(default_value(parameter.fallback));
            if (parameter.fallback == Default::required) ++op.required;
        }
        // The text has to be complete before ml_doc takes its address below, because the pointer
        // refers to the buffer of this string.
        op.full_doc = signature_doc(op);
        op.def.ml_name = op.name;
        // The entry points have another signature than PyCFunction, and the cast through a plain
        // function pointer makes the conversion explicit. The flags on the next line tell the
        // interpreter how to call the function, so the two have to match.
        op.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry_points[i]));
        op.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
        op.def.ml_doc = op.full_doc.c_str();
        // The function is made without a self object, which is why entry ignores its first
        // parameter. It refers to op.def by address, and the static table keeps that alive.
        py::object function = owned(PyCFunction_NewEx(&op.def, nullptr, m.attr("__name__").ptr()));
        builder.attr(op.name, owned(PyStaticMethod_New(function.ptr())));
    }
    py::object Encoder = builder.build();
    m.attr("Encoder") = Encoder;
    encoder_class = Encoder.inc_ref().ptr();
    for (int i = 0; i < OP_COUNT; ++i) {
        Operation& op = operations[i];
        // Taken from the finished class, so that invoke compares its lookup with the very object
        // that the class stores under this name.
        op.installed = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(encoder_class), op.key);
    }

    py::object PBIncrementalContext =
        ClassBuilder(m, "PBIncrementalContext")
            .doc("What an incremental pseudo-Boolean encoding keeps between its first call and its extensions.")
            .method("__init__",
                    [](py::object self, py::object incr_constraint, py::object aux_var, py::object config,
                       py::object bound) {
                        // The operations read these attributes by the names interned in Names, so
                        // the spelling must agree with incr_constraint, aux_var and config there.
                        // The initial bound is kept as information; extend_inc_at_most_k does not
                        // consult it.
                        self.attr("incr_constraint") = incr_constraint;
                        self.attr("aux_var") = aux_var;
                        self.attr("config") = config;
                        self.attr("init_bound") = bound;
                    },
                    py::arg("incr_constraint"), py::arg("aux_var"), py::arg("config"), py::arg("bound"))
            .build();
    m.attr("PBIncrementalContext") = PBIncrementalContext;
    // init_inc_at_most_k calls this class to make a context, and extend_inc_at_most_k tests
    // contexts against it, so both depend on the same object.
    context_class = PBIncrementalContext.inc_ref().ptr();
    module_dict = py::object(m.attr("__dict__")).inc_ref().ptr();
}
