// Pseudo-Boolean comparisons: PBNormalization (the normalisation rules and
// the extraction of weights, literals and bound) and the encodings of the
// comparison classes through Encoder.at_most_k.
//
// The operations of PBNormalization call each other through the class, as
// `PBNormalization.<name>`, looked up when they run, so that a replaced rule
// is the one used. All arithmetic on weights and bounds is the host's, on
// host ints of any size.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

#include <vector>

namespace quarvex::modelling {

namespace {

py::object attribute(py::handle obj, const char* name) { return steal(PyObject_GetAttrString(obj.ptr(), name)); }

bool is_a(py::handle obj, Kind k) { return instance_of_kind(obj.ptr(), k); }

// The pointers are borrowed: temporaries such as attribute(c, "right") in a caller's braces live
// until the whole call expression ends, so they are still alive while make_node runs.
py::object build(Kind k, std::initializer_list<PyObject*> items) {
    std::vector<PyObject*> v(items);
    return make_node(k, v.data(), static_cast<Py_ssize_t>(v.size()));
}

py::object build_list(Kind k, const std::vector<py::object>& items) {
    std::vector<PyObject*> v;
    for (auto& i : items) v.push_back(i.ptr());
    return make_node(k, v.data(), static_cast<Py_ssize_t>(v.size()));
}

// PBNormalization.<name>, looked up at call time.
py::object rule(const char* name) { return attribute(global_class(K_PBNormalization), name); }

py::object call1(const py::object& fn, py::handle arg) { return steal(PyObject_CallOneArg(fn.ptr(), arg.ptr())); }

py::object minus_one() { return steal(PyLong_FromLong(-1)); }
py::object one() { return steal(PyLong_FromLong(1)); }

py::object map_tree(py::handle tree, py::handle fn) {
    return steal(PyObject_CallMethodOneArg(tree.ptr(), names().map_tree, fn.ptr()));
}

py::object map_tree_convergence(py::handle tree, py::handle fn) {
    // The interned name is created on the first call and kept for the life of the process, so
    // later calls reuse the same string object.
    static PyObject* name = PyUnicode_InternFromString("map_tree_convergence");
    return steal(PyObject_CallMethodOneArg(tree.ptr(), name, fn.ptr()));
}

py::object operands_list(py::handle node) { return operands_of(node.ptr()); }

// Copies the operands into owned references, so the elements stay alive while a caller runs host
// code on them, whatever happens to the list meanwhile.
std::vector<py::object> items_of(py::handle list) {
    std::vector<py::object> out;
    py::object fast = steal(PySequence_Fast(list.ptr(), "operands"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i)
        out.push_back(borrow(PySequence_Fast_GET_ITEM(fast.ptr(), i)));
    return out;
}

// Plain numbers are answered with false before is_literal is called, since they are operands too
// but are not expression nodes.
bool literal(py::handle obj) {
    if (!is_expression(obj.ptr())) return false;
    return truthy(steal(PyObject_CallMethodNoArgs(obj.ptr(), names().is_literal)));
}

// The rules are static methods, so there is no self among the arguments. The instance methods
// further down leave out the last argument of bind_arguments and read self from args[0].
py::object one_argument(const char* qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* c;
    bind_arguments(qualname, args, nargs, kwnames, {"c"}, &c, {}, false);
    return borrow(c);
}

// ------------------------------------------------------------------ rules

py::object normalize_direction(py::handle c) {
    const char* again = "normalize_direction";
    if (is_a(c, K_GreaterThan)) {
        py::object made = build(K_LessThan, {attribute(c, "right").ptr(), attribute(c, "left").ptr()});
        // Mapping the rule over the new node also reaches comparisons nested in its sides.
        return map_tree(made, rule(again));
    }
    if (is_a(c, K_GreaterOrEqual)) {
        // The subtraction goes through the host operator, so a number gives a number and an
        // expression gives whatever its own operator builds.
        py::object lowered = steal(PyNumber_Subtract(attribute(c, "right").ptr(), one().ptr()));
        py::object made = build(K_GreaterThan, {attribute(c, "left").ptr(), lowered.ptr()});
        // The node made here is a GreaterThan, so this second application is what turns it into a
        // LessThan.
        return map_tree(made, rule(again));
    }
    if (is_a(c, K_LessOrEqual)) {
        py::object lowered = steal(PyNumber_Subtract(attribute(c, "left").ptr(), one().ptr()));
        py::object made = build(K_LessThan, {lowered.ptr(), attribute(c, "right").ptr()});
        return map_tree(made, rule(again));
    }
    return borrow(c.ptr());
}

// Acts as a test run through map_tree: it raises ValueError on a logical connective or a power and
// otherwise hands the node back unchanged.
py::object check_operands(py::handle c) {
    for (Kind k : {K_Iff, K_If, K_Xor, K_And, K_Or, K_Power})
        if (is_a(c, k)) raise_with_text(PyExc_ValueError, "Unexpected Operand ", c);
    return borrow(c.ptr());
}

// A unit is one term of the weighted sum: either a bare literal, or a two-operand product with the
// number first and the literal second, such as 3*x. The type test is exact, so a bool as weight is
// not accepted. parse_unit takes the same shapes, and the two must be changed together.
bool check_unit(py::handle c) {
    if (is_a(c, K_Multiply)) {
        py::object ops = operands_list(c);
        if (PyList_GET_SIZE(ops.ptr()) == 2 && Py_TYPE(PyList_GET_ITEM(ops.ptr(), 0)) == &PyLong_Type &&
            literal(PyList_GET_ITEM(ops.ptr(), 1)))
            return true;
    }
    return literal(c);
}

// Removes one pair of Nots per call. Longer chains need repeated application, which is why callers
// run it through map_tree_convergence.
py::object collapse_not(py::handle c) {
    if (is_a(c, K_Not)) {
        py::object inner = attribute(c, "operand");
        if (is_a(inner, K_Not)) return attribute(inner, "operand");
    }
    return borrow(c.ptr());
}

// Returns (weight, literal) for the shapes check_unit accepts, with weight 1 for a bare literal,
// and raises ValueError for anything else.
py::object parse_unit(py::handle c) {
    if (is_a(c, K_Multiply)) {
        py::object ops = operands_list(c);
        if (PyList_GET_SIZE(ops.ptr()) == 2 && Py_TYPE(PyList_GET_ITEM(ops.ptr(), 0)) == &PyLong_Type &&
            literal(PyList_GET_ITEM(ops.ptr(), 1)))
            return py::make_tuple(borrow(PyList_GET_ITEM(ops.ptr(), 0)), borrow(PyList_GET_ITEM(ops.ptr(), 1)));
    }
    if (literal(c)) return py::make_tuple(one(), borrow(c.ptr()));
    raise(PyExc_ValueError, "Cannot parse Unit");
}

// Asserts the final shape that extract relies on: an integer on the right, and on the left one
// unit or an Add of units. A node that is not a LessThan passes through unchecked.
py::object check_structure(py::handle c) {
    if (!is_a(c, K_LessThan)) return borrow(c.ptr());
    py::object right = attribute(c, "right");
    if (!PyLong_Check(right.ptr())) raise_bare(PyExc_AssertionError);
    py::object left = attribute(c, "left");
    // The test is looked up once and used for all operands of this call.
    py::object unit_test = rule("check_unit");
    if (is_a(left, K_Add)) {
        for (auto& op : items_of(operands_list(left)))
            if (!truthy(call1(unit_test, op))) raise_bare(PyExc_AssertionError);
    } else if (!truthy(call1(unit_test, left))) {
        raise_bare(PyExc_AssertionError);
    }
    return borrow(c.ptr());
}

// Turns a - b into a + (-b), so that later steps meet sums only as Add. The Minus made here is
// left for collapse_constants to push into the weight.
py::object reinterpret_sum(py::handle c) {
    if (!is_a(c, K_Substract)) return borrow(c.ptr());
    py::object negated = build(K_Minus, {attribute(c, "right").ptr()});
    return build(K_Add, {attribute(c, "left").ptr(), negated.ptr()});
}

// Flattens first, so that numbers from nested sums or products sit side by side before the
// constants are combined.
py::object fold(py::handle c) {
    py::object flat = steal(PyObject_CallMethodNoArgs(c.ptr(), names().try_flatten));
    py::object r = steal(PyObject_CallMethodNoArgs(flat.ptr(), names().try_simplify_constants));
    // An Add or Multiply left with a single number is unwrapped to that number. Without this, a
    // right side such as 7 + -2 could stay a node around 5 and fail the integer test in
    // check_structure.
    if (is_a(r, K_Add) || is_a(r, K_Multiply)) {
        py::object ops = operands_list(r);
        if (PyList_GET_SIZE(ops.ptr()) == 1 && !is_expression(PyList_GET_ITEM(ops.ptr(), 0)))
            return borrow(PyList_GET_ITEM(ops.ptr(), 0));
    }
    return r;
}

// Performs one local step per node: it moves signs towards the numeric factors, and where no sign
// rule applies it folds constants. One step may open the way for another, so normalize repeats it
// until the tree stops changing.
py::object collapse_constants(py::handle c) {
    if (!is_expression(c.ptr())) return borrow(c.ptr());
    // 1. Not of a Minus
    if (is_a(c, K_Not)) {
        py::object op = attribute(c, "operand");
        if (is_a(op, K_Minus)) {
            // Not(-x) becomes -Not(x), which brings the sign outside, where the Minus and Multiply
            // cases can deal with it.
            py::object inner = build(K_Not, {attribute(op, "operand").ptr()});
            return build(K_Minus, {inner.ptr()});
        }
    }
    // 2. Minus
    if (is_a(c, K_Minus)) {
        py::object op = attribute(c, "operand");
        if (is_a(op, K_Minus)) return attribute(op, "operand");
        // The sign becomes a factor of -1, so that -(3*x) can fold to a product with weight -3. A
        // Minus over something else, such as a plain number, goes on to the folding step.
        if (is_a(op, K_Multiply) || is_a(op, K_ExpressionVariable))
            return steal(PyNumber_Multiply(op.ptr(), minus_one().ptr()));
    } else if (is_a(c, K_Multiply)) {
        // 3. the sign of a negated factor moves onto the numeric factor
        std::vector<py::object> ops = items_of(operands_list(c));
        Py_ssize_t minus = -1, constant = -1;
        for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(ops.size()); ++j) {
            const py::object& op = ops[j];
            // Only a Minus over an expression counts. The Minus(3) built below wraps a plain
            // number, so a later pass does not pick it up and move the sign back.
            if (is_a(op, K_Minus) && is_expression(attribute(op, "operand").ptr())) minus = j;
            else if (!is_expression(op.ptr())) constant = j;
            if (minus >= 0 && constant >= 0) break;
        }
        if (minus >= 0 && constant >= 0) {
            py::object e_minus = ops[minus], e_constant = ops[constant];
            // The higher index is erased first, because erasing the lower one would shift the
            // other position.
            ops.erase(ops.begin() + std::max(minus, constant));
            ops.erase(ops.begin() + std::min(minus, constant));
            // For (-x)*3 this gives x * Minus(3). The value is the same, and the inner Minus can
            // be folded to -3 on a later pass.
            std::vector<py::object> made{attribute(e_minus, "operand"), build(K_Minus, {e_constant.ptr()})};
            for (auto& o : ops) made.push_back(o);
            return build_list(K_Multiply, made);
        }
    }
    // 4. fold, except variables and constraints
    if (!is_a(c, K_ExpressionVariable) && !is_a(c, K_Constraint)) return fold(c);
    return borrow(c.ptr());
}

// A single term stays bare instead of becoming an Add of one, and an empty list is an assertion
// failure.
py::object pack_addition(const std::vector<py::object>& x) {
    if (x.empty()) raise_bare(PyExc_AssertionError);
    if (x.size() == 1) return x[0];
    return build_list(K_Add, x);
}

// Sorts the terms of one side into plain numbers and expressions. A side that is not an Add counts
// as one term if it is a number, a product or a variable; another kind of expression raises
// ValueError.
void split(py::handle side, std::vector<py::object>& consts, std::vector<py::object>& units) {
    std::vector<py::object> ops;
    if (is_a(side, K_Add)) ops = items_of(operands_list(side));
    else if (!is_expression(side.ptr()) || is_a(side, K_Multiply) || is_a(side, K_ExpressionVariable))
        ops.push_back(borrow(side.ptr()));
    else
        raise(PyExc_ValueError, "Unexpected input");
    for (auto& op : ops) (is_expression(op.ptr()) ? units : consts).push_back(op);
}

py::object list_of(const std::vector<py::object>& items) {
    py::list made;
    for (auto& i : items) made.append(i);
    return made;
}

// Moves the expressions to the left and the numbers to the right, negating whatever changes sides.
// For example 3*x + 2 < y + 7 becomes 3*x + (-y) < 7 + (-2). The right side may still be a sum, so
// constants have to be folded again afterwards.
py::object reorder_sides(py::handle c) {
    if (!is_a(c, K_LessThan)) raise_bare(PyExc_AssertionError);
    py::object left = attribute(c, "left"), right = attribute(c, "right");
    std::vector<py::object> l_const, l_unit, r_const, r_unit;
    split(left, l_const, l_unit);
    split(right, r_const, r_unit);
    std::vector<py::object> nr = r_const, nl = l_unit;
    for (auto& n : l_const) nr.push_back(steal(PyNumber_Negative(n.ptr())));
    for (auto& t : r_unit) nl.push_back(steal(PyNumber_Negative(t.ptr())));
    // A comparison with no expression on either side stops here, on the assertion in
    // pack_addition.
    py::object new_left = pack_addition(nl);
    if (nr.empty()) {
        py::object info = py::make_tuple(left, right, list_of(l_const), list_of(r_const));
        // The exception object is built first so that the tuple remains its one argument. Handing
        // the bare tuple to PyErr_SetObject would spread it into four arguments.
        py::object error = steal(PyObject_CallOneArg(PyExc_AssertionError, info.ptr()));
        PyErr_SetObject(PyExc_AssertionError, error.ptr());
        throw_pending();
    }
    py::object new_right = pack_addition(nr);
    return build(K_LessThan, {new_left.ptr(), new_right.ptr()});
}

// Brings a comparison to the form "sum of units < integer". The root has to be an ordering
// comparison, since reorder_sides asserts a LessThan there. For example x + y >= 2 goes through 1
// < x + y to -x + -y < -1; extract then removes the negative weights.
py::object normalize(py::handle c) {
    if (!is_expression(c.ptr()) || !call_is_fully_boolean(c.ptr())) raise_bare(PyExc_AssertionError);
    CollectorPause pause;
    py::object tree = map_tree(c, rule("normalize_direction"));
    // Run for its exception; the result is dropped.
    map_tree(tree, rule("check_operands"));
    tree = map_tree(tree, rule("collapse_constants"));
    tree = map_tree_convergence(tree, rule("collapse_not"));
    // Applied together until nothing changes, because reinterpret_sum produces Minus nodes that
    // collapse_constants must then absorb.
    py::object pair = py::make_tuple(rule("reinterpret_sum"), rule("collapse_constants"));
    py::object as_list = steal(PySequence_List(pair.ptr()));
    tree = map_tree_convergence(tree, as_list);
    // Called on the root directly, not mapped over the tree, since it asserts a LessThan.
    // Subtractions must already be Add nodes by now, or split would reject the side.
    tree = call1(rule("reorder_sides"), tree);
    // The second run folds the sums and signs that reorder_sides has just created, such as 7 + -2
    // into 5.
    tree = map_tree_convergence(tree, as_list);
    call1(rule("check_structure"), tree);
    return tree;
}

bool less(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw_pending();
    return r == 1;
}

// Returns (weights, literals, bound) for "weighted sum < bound", with no negative weights. The two
// lists run in parallel, and a literal that occurs twice keeps two entries.
py::object extract(py::handle c) {
    if (!is_a(c, K_LessThan)) raise_bare(PyExc_AssertionError);
    py::object l = attribute(c, "left"), r = attribute(c, "right");
    std::vector<py::object> weights, vars;
    py::object parse = rule("parse_unit");
    auto take = [&](py::handle unit) {
        py::object pair = call1(parse, unit);
        py::object w = steal(PySequence_GetItem(pair.ptr(), 0));
        py::object x = steal(PySequence_GetItem(pair.ptr(), 1));
        weights.push_back(w);
        vars.push_back(x);
    };
    if (is_a(l, K_Add)) {
        for (auto& op : items_of(operands_list(l))) take(op);
    } else {
        take(l);
    }
    if (!PyLong_Check(r.ptr())) raise_bare(PyExc_AssertionError);
    py::object bound = r;
    py::object zero = steal(PyLong_FromLong(0));
    py::object collapse = rule("collapse_not");
    for (size_t i = 0; i < weights.size(); ++i) {
        py::object w = weights[i], x = vars[i];
        // Uses -w*x = w*(not x) - w: the literal is negated, the weight made positive and the
        // bound raised by the same amount. For example -2*x < -1 becomes 2*(not x) < 1.
        if (less(w, zero)) {
            x = build(K_Not, {x.ptr()});
            w = steal(PyNumber_Negative(w.ptr()));
            bound = steal(PyNumber_Add(bound.ptr(), w.ptr()));
        }
        // Negating a literal that was already a Not leaves a double Not, which is collapsed here.
        x = map_tree_convergence(x, collapse);
        weights[i] = w;
        vars[i] = x;
    }
    auto result = [&]() { return py::make_tuple(list_of(weights), list_of(vars), bound); };
    // With no negative weights left, a negative bound can't be met. The triple is returned before
    // the reductions below, so zero weights may remain in it.
    if (less(bound, zero)) return result();
    std::vector<py::object> kept_w, kept_v;
    for (size_t i = 0; i < weights.size(); ++i) {
        int is_zero = PyObject_RichCompareBool(weights[i].ptr(), zero.ptr(), Py_EQ);
        if (is_zero < 0) throw_pending();
        if (is_zero) continue;
        kept_w.push_back(weights[i]);
        kept_v.push_back(vars[i]);
    }
    weights = std::move(kept_w);
    vars = std::move(kept_v);
    // One true literal whose weight reaches the bound already breaks the strict comparison, so a
    // larger weight adds nothing: 9*x + 2*y < 5 is equivalent to 5*x + 2*y < 5.
    for (auto& w : weights)
        if (less(bound, w)) w = bound;  // min(w, bound)
    py::object listed = list_of(weights);
    py::object gcd_value = global("reduce")(global("gcd"), listed);
    py::object one_value = one();
    // A gcd of 1 changes nothing, and a gcd of 0, which results when a bound of 0 has clipped the
    // weights to 0, must not be divided by. Example: 4*x + 6*y < 9 has gcd 2 and becomes 2*x + 3*y
    // < 5, as -((-9) // 2) is 5.
    if (less(one_value, gcd_value)) {
        for (auto& w : weights) w = steal(PyNumber_FloorDivide(w.ptr(), gcd_value.ptr()));
        // ceil(bound / g) = -((-bound) // g), exact on ints
        py::object negated = steal(PyNumber_Negative(bound.ptr()));
        py::object floor = steal(PyNumber_FloorDivide(negated.ptr(), gcd_value.ptr()));
        bound = steal(PyNumber_Negative(floor.ptr()));
    }
    return result();
}

// Defines <function>_method, the host-callable wrapper that binds the single argument c and runs
// the C++ function inside guarded.
#define QUARVEX_PB_RULE(function, qualname)                                           \
    QUARVEX_RAW(function##_method) {                                                  \
        return guarded([&] {                                                          \
            py::object c = one_argument("PBNormalization." qualname, args, nargs, kwnames); \
            return py::object(function(c));                                           \
        });                                                                           \
    }

QUARVEX_PB_RULE(normalize_direction, "normalize_direction")
QUARVEX_PB_RULE(check_operands, "check_operands")
QUARVEX_PB_RULE(collapse_not, "collapse_not")
QUARVEX_PB_RULE(parse_unit, "parse_unit")
QUARVEX_PB_RULE(check_structure, "check_structure")
QUARVEX_PB_RULE(reinterpret_sum, "reinterpret_sum")
QUARVEX_PB_RULE(collapse_constants, "collapse_constants")
QUARVEX_PB_RULE(reorder_sides, "reorder_sides")
QUARVEX_PB_RULE(normalize, "normalize")
QUARVEX_PB_RULE(extract, "extract")

QUARVEX_RAW(check_unit_method) {
    return guarded([&] {
        py::object c = one_argument("PBNormalization.check_unit", args, nargs, kwnames);
        // Written out by hand because check_unit returns a C++ bool, which the macro's conversion
        // to py::object does not cover.
        return borrow(check_unit(c) ? Py_True : Py_False);
    });
}

// ------------------------------------------------------------ encodings

py::object env_call(py::handle env, const char* name, std::initializer_list<PyObject*> args) {
    py::object method = attribute(env, name);
    std::vector<PyObject*> v(args);
    return steal(PyObject_Vectorcall(method.ptr(), v.data(), v.size(), nullptr));
}

// Encoder.at_most_k(literals=..., bound=..., weights=..., max_var=...)
py::object at_most_k(py::handle lits, py::handle bound, py::handle weights, py::handle max_var) {
    static PyObject* keywords = nullptr;
    if (!keywords) keywords = Py_BuildValue("(ssss)", "literals", "bound", "weights", "max_var");
    py::object method = attribute(global("Encoder"), "at_most_k");
    // All four values are passed by keyword: the positional count is 0 and the names come from the
    // keywords tuple, so the order here must match that tuple.
    PyObject* argv[] = {lits.ptr(), bound.ptr(), weights.ptr(), max_var.ptr()};
    return steal(PyObject_Vectorcall(method.ptr(), argv, 0, keywords));
}

// Ties a fresh literal r to the conjunction of `clauses`: a fresh t per
// clause (t equivalent to its clause), then r. Clauses go to the
// environment's add_clause one by one, and each fresh variable comes from its
// new_var; a translator of our own (with its original members) numbers the
// fresh variables on from its max_var(), raises its counter once with
// set_minimum_vars and takes the clauses in one add_clauses call: the same
// variables, the same clauses in the same order.
py::object reify(py::handle env, py::handle clauses) {
    const bool batch = own_kind(env.ptr()) == K_CNFTranslator;
    py::list pending;
    py::object add_clause = attribute(env, "add_clause");
    auto emit = [&](py::object clause) {
        if (batch) {
            if (PyList_Append(pending.ptr(), clause.ptr())) throw_pending();
        } else {
            call1(add_clause, clause);
        }
    };
    auto negative = [](py::handle v) { return steal(PyNumber_Negative(v.ptr())); };
    std::vector<py::object> ts;
    py::object new_var = attribute(env, "new_var");
    // Read once. From here on batch mode counts locally, so nothing else may take variables from
    // the environment until set_minimum_vars has run.
    py::object counter = batch ? env_call(env, "max_var", {}) : py::object();
    py::object step = one();
    auto fresh = [&]() {
        if (!batch) return steal(PyObject_CallNoArgs(new_var.ptr()));
        counter = steal(PyNumber_Add(counter.ptr(), step.ptr()));
        return counter;
    };
    py::object fast = steal(PySequence_Fast(clauses.ptr(), "clauses"));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
        // A fresh list is made, so the caller's clause is not altered.
        py::object clause = steal(PySequence_List(PySequence_Fast_GET_ITEM(fast.ptr(), i)));
        py::object t = fresh();
        py::object minus_t = negative(t);
        ts.push_back(t);
        Py_ssize_t size = PyList_GET_SIZE(clause.ptr());
        py::list longest(size + 1);
        // PyList_SET_ITEM takes over a reference, hence the inc_ref on values that are used again.
        // Every slot of the presized list must be filled before the list is handed on.
        PyList_SET_ITEM(longest.ptr(), 0, minus_t.inc_ref().ptr());
        for (Py_ssize_t j = 0; j < size; ++j) {
            PyObject* lit = PyList_GET_ITEM(clause.ptr(), j);
            Py_INCREF(lit);
            PyList_SET_ITEM(longest.ptr(), j + 1, lit);
        }
        emit(std::move(longest));
        for (Py_ssize_t j = 0; j < size; ++j) {
            py::list pair(2);
            PyList_SET_ITEM(pair.ptr(), 0, t.inc_ref().ptr());
            PyList_SET_ITEM(pair.ptr(), 1, negative(PyList_GET_ITEM(clause.ptr(), j)).release().ptr());
            emit(std::move(pair));
        }
    }
    py::object r = fresh();
    // Raises the environment's counter over the locally numbered variables. Without it a later
    // new_var could hand out the same numbers again.
    if (batch) env_call(env, "set_minimum_vars", {r.ptr()});
    py::list all;
    all.append(r);
    for (auto& t : ts) all.append(negative(t));
    emit(std::move(all));
    py::object minus_r = negative(r);
    for (auto& t : ts) {
        py::list pair(2);
        PyList_SET_ITEM(pair.ptr(), 0, minus_r.inc_ref().ptr());
        PyList_SET_ITEM(pair.ptr(), 1, t.inc_ref().ptr());
        emit(std::move(pair));
    }
    if (batch && PyList_GET_SIZE(pending.ptr()) > 0) env_call(env, "add_clauses", {pending.ptr()});
    return r;
}

// Encodes a LessThan that is already in normal form and returns a variable r for its truth. Two
// constraints are reified, the comparison and its complement, and one clause joins them so that r
// is fixed in both directions.
py::object encode_normal_form(py::handle self, py::handle env) {
    CollectorPause pause;
    py::object triple = call1(rule("extract"), self);
    py::object weights = steal(PySequence_GetItem(triple.ptr(), 0));
    py::object vars = steal(PySequence_GetItem(triple.ptr(), 1));
    py::object bound = steal(PySequence_GetItem(triple.ptr(), 2));
    // The sum is strictly below the bound, and at_most_k takes an inclusive limit.
    py::object bound_at_most_k = steal(PyNumber_Subtract(bound.ptr(), one().ptr()));
    py::list lits;
    for (auto& x : items_of(vars)) {
        if (!is_a(x, K_Bool) && !is_a(x, K_Not)) raise_bare(PyExc_AssertionError);
        lits.append(env_call(env, "tseytin_encode", {x.ptr()}));
    }
    auto encode_and_reify = [&](py::handle literals, py::handle limit) {
        // max_var is read after the literals have been encoded, so the auxiliary variables of
        // at_most_k start above them. The counter is then raised to the returned top before reify
        // draws its own fresh variables; another order would let the numbers collide.
        py::object max_var = env_call(env, "max_var", {});
        py::object pair = at_most_k(literals, limit, weights, max_var);
        py::object top = steal(PySequence_GetItem(pair.ptr(), 0));
        py::object clauses = steal(PySequence_GetItem(pair.ptr(), 1));
        env_call(env, "set_minimum_vars", {top.ptr()});
        return reify(env, clauses);
    };
    py::object r = encode_and_reify(lits, bound_at_most_k);
    // The complement: the weighted sum reaches the bound exactly when the
    // weights of the false literals sum to at most W - bound.
    py::object total = steal(PyLong_FromLong(0));
    for (auto& w : items_of(weights)) total = steal(PyNumber_Add(total.ptr(), w.ptr()));
    // For 2*x + 3*y < 4 the total is 5 and the limit is 1: the false weights are at most 1 exactly
    // when the true ones reach 4. The weights are reused unchanged, so the negated literals must
    // keep their order.
    py::object complement_bound = steal(PyNumber_Subtract(total.ptr(), bound.ptr()));
    py::list negated;
    for (auto& lit : items_of(lits)) negated.append(steal(PyNumber_Negative(lit.ptr())));
    py::object r2 = encode_and_reify(negated, complement_bound);
    py::list either;
    either.append(r);
    either.append(r2);
    // r alone forces the comparison when true, but badly chosen auxiliary variables could leave it
    // false while the comparison holds. In that case r2 cannot be true either, so this clause
    // forces r.
    env_call(env, "add_clause", {either.ptr()});
    return r;
}

QUARVEX_RAW(tseytin_without_norm) {
    return guarded([&] {
        PyObject* env;
        bind_arguments("LessThan._tseytin_without_norm", args, nargs, kwnames, {"cnf_env"}, &env, {});
        return encode_normal_form(args[0], env);
    });
}

QUARVEX_RAW(ordering_tseytin) {
    return guarded([&] {
        PyObject* env;
        bind_arguments("tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        // The four ordering classes share this entry. normalize returns a LessThan, the class that
        // carries _tseytin_without_norm, and the call by name honours a replacement of that
        // method.
        py::object norm = call1(rule("normalize"), args[0]);
        static PyObject* name = PyUnicode_InternFromString("_tseytin_without_norm");
        return steal(PyObject_CallMethodOneArg(norm.ptr(), name, env));
    });
}

// True for an Add whose operands are all bare literals, so that its value is simply the number of
// true ones. Products and a lone literal give false.
bool sum_of_literals(py::handle left) {
    if (!is_a(left, K_Add)) return false;
    for (auto& op : items_of(operands_list(left)))
        if (!literal(op)) return false;
    return true;
}

QUARVEX_RAW(equality_tseytin) {
    return guarded([&] {
        PyObject* env;
        bind_arguments("Equality.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::handle self = args[0];
        py::object left = attribute(self, "left"), right = attribute(self, "right");
        bool literals_only = sum_of_literals(left);
        // Equality is split into two halves: left < right + 1 and left >= right.
        py::object raised = steal(PyNumber_Add(right.ptr(), one().ptr()));
        py::object low_half = build(K_LessThan, {left.ptr(), raised.ptr()});
        py::object reified_low = env_call(env, "tseytin_encode", {low_half.ptr()});
        py::object high_half;
        if (literals_only) {
            std::vector<py::object> negated_left;
            // An existing Not is stripped instead of being wrapped again.
            for (auto& lit : items_of(operands_list(left)))
                negated_left.push_back(is_a(lit, K_Not) ? attribute(lit, "operand") : build(K_Not, {lit.ptr()}));
            py::object count = steal(PyLong_FromSsize_t(static_cast<Py_ssize_t>(negated_left.size())));
            py::object lowered = steal(PyNumber_Subtract(right.ptr(), one().ptr()));
            // At least k of n literals are true exactly when fewer than n - (k - 1) are false. For
            // x + y + z == 2 the halves are x + y + z < 3 and (not x) + (not y) + (not z) < 2.
            py::object upper_bound = steal(PyNumber_Subtract(count.ptr(), lowered.ptr()));
            py::object sum = build_list(K_Add, negated_left);
            high_half = build(K_LessThan, {sum.ptr(), upper_bound.ptr()});
        } else {
            high_half = build(K_GreaterOrEqual, {left.ptr(), right.ptr()});
        }
        py::object reified_high = env_call(env, "tseytin_encode", {high_half.ptr()});
        // The clauses below negate both results arithmetically, so they have to be integer
        // literals.
        if (!PyLong_Check(reified_low.ptr()) || !PyLong_Check(reified_high.ptr())) raise_bare(PyExc_AssertionError);
        py::object reified = env_call(env, "new_var", {});
        // These three clauses make reified equivalent to the conjunction of the halves: it is true
        // if both are, and it implies each of them.
        py::list all;
        all.append(reified);
        all.append(steal(PyNumber_Negative(reified_low.ptr())));
        all.append(steal(PyNumber_Negative(reified_high.ptr())));
        env_call(env, "add_clause", {all.ptr()});
        for (auto& half : {reified_low, reified_high}) {
            py::list pair;
            pair.append(steal(PyNumber_Negative(reified.ptr())));
            pair.append(half);
            env_call(env, "add_clause", {pair.ptr()});
        }
        return reified;
    });
}

}  // namespace

// Attaches the operations to the class being built for kind k; kinds not named here get nothing.
// Of the ordering classes LessThan alone receives _tseytin_without_norm, because normalisation
// turns the others into it.
void add_pb_members(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_PBNormalization:
            add_raw_static(b, "normalize_direction", normalize_direction_method);
            add_raw_static(b, "check_operands", check_operands_method);
            add_raw_static(b, "check_unit", check_unit_method);
            add_raw_static(b, "collapse_not", collapse_not_method);
            add_raw_static(b, "parse_unit", parse_unit_method);
            add_raw_static(b, "check_structure", check_structure_method);
            add_raw_static(b, "reinterpret_sum", reinterpret_sum_method);
            add_raw_static(b, "collapse_constants", collapse_constants_method);
            add_raw_static(b, "reorder_sides", reorder_sides_method);
            add_raw_static(b, "normalize", normalize_method);
            add_raw_static(b, "extract", extract_method);
            break;
        case K_Equality:
            add_raw(b, "tseytin", equality_tseytin);
            break;
        case K_LessThan:
            add_raw(b, "_tseytin_without_norm", tseytin_without_norm);
            add_raw(b, "tseytin", ordering_tseytin);
            break;
        case K_LessOrEqual:
        case K_GreaterThan:
        case K_GreaterOrEqual:
            add_raw(b, "tseytin", ordering_tseytin);
            break;
        default:
            break;
    }
}

}  // namespace quarvex::modelling
