// Distributive CNF conversion, symbolic CNF and resolution.
//
// add_distributive_members(kind, body) fills the bodies of DistributiveCNF
// and SymbolicCNF; add_resolution_functions(module) binds the five module
// functions last, in their order.
//
// The conversion rewrites by whole passes of map_tree, one step at a time,
// and the steps, the classes they build and the helper functions are found
// by their module-level names (and the steps through DistributiveCNF) when
// they run, as everywhere in this module.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"
#include "native/arguments.h"

#include <vector>

namespace quarvex::modelling {

namespace {

// Attribute names that this file looks up and that the shared names() table does not hold. Each is
// interned once and its reference is kept for good, so lookups pass the pointer without building a
// string.
struct DistributiveNames {
    PyObject* first_step = PyUnicode_InternFromString("first_step");
    PyObject* second_step = PyUnicode_InternFromString("second_step");
    PyObject* third_step = PyUnicode_InternFromString("third_step");
    PyObject* _as_complete_tree = PyUnicode_InternFromString("_as_complete_tree");
    PyObject* check_clause = PyUnicode_InternFromString("check_clause");
    PyObject* _evaluate_clause = PyUnicode_InternFromString("_evaluate_clause");
    PyObject* clauses = PyUnicode_InternFromString("clauses");
    PyObject* append = PyUnicode_InternFromString("append");
};

// The table is a function-local static, so the strings are made at the first call, when the
// interpreter is already running, and not while the library is being loaded.
const DistributiveNames& dn() {
    static DistributiveNames n;
    return n;
}

// isinstance(obj, <the class's module-level name>)
bool instance_of(PyObject* obj, Kind k) {
    py::object cls = global_class(k);
    // The result has three values: -1 means that the check itself raised, and that exception must
    // travel on instead of counting as "no".
    int r = PyObject_IsInstance(obj, cls.ptr());
    if (r < 0) throw_pending();
    return r == 1;
}

py::object attribute(PyObject* obj, PyObject* name) { return steal(PyObject_GetAttr(obj, name)); }

// The arguments are borrowed, so the caller keeps them alive for the whole call. They are copied
// into a vector because the elements of an initializer_list are const, while vectorcall wants an
// array of plain PyObject pointers.
py::object call(PyObject* fn, std::initializer_list<PyObject*> args) {
    std::vector<PyObject*> vector(args);
    return steal(PyObject_Vectorcall(fn, vector.data(), vector.size(), nullptr));
}

// DistributiveCNF.<step>, as the class found at module level has it now.
py::object step(PyObject* name) {
    py::object cls = global_class(K_DistributiveCNF);
    return attribute(cls.ptr(), name);
}

// One pass: tree.map_tree(step)
py::object pass(PyObject* tree, PyObject* step_name) {
    // The step is a static method, so fetching it from the class gives a callable that takes just
    // the node. It is fetched anew for each pass, so a step replaced on the class counts from the
    // next pass on.
    py::object fn = step(step_name);
    return steal(PyObject_CallMethodOneArg(tree, names().map_tree, fn.ptr()));
}

bool exactly_equal(PyObject* a, PyObject* b) {
    return truthy(steal(PyObject_CallMethodOneArg(a, names().exactly_equals, b)));
}

// print(label, tree) through the host's print.
void debug_line(const char* label, PyObject* tree) {
    // Both the builtins dictionary and the print entry are borrowed references, so neither is
    // released here.
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* print = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;
    if (!print) raise(PyExc_NameError, "name 'print' is not defined");
    py::object text = steal(PyUnicode_FromString(label));
    call(print, {text.ptr(), tree});
}

// Wraps each direct operand in a Not and returns them as a new list: operands a, b give [Not(a),
// Not(b)]. This is the inner half of De Morgan's laws; second_step chooses the connective around
// it.
py::list not_of_each(PyObject* node) {
    py::object operands = attribute(node, names().operands);
    py::list negated;
    py::object iterator = steal(PyObject_GetIter(operands.ptr()));
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        py::object operand = steal(item);
        negated.append(instantiate(K_Not, {operand.ptr()}));
    }
    // PyIter_Next returns null both at the end and on failure; only the pending exception tells
    // the two apart. Without this check a failed iteration would look like a shorter operand list.
    if (PyErr_Occurred()) throw_pending();
    return negated;
}

// ------------------------------------------------------- DistributiveCNF

QUARVEX_RAW(first_step) {
    // Rewrites one node so that just And, Or, Not and variables remain. to_cnf runs this step in a
    // single pass, not to a fixpoint, so a branch that builds new If or Iff nodes must rewrite
    // them itself before it returns.
    return guarded([&]() -> py::object {
        PyObject* c;
        bind_arguments("DistributiveCNF.first_step", args, nargs, kwnames, {"c"}, &c, {}, false);
        // If(l, r) becomes Or(Not(l), r).
        if (instance_of(c, K_If)) {
            py::object left = attribute(c, names().left);
            py::object negation = instantiate(K_Not, {left.ptr()});
            py::object right = attribute(c, names().right);
            return instantiate(K_Or, {negation.ptr(), right.ptr()});
        }
        if (instance_of(c, K_Iff)) {
            // Iff(l, r) becomes And(If(l, r), If(r, l)). The nested pass then rewrites the two new
            // Ifs, which gives And(Or(Not(l), r), Or(Not(r), l)).
            py::object left = attribute(c, names().left), right = attribute(c, names().right);
            py::object forth = instantiate(K_If, {left.ptr(), right.ptr()});
            py::object back = instantiate(K_If, {right.ptr(), left.ptr()});
            py::object both = instantiate(K_And, {forth.ptr(), back.ptr()});
            return pass(both.ptr(), dn().first_step);
        }
        if (instance_of(c, K_Xor)) {
            // The Xor is first brought into the form given by _as_complete_tree, which must list
            // exactly two operands; any other number raises. Xor(x1, x2) then becomes Not(Iff(x1,
            // x2)), and the nested pass removes the Iff.
            py::object tree = steal(PyObject_CallMethodNoArgs(c, dn()._as_complete_tree));
            py::object sides = steal(PyObject_CallMethodNoArgs(tree.ptr(), names().list_operands));
            PyObject* two[2];
            if (!native::unpack_exactly(sides.ptr(), 2, two)) throw_pending();
            // unpack_exactly hands over new references, so they are adopted here and not borrowed.
            py::object x1 = steal(two[0]), x2 = steal(two[1]);
            py::object same = instantiate(K_Iff, {x1.ptr(), x2.ptr()});
            py::object differ = instantiate(K_Not, {same.ptr()});
            return pass(differ.ptr(), dn().first_step);
        }
        // These classes are already allowed in the result, so the node itself is returned, not a
        // copy.
        if (instance_of(c, K_And) || instance_of(c, K_Or) || instance_of(c, K_Not) ||
            instance_of(c, K_ExpressionVariable))
            return borrow(c);
        // A node of any class not tested above stops the conversion with an AssertionError that
        // has no message.
        raise_bare(PyExc_AssertionError);
    });
}

// Moves a negation one level down. The new Nots may again stand on compound operands, as in
// Not(And(a, Or(b, d))), which becomes Or(Not(a), Not(Or(b, d))); therefore to_cnf repeats this
// step until the tree stays equal.
QUARVEX_RAW(second_step) {
    return guarded([&]() -> py::object {
        PyObject* c;
        bind_arguments("DistributiveCNF.second_step", args, nargs, kwnames, {"c"}, &c, {}, false);
        if (!instance_of(c, K_Not)) return borrow(c);
        py::object op = attribute(c, names().operand);
        // A negated variable is already a literal, so there is nothing left to push.
        if (instance_of(op.ptr(), K_ExpressionVariable)) return borrow(c);
        // Double negation: Not(Not(x)) becomes x.
        if (instance_of(op.ptr(), K_Not)) return attribute(op.ptr(), names().operand);
        if (instance_of(op.ptr(), K_And)) return instantiate(K_Or, {not_of_each(op.ptr()).ptr()});
        if (instance_of(op.ptr(), K_Or)) return instantiate(K_And, {not_of_each(op.ptr()).ptr()});
        return borrow(c);
    });
}

// Makes one of two changes to an And or Or node: it merges children of the node's own class into
// it, or else distributes an Or over its first And child. One call does not finish the work; the
// repeated passes of to_fixpoint do.
QUARVEX_RAW(third_step) {
    return guarded([&]() -> py::object {
        PyObject* c;
        bind_arguments("DistributiveCNF.third_step", args, nargs, kwnames, {"c"}, &c, {}, false);
        if (!instance_of(c, K_And) && !instance_of(c, K_Or)) return borrow(c);
        // The node's actual type is used, not the module-level class, both to find children of the
        // same class and to build the merged node, so a node of a subclass is rebuilt as that
        // subclass.
        py::object cls = borrow(reinterpret_cast<PyObject*>(Py_TYPE(c)));
        py::object first_and;
        py::list distributive;
        std::vector<Py_ssize_t> same_cls;
        py::object listed = steal(PyObject_CallMethodNoArgs(c, names().list_operands));
        // A separate list, because merged children are deleted from it further down and the node's
        // own operands must not change.
        py::object operands = steal(PySequence_List(listed.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(operands.ptr()); ++i) {
            py::object op = borrow(PyList_GET_ITEM(operands.ptr(), i));
            int same = PyObject_IsInstance(op.ptr(), cls.ptr());
            if (same < 0) throw_pending();
            if (same) same_cls.push_back(i);
            // Just the first And is set aside for distribution. Later Ands join the literals
            // unchanged and wait for a later pass. A nested Or inside an Or is not collected here,
            // but it is in same_cls, so the merge branch returns before the collected list is
            // used.
            if (instance_of(op.ptr(), K_And) && !first_and) {
                first_and = op;
            } else if (truthy(steal(PyObject_CallMethodNoArgs(op.ptr(), names().is_literal))) ||
                       instance_of(op.ptr(), K_And)) {
                distributive.append(op);
            }
        }
        if (!same_cls.empty()) {
            py::list acc_op;
            // Going from the last index to the first keeps the remaining indices valid while items
            // are deleted. For Or(a, Or(b, c), d, Or(e, f)) the indices are 1 and 3: index 3 gives
            // [e, f], index 1 extends it to [e, f, b, c], and [a, d] is left, so the result is
            // Or(e, f, b, c, a, d).
            for (auto at = same_cls.rbegin(); at != same_cls.rend(); ++at) {
                py::object inner = borrow(PyList_GET_ITEM(operands.ptr(), *at));
                py::object inner_operands = attribute(inner.ptr(), names().operands);
                py::object iterator = steal(PyObject_GetIter(inner_operands.ptr()));
                while (PyObject* item = PyIter_Next(iterator.ptr())) {
                    // PyList_Append takes its own reference, so the one from the iterator is
                    // released on both the failing and the normal path.
                    if (PyList_Append(acc_op.ptr(), item)) {
                        Py_DECREF(item);
                        throw_pending();
                    }
                    Py_DECREF(item);
                }
                if (PyErr_Occurred()) throw_pending();
                if (PySequence_DelItem(operands.ptr(), *at)) throw_pending();
            }
            py::object all = steal(PySequence_Concat(acc_op.ptr(), operands.ptr()));
            py::object tuple = steal(PySequence_Tuple(all.ptr()));
            return steal(PyObject_Call(cls.ptr(), tuple.ptr(), nullptr));
        }
        // With no child of its own class, an And has nothing more to do here, and an Or without an
        // And child is already a clause.
        if (cls.ptr() == global_class(K_And).ptr() || !first_and) return borrow(c);
        // Or(a, And(b, c), And(d, e)) becomes And(Or(a, And(d, e), b), Or(a, And(d, e), c)). The
        // other operands are repeated in each new Or, so the tree can grow exponentially: an Or of
        // n two-operand Ands ends as 2^n clauses.
        py::list ors;
        py::object and_operands = attribute(first_and.ptr(), names().operands);
        py::object iterator = steal(PyObject_GetIter(and_operands.ptr()));
        while (PyObject* item = PyIter_Next(iterator.ptr())) {
            py::object op = steal(item);
            // Each new Or needs a fresh copy, since the And operand is appended to it; a shared
            // list would gather the operands of all the clauses.
            py::object clause = steal(PySequence_List(distributive.ptr()));
            if (PyList_Append(clause.ptr(), op.ptr())) throw_pending();
            ors.append(instantiate(K_Or, {clause.ptr()}));
        }
        if (PyErr_Occurred()) throw_pending();
        return instantiate(K_And, {ors.ptr()});
    });
}

// A step run to its fixpoint, with the debug lines of that step.
py::object to_fixpoint(py::object tree, PyObject* step_name, PyObject* debug, const char* mid, const char* last) {
    // At least one pass is run, and the last one just confirms that nothing changed. The test is
    // exactly_equals and not identity, so a tree that was rebuilt but is equal also ends the loop.
    // It ends only if the step reaches a tree that it leaves as it is.
    py::object pre = tree;
    py::object post = pass(pre.ptr(), step_name);
    while (!exactly_equal(pre.ptr(), post.ptr())) {
        if (truthy(borrow(debug))) debug_line(mid, post.ptr());
        pre = post;
        post = pass(pre.ptr(), step_name);
    }
    if (truthy(borrow(debug))) debug_line(last, post.ptr());
    return post;
}

// The order of the steps matters: first_step leaves just the connectives that second_step can
// negate, and third_step needs the negations on the variables, because it collects operands by
// is_literal. For example Not(If(a, b)) becomes Not(Or(Not(a), b)), and the second step brings
// that to And(a, Not(b)).
QUARVEX_RAW(to_cnf) {
    return guarded([&]() -> py::object {
        PyObject* a[2];
        bind_arguments("DistributiveCNF.to_cnf", args, nargs, kwnames, {"c", "debug"}, a, {nullptr, Py_False}, false);
        PyObject* debug = a[1];
        py::object first = pass(a[0], dn().first_step);
        if (truthy(borrow(debug))) debug_line("First step\t", first.ptr());
        py::object second = to_fixpoint(first, dn().second_step, debug, "Mid Second step\t", "Second step\t");
        return to_fixpoint(second, dn().third_step, debug, "Mid Third step\t", "Third step\t");
    });
}

// ------------------------------------------------------------ SymbolicCNF

QUARVEX_RAW(symbolic_init) {
    return guarded([&]() -> py::object {
        no_arguments("SymbolicCNF.__init__", args, nargs, kwnames);
        // Each instance gets its own new list, so clauses are not shared between formulas.
        py::list clauses;
        if (PyObject_SetAttr(args[0], dn().clauses, clauses.ptr())) throw_pending();
        return borrow(Py_None);
    });
}

QUARVEX_RAW(symbolic_add_clause) {
    return guarded([&]() -> py::object {
        PyObject* clause;
        bind_arguments("SymbolicCNF.add_clause", args, nargs, kwnames, {"clause"}, &clause, {});
        // The check comes before the append, so a refused clause raises and leaves the stored
        // clauses unchanged. It is called through the instance, which lets a subclass supply its
        // own check.
        steal(PyObject_CallMethodOneArg(args[0], dn().check_clause, clause));
        py::object clauses = attribute(args[0], dn().clauses);
        steal(PyObject_CallMethodOneArg(clauses.ptr(), dn().append, clause));
        return borrow(Py_None);
    });
}

// A clause is a disjunction: the first literal that evaluates to true decides it and the rest are
// not evaluated. An empty clause is False.
QUARVEX_RAW(symbolic_evaluate_clause) {
    return guarded([&]() -> py::object {
        PyObject* a[2];
        bind_arguments("SymbolicCNF._evaluate_clause", args, nargs, kwnames, {"clause", "interpretation"}, a, {},
                       false);
        py::object iterator = steal(PyObject_GetIter(a[0]));
        while (PyObject* item = PyIter_Next(iterator.ptr())) {
            py::object literal = steal(item);
            if (truthy(steal(PyObject_CallMethodOneArg(literal.ptr(), names().evaluate, a[1])))) return borrow(Py_True);
        }
        if (PyErr_Occurred()) throw_pending();
        return borrow(Py_False);
    });
}

// The formula is the conjunction of its clauses: the first one that does not hold ends the loop
// with False, and a formula without clauses is True.
QUARVEX_RAW(symbolic_evaluate) {
    return guarded([&]() -> py::object {
        PyObject* interpretation;
        bind_arguments("SymbolicCNF.evaluate", args, nargs, kwnames, {"interpretation"}, &interpretation, {});
        py::object clauses = attribute(args[0], dn().clauses);
        py::object iterator = steal(PyObject_GetIter(clauses.ptr()));
        while (PyObject* item = PyIter_Next(iterator.ptr())) {
            py::object clause = steal(item);
            // The method call takes the instance as its first entry, so the count of 3 includes
            // it. The offset flag permits the callee to overwrite that entry for a while, which is
            // fine because the array is local.
            PyObject* stack[3] = {args[0], clause.ptr(), interpretation};
            py::object holds = steal(PyObject_VectorcallMethod(dn()._evaluate_clause, stack,
                                                               3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
            if (!truthy(holds)) return borrow(Py_False);
        }
        if (PyErr_Occurred()) throw_pending();
        return borrow(Py_True);
    });
}

// Passes when the clause is a list, or a subclass of it, and every element says it is a literal;
// otherwise raises ValueError. A tuple is refused, while an empty list is accepted.
QUARVEX_RAW(symbolic_check_clause) {
    return guarded([&]() -> py::object {
        PyObject* clause;
        bind_arguments("SymbolicCNF.check_clause", args, nargs, kwnames, {"clause"}, &clause, {}, false);
        if (!PyList_Check(clause)) raise(PyExc_ValueError, "Not a clause (not a list)");
        py::object iterator = steal(PyObject_GetIter(clause));
        while (PyObject* item = PyIter_Next(iterator.ptr())) {
            py::object literal = steal(item);
            if (!truthy(steal(PyObject_CallMethodNoArgs(literal.ptr(), names().is_literal))))
                raise(PyExc_ValueError, "Not in clausal form");
        }
        if (PyErr_Occurred()) throw_pending();
        return borrow(Py_None);
    });
}

QUARVEX_RAW(symbolic_getitem) {
    return guarded([&]() -> py::object {
        PyObject* i;
        bind_arguments("SymbolicCNF.__getitem__", args, nargs, kwnames, {"i"}, &i, {});
        py::object clauses = attribute(args[0], dn().clauses);
        // The index goes to the stored list as it is, so negative indices and slices work as they
        // do on a list.
        return steal(PyObject_GetItem(clauses.ptr(), i));
    });
}

// ------------------------------------------------------ module functions

py::object module_function(const char* name) { return global(name); }

// The elements of a list-like value, read now.
py::object items_of(PyObject* c) { return steal(PySequence_List(c)); }

// Returns the position of the first element of c that is the complement of l1, or None. Position 0
// is a valid answer but false as a truth value, so callers must compare with None.
QUARVEX_RAW(find_negation) {
    return guarded([&]() -> py::object {
        PyObject* a[2];
        bind_arguments("_find_negation", args, nargs, kwnames, {"l1", "c"}, a, {}, false);
        py::object items = items_of(a[1]);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            py::object l2 = borrow(PyList_GET_ITEM(items.ptr(), i));
            // Both directions are tried because the Not may be on either side. With l1 = Not(a)
            // and c = [b, a], Not(l1) is Not(Not(a)) and does not match a, but Not(a) built from
            // the element equals l1, so the answer is 1.
            py::object not_l1 = instantiate(K_Not, {a[0]});
            if (exactly_equal(not_l1.ptr(), l2.ptr())) return steal(PyLong_FromSsize_t(i));
            py::object not_l2 = instantiate(K_Not, {l2.ptr()});
            if (exactly_equal(not_l2.ptr(), a[0])) return steal(PyLong_FromSsize_t(i));
        }
        return borrow(Py_None);
    });
}

QUARVEX_RAW(is_tautology) {
    return guarded([&]() -> py::object {
        PyObject* c;
        bind_arguments("_is_tautology", args, nargs, kwnames, {"c"}, &c, {}, false);
        py::object items = items_of(c);
        py::object finder = module_function("_find_negation");
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
            py::object l = borrow(PyList_GET_ITEM(items.ptr(), i));
            // Comparing with just the later literals is enough, because being complementary works
            // both ways. For [a, b, Not(a)] the first round searches [b, Not(a)] and finds a
            // match. The last literal gets an empty slice.
            py::object next_range = steal(PySequence_GetSlice(c, i + 1, PY_SSIZE_T_MAX));
            if (!call(finder.ptr(), {l.ptr(), next_range.ptr()}).is_none()) return borrow(Py_True);
        }
        return borrow(Py_False);
    });
}

QUARVEX_RAW(has_equals) {
    return guarded([&]() -> py::object {
        PyObject* a[2];
        bind_arguments("_has_equals", args, nargs, kwnames, {"l1", "c"}, a, {}, false);
        py::object iterator = steal(PyObject_GetIter(a[1]));
        while (PyObject* item = PyIter_Next(iterator.ptr())) {
            py::object l2 = steal(item);
            if (exactly_equal(a[0], l2.ptr())) return borrow(Py_True);
        }
        if (PyErr_Occurred()) throw_pending();
        return borrow(Py_False);
    });
}

QUARVEX_RAW(check_tautology) {
    return guarded([&]() -> py::object {
        PyObject* c;
        bind_arguments("_check_tautology", args, nargs, kwnames, {"c"}, &c, {}, false);
        py::object tester = module_function("_is_tautology");
        if (truthy(call(tester.ptr(), {c}))) raise(PyExc_ValueError, "Tautologies are not allowed as clauses");
        return borrow(Py_None);
    });
}

// Returns the resolvent of two clauses as a new list. For c1 = [a, b] and c2 = [Not(a), d, b], a
// conflicts with position 0 and b is kept; from c2, position 0 is skipped, d is added and b is
// already there, so the result is [b, d].
QUARVEX_RAW(resolve) {
    return guarded([&]() -> py::object {
        PyObject* a[2];
        bind_arguments("resolve", args, nargs, kwnames, {"c1", "c2"}, a, {}, false);
        py::object symbolic = global_class(K_SymbolicCNF);
        py::object check = attribute(symbolic.ptr(), dn().check_clause);
        // Both clauses are validated before any work, c1 completely before c2, so when both are
        // bad the error is about c1. The list check must precede the tautology test, which slices
        // its argument and builds negations of its elements.
        call(check.ptr(), {a[0]});
        call(module_function("_check_tautology").ptr(), {a[0]});
        call(check.ptr(), {a[1]});
        call(module_function("_check_tautology").ptr(), {a[1]});

        py::list resolved;
        py::object conflict = borrow(Py_None);
        py::object finder = module_function("_find_negation");
        py::object first = items_of(a[0]);
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(first.ptr()); ++k) {
            py::object l = borrow(PyList_GET_ITEM(first.ptr(), k));
            py::object i = call(finder.ptr(), {l.ptr(), a[1]});
            if (i.is_none()) {
                resolved.append(l);
            } else if (!conflict.is_none()) {
                // A second complementary pair means there is no useful resolvent: resolving on one
                // pair would leave the other in the result and make it a tautology. The answer is
                // then None, not a list.
                return borrow(Py_None);
            } else {
                conflict = i;
            }
        }
        py::object equals = module_function("_has_equals");
        py::object second = items_of(a[1]);
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(second.ptr()); ++k) {
            py::object position = steal(PyLong_FromSsize_t(k));
            // Skips the literal of c2 that was resolved away. When no conflict was found, None
            // equals no position, so every literal of c2 is considered.
            if (truthy(steal(PyObject_RichCompare(position.ptr(), conflict.ptr(), Py_EQ)))) continue;
            py::object l = borrow(PyList_GET_ITEM(second.ptr(), k));
            // The test runs against the growing result, so it drops literals already taken from c1
            // as well as repeats within c2.
            if (!truthy(call(equals.ptr(), {l.ptr(), resolved.ptr()}))) resolved.append(l);
        }
        return resolved;
    });
}

}  // namespace

// The kind of registration must match how each function reads its arguments: those that bind with
// has_self false are added as static, the others expect the instance in args[0]. Mixing them up
// would shift every argument by one.
void add_distributive_members(Kind k, ClassBuilder& b) {
    if (k == K_DistributiveCNF) {
        add_raw_static(b, "first_step", first_step);
        add_raw_static(b, "second_step", second_step);
        add_raw_static(b, "third_step", third_step);
        add_raw_static(b, "to_cnf", to_cnf);
        return;
    }
    if (k != K_SymbolicCNF) return;
    add_raw(b, "__init__", symbolic_init);
    add_raw(b, "add_clause", symbolic_add_clause);
    add_raw_static(b, "_evaluate_clause", symbolic_evaluate_clause);
    add_raw(b, "evaluate", symbolic_evaluate);
    add_raw_static(b, "check_clause", symbolic_check_clause);
    add_raw(b, "__getitem__", symbolic_getitem);
}

void add_resolution_functions(py::module_& m) {
    struct Entry {
        const char* name;
        RawFunction fn;
    };
    // These names are also the strings by which is_tautology, check_tautology and resolve find
    // their helpers at run time, so renaming an entry means changing those lookups too.
    const Entry entries[] = {
        {"_find_negation", find_negation}, {"_is_tautology", is_tautology}, {"_has_equals", has_equals},
        {"_check_tautology", check_tautology}, {"resolve", resolve},
    };
    py::object module_name = steal(PyModule_GetNameObject(m.ptr()));
    for (const Entry& e : entries) {
        // The function object keeps a pointer to its method definition, so the definition must
        // outlive it; raw_def provides static storage for that. No self is bound, and the module
        // name becomes the function's __module__.
        py::object fn = steal(PyCFunction_NewEx(raw_def(e.name, e.fn), nullptr, module_name.ptr()));
        m.attr(e.name) = fn;
    }
}

}  // namespace quarvex::modelling
