// Operator methods of Expression, operand merging and flattening, constant
// folding and tree rewriting.
//
// Every operator method is defined once, on Expression; the reflected and
// mirrored behaviour comes from the host's own dispatch. The operators reach
// `_constant_to_expression`, `_unify_or_instantiate` and `unify` through
// the node, natively when the node's class is ours with its original
// members. Rewriting (`map_tree`) is one loop over an explicit stack.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

#include <vector>

namespace quarvex::modelling {

namespace {

py::object attribute(PyObject* obj, PyObject* name) { return steal(PyObject_GetAttr(obj, name)); }

// The kinds whose nodes merge through semigroup_unify. The list must agree with base_of_kind: a
// class derived from AbelianSemiGroup but left out here would be treated by call_unify as one that
// refuses to merge.
bool is_semigroup_kind(int k) {
    return k == K_AbelianSemiGroup || k == K_Add || k == K_And || k == K_Xor || k == K_Or || k == K_Multiply;
}

// Nodes without children to descend into. rewrite_pass hands them straight to the function.
bool is_leaf_kind(int k) {
    return k == K_ExpressionVariable || k == K_Bool || k == K_Int || k == K_ExpressionConstant ||
           k == K_BoolConstant;
}

// ------------------------------------------------- _constant_to_expression

py::object constant_to_expression(PyObject* o) {
    // Tested before the integer check because bool is a subclass of int. In the other order True
    // would pass through as a plain number and not become the True_Constant node.
    if (PyBool_Check(o)) {
        py::object cls = global_class(K_BoolConstant);
        return attribute(cls.ptr(), o == Py_True ? names().True_Constant : names().False_Constant);
    }
    // Integers stay plain Python values inside the tree, and expressions are passed on as the same
    // object.
    if (PyLong_Check(o) || is_expression(o)) return borrow(o);
    // Formatting with a null spec equals format(o, ""), the text an f-string would show. An
    // operand of 1.5 ends in "Unexpected operand: 1.5".
    py::object text = steal(PyObject_Format(o, nullptr));
    raise_with_text(PyExc_ValueError, "Unexpected operand: ", text);
}

// A node of a foreign class is asked by method name, so that a subclass overriding
// _constant_to_expression decides how its operands are converted.
py::object converted(PyObject* self, PyObject* o) {
    if (own_kind(self) != K_FOREIGN) return constant_to_expression(o);
    static PyObject* name = PyUnicode_InternFromString("_constant_to_expression");
    return steal(PyObject_CallMethodOneArg(self, name, o));
}

// ------------------------------------------------------------ merging

// a.unify(o, cls, is_primary) for an AbelianSemiGroup `self`.
py::object semigroup_unify(PyObject* self, PyObject* o, PyObject* cls, bool primary) {
    int self_in = PyObject_IsInstance(self, cls);
    if (self_in < 0) throw_pending();
    // None means that no merge is possible, and the caller then asks the other operand or builds a
    // new node. An Or node asked to merge under And ends here.
    if (!self_in) return borrow(Py_None);
    int o_in = PyObject_IsInstance(o, cls);
    if (o_in < 0) throw_pending();
    py::object mine = attribute(self, names().operands);
    // The items collected below are borrowed pointers. This object keeps the operands alive until
    // the new node has been made.
    py::object mine_fast = steal(PySequence_Fast(mine.ptr(), "operands"));
    std::vector<PyObject*> items;
    // Declared outside the lambda for the same reason: if it ended with the lambda, the other
    // side's operands could be freed while items still points at them.
    py::object theirs_fast;
    auto append_mine = [&] {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(mine_fast.ptr()); ++i)
            items.push_back(PySequence_Fast_GET_ITEM(mine_fast.ptr(), i));
    };
    auto append_other = [&] {
        if (o_in) {
            py::object theirs = attribute(o, names().operands);
            theirs_fast = steal(PySequence_Fast(theirs.ptr(), "operands"));
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(theirs_fast.ptr()); ++i)
                items.push_back(PySequence_Fast_GET_ITEM(theirs_fast.ptr(), i));
        } else {
            items.push_back(o);
        }
    };
    // The primary side puts its own operands first. And(a, b) merging c gives the order a, b, c as
    // primary and c, a, b otherwise. If the other side is an And(c, d), its operands are spliced
    // in one by one: a, b, c, d.
    if (primary) {
        append_mine();
        append_other();
    } else {
        append_other();
        append_mine();
    }
    return make_node_of(cls, items.data(), static_cast<Py_ssize_t>(items.size()));
}

// c.unify(d, cls, is_primary=True), natively for our own classes.
py::object call_unify(PyObject* c, PyObject* d, PyObject* cls) {
    int k = own_kind(c);
    if (k != K_FOREIGN) {
        if (is_semigroup_kind(k)) return semigroup_unify(c, d, cls, true);
        // The non-semigroup classes use Expression.unify, which answers None, so the call can be
        // skipped.
        return borrow(Py_None);
    }
    py::object method = attribute(c, names().unify);
    PyObject* argv[] = {d, cls, Py_True};
    py::object kw = py::make_tuple(py::reinterpret_borrow<py::object>(names().is_primary));
    // The count of 2 covers the positional arguments d and cls. The third entry of argv is the
    // value for the keyword is_primary named in the tuple.
    return steal(PyObject_Vectorcall(method.ptr(), argv, 2, kw.ptr()));
}

bool plain_properties(PyObject* p) { return own_kind(p) == K_ExpressionProperties; }

bool can_unify_not_expression(PyObject* props) {
    // Reads the flag directly for our own properties class. A set force_parenthesis means the
    // operand must stay a separate node.
    if (plain_properties(props)) return !truthy(attribute(props, names().force_parenthesis));
    return truthy(steal(PyObject_CallMethodNoArgs(props, names().can_unify_not_expression)));
}

py::object unify_or_instantiate(PyObject* a, PyObject* b, PyObject* cls) {
    const Names& n = names();
    bool a_node = is_expression(a), b_node = is_expression(b);
    PyObject* pair[] = {a, b};
    // Stays empty for a plain value such as an integer, so pa and pb may be used only behind the
    // a_node and b_node tests.
    py::object pa = a_node ? attribute(a, n._properties) : py::object();
    py::object pb = b_node ? attribute(b, n._properties) : py::object();
    // 1. forced parentheses refuse the merge
    if ((a_node && !can_unify_not_expression(pa.ptr())) || (b_node && !can_unify_not_expression(pb.ptr())))
        return make_node_of(cls, pair, 2);
    // 2. unequal properties refuse it
    if (a_node && b_node) {
        bool same;
        if (plain_properties(pa.ptr()) && plain_properties(pb.ptr())) {
            // Identity is tried first, which settles the usual case of two True or False flags
            // without a comparison call.
            py::object fa = attribute(pa.ptr(), n.force_parenthesis), fb = attribute(pb.ptr(), n.force_parenthesis);
            same = fa.ptr() == fb.ptr() || truthy(steal(PyObject_RichCompare(fa.ptr(), fb.ptr(), Py_EQ)));
        } else {
            same = truthy(steal(PyObject_CallMethodOneArg(pa.ptr(), n.can_unify, pb.ptr())));
        }
        // The operands disagree on their properties, so they become the two children of a new node
        // and neither side's properties are carried over.
        if (!same) return make_node_of(cls, pair, 2);
    }
    // 3. merge, the left operand asked first
    if (a_node) {
        py::object r = call_unify(a, b, cls);
        if (!r.is_none()) return r;
    }
    if (b_node) {
        // The right operand merges as the primary side too, so its operands come first: x & (a &
        // b) yields And(a, b, x). The left operand was asked before and answered None.
        py::object r = call_unify(b, a, cls);
        if (!r.is_none()) return r;
    }
    // 4. a new node, 5. with the properties of its expression operand(s).
    // Our own properties answer unify by returning themselves, so they are
    // known before the node is made.
    py::object props;
    py::object e;
    if (a_node && b_node && plain_properties(pa.ptr())) {
        props = pa;
        e = make_node_of(cls, pair, 2, props.ptr());
    } else if ((a_node != b_node) && plain_properties((a_node ? pa : pb).ptr())) {
        props = a_node ? pa : pb;
        e = make_node_of(cls, pair, 2, props.ptr());
    } else {
        e = make_node_of(cls, pair, 2);
        if (a_node && b_node) {
            // A foreign properties object may compute its merged form in Python code, so it is
            // asked after the node has been constructed.
            props = steal(PyObject_CallMethodOneArg(pa.ptr(), n.unify, pb.ptr()));
        } else if (a_node || b_node) {
            py::object& p = a_node ? pa : pb;
            props = steal(PyObject_CallMethodNoArgs(p.ptr(), n.unify_not_expression));
        }
    }
    // When both operands are plain values props is empty, and the node keeps what its constructor
    // gave it.
    if (props && PyObject_SetAttr(e.ptr(), n._properties, props.ptr())) throw_pending();
    return e;
}

// The class is read from the module globals on each use. The native path is taken just for an
// unpatched receiver; otherwise the node's own _unify_or_instantiate is called with the same three
// arguments.
py::object instantiate_through(PyObject* self, PyObject* a, PyObject* b, Kind k) {
    py::object cls = global_class(k);
    if (own_kind(self) != K_FOREIGN) return unify_or_instantiate(a, b, cls.ptr());
    static PyObject* name = PyUnicode_InternFromString("_unify_or_instantiate");
    py::object method = attribute(self, name);
    PyObject* argv[] = {a, b, cls.ptr()};
    return steal(PyObject_Vectorcall(method.ptr(), argv, 3, nullptr));
}

// ------------------------------------------------------------ operators

template <Kind K, bool Reflected>
QUARVEX_RAW(merging_operator) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("operator", args, nargs, kwnames, {"o"}, &o, {});
        py::object other = converted(args[0], o);
        // Python calls the reflected form on the right operand, so the pair is swapped back. For 5
        // - x the call is x.__rsub__(5), and the operands must stay 5 and x, since subtraction and
        // power depend on the order.
        return Reflected ? instantiate_through(args[0], other.ptr(), args[0], K)
                         : instantiate_through(args[0], args[0], other.ptr(), K);
    });
}

// Comparisons build a constraint node and do no merging: x == 3 creates Equality(x, 3), not a
// bool. Code that wants to know whether two trees are the same must use exactly_equals.
template <Kind K>
QUARVEX_RAW(comparison_operator) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("comparison", args, nargs, kwnames, {"o"}, &o, {});
        py::object other = converted(args[0], o);
        py::object cls = global_class(K);
        PyObject* argv[] = {args[0], other.ptr()};
        return steal(PyObject_Vectorcall(cls.ptr(), argv, 2, nullptr));
    });
}

template <Kind K>
QUARVEX_RAW(unary_operator) {
    return guarded([&] {
        no_arguments("operator", args, nargs, kwnames);
        return make_node(K, args, 1);
    });
}

// Installed as a static method, hence the false for has_self: the operand is the first argument.
QUARVEX_RAW(constant_to_expression_method) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("Expression._constant_to_expression", args, nargs, kwnames, {"o"}, &o, {}, false);
        return constant_to_expression(o);
    });
}

QUARVEX_RAW(unify_or_instantiate_method) {
    return guarded([&] {
        PyObject* abc[3];
        bind_arguments("Expression._unify_or_instantiate", args, nargs, kwnames, {"a", "b", "cls"}, abc, {}, false);
        return unify_or_instantiate(abc[0], abc[1], abc[2]);
    });
}

// The default for classes that can't absorb operands. The arguments are bound merely to reject a
// wrong call, and None tells unify_or_instantiate to look elsewhere.
QUARVEX_RAW(expression_unify) {
    return guarded([&] {
        PyObject* p[3];
        bind_arguments("Expression.unify", args, nargs, kwnames, {"o", "cls", "is_primary"}, p, {});
        return borrow(Py_None);
    });
}

QUARVEX_RAW(semigroup_unify_method) {
    return guarded([&] {
        PyObject* p[3];
        bind_arguments("AbelianSemiGroup.unify", args, nargs, kwnames, {"o", "cls", "is_primary"}, p, {});
        return semigroup_unify(args[0], p[0], p[1], truthy(p[2]));
    });
}

QUARVEX_RAW(flatten_method) {
    return guarded([&] {
        no_arguments("AbelianSemiGroup.flatten", args, nargs, kwnames);
        PyObject* self = args[0];
        // The receiver's own class decides both which children are expanded and what is built at
        // the end. A child of a subclass also passes the instance test and is expanded.
        PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
        py::object to_expand = operands_of(self);
        std::vector<py::object> expanded;
        // Works level by level, so shallow operands end up before deeper ones. For And(And(a, b),
        // c) the first round keeps c and queues a and b, and the second keeps those, giving And(c,
        // a, b). The loop ends after a level in which nothing was expanded.
        while (PyList_GET_SIZE(to_expand.ptr()) > 0) {
            py::list next;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(to_expand.ptr()); ++i) {
                py::object e = borrow(PyList_GET_ITEM(to_expand.ptr(), i));
                int r = PyObject_IsInstance(e.ptr(), cls);
                if (r < 0) throw_pending();
                if (r) {
                    py::object below = operands_of(e.ptr());
                    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(below.ptr()); ++j)
                        if (PyList_Append(next.ptr(), PyList_GET_ITEM(below.ptr(), j))) throw_pending();
                } else {
                    expanded.push_back(std::move(e));
                }
            }
            to_expand = std::move(next);
        }
        std::vector<PyObject*> items;
        for (auto& e : expanded) items.push_back(e.ptr());
        return make_node_of(cls, items.data(), static_cast<Py_ssize_t>(items.size()));
    });
}

QUARVEX_RAW(semigroup_try_flatten) {
    return guarded([&] {
        no_arguments("AbelianSemiGroup.try_flatten", args, nargs, kwnames);
        // Goes through the method name so that a subclass with its own flatten is respected.
        return steal(PyObject_CallMethodNoArgs(args[0], names().flatten));
    });
}

// ------------------------------------------------------------- folding

// cls.operate(a, b), natively for our own n-ary classes.
py::object call_operate(PyObject* cls, PyObject* const* values, Py_ssize_t n) {
    py::object method = attribute(cls, names().operate);
    return steal(PyObject_Vectorcall(method.ptr(), values, n, nullptr));
}

QUARVEX_RAW(semigroup_try_simplify_constants) {
    return guarded([&] {
        no_arguments("AbelianSemiGroup.try_simplify_constants", args, nargs, kwnames);
        PyObject* self = args[0];
        PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
        py::object ops = attribute(self, names().operands);
        // A list of its own, so the loop isn't affected if an operate written in Python changes
        // the node's operands.
        py::object fast = steal(PySequence_List(ops.ptr()));
        py::object folded;
        std::vector<py::object> kept;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fast.ptr()); ++i) {
            py::object op = borrow(PyList_GET_ITEM(fast.ptr(), i));
            // Expression operands are kept in their order, including BoolConstant nodes. Folding
            // applies to the plain Python values.
            if (is_expression(op.ptr())) {
                kept.push_back(std::move(op));
            } else if (!folded) {
                folded = std::move(op);
            } else {
                PyObject* pair[] = {folded.ptr(), op.ptr()};
                // Folds from left to right through the class's operate. Add(2, x, 3) first takes
                // 2, keeps x, then combines 2 and 3 into 5 and is rebuilt as Add(5, x).
                folded = call_operate(cls, pair, 2);
            }
        }
        // Without a plain value there is nothing to fold, and the same node is returned, not a
        // copy.
        if (!folded) return borrow(self);
        std::vector<PyObject*> items{folded.ptr()};
        for (auto& k : kept) items.push_back(k.ptr());
        return make_node_of(cls, items.data(), static_cast<Py_ssize_t>(items.size()));
    });
}

// The form for nodes with a fixed number of operands: all of them are spread into the class's
// operate, and its result is returned as it is. Substract(5, 3) therefore becomes the plain number
// 2 and not a node.
QUARVEX_RAW(expression_try_simplify_constants) {
    return guarded([&] {
        no_arguments("Expression.try_simplify_constants", args, nargs, kwnames);
        py::object ops = operands_of(args[0]);
        py::object tuple = steal(PySequence_Tuple(ops.ptr()));
        py::object method = attribute(reinterpret_cast<PyObject*>(Py_TYPE(args[0])), names().operate);
        return steal(PyObject_Call(method.ptr(), tuple.ptr(), nullptr));
    });
}

using Inplace = PyObject* (*)(PyObject*, PyObject*);

template <Inplace Op>
QUARVEX_RAW(nary_operate) {
    return guarded([&] {
        if (kwnames && PyTuple_GET_SIZE(kwnames)) raise(PyExc_TypeError, "operate() takes no keyword arguments");
        // The same error that reading args[0] from an empty argument tuple gives in Python.
        if (nargs < 1) raise(PyExc_IndexError, "tuple index out of range");
        py::object acc = borrow(args[0]);
        // A left fold in argument order: operate(1, 2, 3) for Add goes from 1 to 3 to 6. A single
        // argument is returned unchanged.
        for (Py_ssize_t i = 1; i < nargs; ++i) acc = steal(Op(acc.ptr(), args[i]));
        return acc;
    });
}

// The C function takes a modulus as third argument, and None stands for no modulus. The wrapper
// gives it the two-argument shape that binary_operate expects.
PyObject* power_of(PyObject* a, PyObject* b) { return PyNumber_Power(a, b, Py_None); }

template <Inplace Op>
QUARVEX_RAW(binary_operate) {
    return guarded([&] {
        PyObject* ab[2];
        bind_arguments("operate", args, nargs, kwnames, {"a", "b"}, ab, {}, false);
        return steal(Op(ab[0], ab[1]));
    });
}

template <PyObject* (*Op)(PyObject*)>
QUARVEX_RAW(unary_operate) {
    return guarded([&] {
        PyObject* a;
        bind_arguments("operate", args, nargs, kwnames, {"a"}, &a, {}, false);
        return steal(Op(a));
    });
}

QUARVEX_RAW(if_operate) {
    return guarded([&] {
        PyObject* ab[2];
        bind_arguments("If.operate", args, nargs, kwnames, {"a", "b"}, ab, {}, false);
        // Implication: a false condition makes the result True, whatever b is. Otherwise b itself
        // is returned and not its truth value, so (False, 7) gives True and (True, 0) gives 0.
        if (!truthy(ab[0])) return borrow(Py_True);
        return borrow(ab[1]);
    });
}

QUARVEX_RAW(iff_operate) {
    return guarded([&] {
        PyObject* ab[2];
        bind_arguments("Iff.operate", args, nargs, kwnames, {"a", "b"}, ab, {}, false);
        bool ta = truthy(ab[0]);
        bool tb = truthy(ab[1]);
        // When both are truthy the second operand itself is returned, so (1, 3) gives 3. Two falsy
        // values give True and a mixed pair gives False.
        if (ta && tb) return borrow(ab[1]);
        return borrow(!ta && !tb ? Py_True : Py_False);
    });
}

// ------------------------------------------------------------ rewriting

bool is_sequence_of_functions(PyObject* fn) { return PyList_Check(fn) || PyTuple_Check(fn); }

// One pass of f over the tree below `root`, bottom-up.
py::object rewrite_pass(PyObject* root, PyObject* f) {
    // A node whose children are being rewritten: its class for the rebuild, the index of the next
    // child, and the finished results in child order. The results are owned because f may return a
    // fresh object that nothing else holds.
    struct Frame {
        py::object cls;
        Children ch;
        Py_ssize_t i = 0;
        std::vector<py::object> replacements;
    };
    // Depth costs heap memory here and not C stack, so a long chain of nested nodes doesn't
    // exhaust the latter.
    std::vector<Frame> stack;
    auto open = [&](PyObject* node) {
        Frame frame;
        frame.cls = borrow(reinterpret_cast<PyObject*>(Py_TYPE(node)));
        children_of(node, frame.ch);
        stack.push_back(std::move(frame));
    };
    open(root);
    while (true) {
        Frame& top = stack.back();
        if (top.i < top.ch.size()) {
            py::object op = borrow(top.ch.at(top.i));
            // Advanced before the child is opened, so that this frame goes on with the next child
            // when the child's result comes back.
            ++top.i;
            int k = own_kind(op.ptr());
            if (is_node_kind(k) && !is_leaf_kind(k)) {
                // Pushing a frame may move the vector's storage and leave top dangling. The loop
                // starts over at once and fetches the reference again.
                open(op.ptr());
                continue;
            }
            py::object replacement;
            if (k == K_FOREIGN && is_expression(op.ptr())) {
                // A foreign node runs its own map_tree, which may enter this function again
                // through the C stack. The guard turns runaway nesting into a RecursionError.
                NestedCall nested;
                replacement = steal(PyObject_CallMethodOneArg(op.ptr(), names().map_tree, f));
            } else {
                replacement = steal(PyObject_CallOneArg(f, op.ptr()));  // a leaf of ours, or a plain value
            }
            top.replacements.push_back(std::move(replacement));
            continue;
        }
        std::vector<PyObject*> items;
        for (auto& r : top.replacements) items.push_back(r.ptr());
        // Rebuilt even if no child changed, so f sees a new node whose children are already
        // rewritten. For And(x, Or(y, z)) the calls of f come in the order x, y, z, Or, And.
        py::object rebuilt = make_node_of(top.cls.ptr(), items.data(), static_cast<Py_ssize_t>(items.size()));
        py::object result = steal(PyObject_CallOneArg(f, rebuilt.ptr()));
        stack.pop_back();
        if (stack.empty()) return result;
        // The finished result takes the child's place in the parent frame. An empty stack, tested
        // just before, means that it was the root's.
        stack.back().replacements.push_back(std::move(result));
    }
}

QUARVEX_RAW(map_tree_method) {
    return guarded([&] {
        PyObject* fn;
        bind_arguments("Expression.map_tree", args, nargs, kwnames, {"fn"}, &fn, {});
        // A single callable is treated as a sequence of one. A list is copied, so a function that
        // alters it during the walk doesn't change which passes run.
        py::object functions = is_sequence_of_functions(fn) ? steal(PySequence_List(fn)) : py::object(py::make_tuple(borrow(fn)));
        py::object fast = steal(PySequence_Fast(functions.ptr(), ""));
        CollectorPause pause;
        py::object current = borrow(args[0]);
        // Each function gets a full pass of its own over the output of the one before. With an
        // empty list the receiver is returned as it is.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i)
            current = rewrite_pass(current.ptr(), PySequence_Fast_GET_ITEM(fast.ptr(), i));
        return current;
    });
}

QUARVEX_RAW(leaf_map_tree) {
    return guarded([&] {
        PyObject* fn;
        bind_arguments("map_tree", args, nargs, kwnames, {"fn"}, &fn, {});
        // A leaf has no children, so rewriting it is one call of the function. This matches what
        // rewrite_pass does with a leaf below the root.
        return steal(PyObject_CallOneArg(fn, args[0]));
    });
}

// Tests for a fixed point by structure. The == operator can't serve here, because on nodes it
// builds an Equality.
bool stops(PyObject* result, PyObject* previous) {
    if (own_kind(result) != K_FOREIGN && is_node_kind(own_kind(result))) return call_exactly_equals(result, previous);
    return truthy(steal(PyObject_CallMethodOneArg(result, names().exactly_equals, previous)));
}

QUARVEX_RAW(map_tree_convergence) {
    return guarded([&] {
        PyObject* fn;
        bind_arguments("Expression.map_tree_convergence", args, nargs, kwnames, {"fn"}, &fn, {});
        py::object previous = borrow(args[0]);
        py::object result = steal(PyObject_CallMethodOneArg(args[0], names().map_tree, fn));
        // Ends after the first pass whose output equals its input, so one extra pass confirms the
        // result. There is no limit on the rounds: fn has to settle, and one that flips between
        // two forms would keep the loop running.
        while (!stops(result.ptr(), previous.ptr())) {
            previous = result;
            result = steal(PyObject_CallMethodOneArg(result.ptr(), names().map_tree, fn));
        }
        return result;
    });
}

QUARVEX_RAW(map_convergence) {
    return guarded([&] {
        PyObject* fn;
        bind_arguments("Expression.map_convergence", args, nargs, kwnames, {"fn"}, &fn, {});
        py::object previous = borrow(args[0]);
        // Here fn receives the whole expression and no walk takes place, so descending is up to
        // fn. The stopping rule is the same as in map_tree_convergence, and so is the need for fn
        // to settle.
        py::object result = steal(PyObject_CallOneArg(fn, args[0]));
        while (!stops(result.ptr(), previous.ptr())) {
            previous = result;
            result = steal(PyObject_CallOneArg(fn, result.ptr()));
        }
        return result;
    });
}

QUARVEX_RAW(distributive_cnf) {
    return guarded([&] {
        PyObject* debug;
        bind_arguments("Expression.distributive_cnf", args, nargs, kwnames, {"debug"}, &debug, {Py_False});
        // The conversion is defined for Boolean expressions, so an expression with an integer part
        // is refused before DistributiveCNF is touched.
        if (!call_is_fully_boolean(args[0])) raise_bare(PyExc_AssertionError);
        py::object cls = global_class(K_DistributiveCNF);
        static PyObject* to_cnf = PyUnicode_InternFromString("to_cnf");
        static PyObject* debug_name = PyUnicode_InternFromString("debug");
        py::object method = attribute(cls.ptr(), to_cnf);
        PyObject* argv[] = {args[0], debug};
        py::object kw = py::make_tuple(borrow(debug_name));
        // One positional argument, the expression, followed by debug as a keyword: the call is
        // DistributiveCNF.to_cnf(self, debug=debug).
        return steal(PyObject_Vectorcall(method.ptr(), argv, 1, kw.ptr()));
    });
}

}  // namespace

// ------------------------------------------------------------ installers

void add_operator_members(ClassBuilder& b) {
    // There are no reflected comparisons to install. Python evaluates 3 < x as x.__gt__(3), which
    // gives GreaterThan(x, 3).
    add_raw(b, "__eq__", comparison_operator<K_Equality>);
    add_raw(b, "__and__", merging_operator<K_And, false>);
    add_raw(b, "__rand__", merging_operator<K_And, true>);
    add_raw(b, "__or__", merging_operator<K_Or, false>);
    add_raw(b, "__ror__", merging_operator<K_Or, true>);
    add_raw(b, "__lt__", comparison_operator<K_LessThan>);
    add_raw(b, "__le__", comparison_operator<K_LessOrEqual>);
    add_raw(b, "__gt__", comparison_operator<K_GreaterThan>);
    add_raw(b, "__ge__", comparison_operator<K_GreaterOrEqual>);
    add_raw(b, "__add__", merging_operator<K_Add, false>);
    add_raw(b, "__radd__", merging_operator<K_Add, true>);
    add_raw(b, "__xor__", merging_operator<K_Xor, false>);
    add_raw(b, "__rxor__", merging_operator<K_Xor, true>);
    add_raw(b, "__sub__", merging_operator<K_Substract, false>);
    add_raw(b, "__rsub__", merging_operator<K_Substract, true>);
    add_raw(b, "__invert__", unary_operator<K_Not>);
    add_raw(b, "__neg__", unary_operator<K_Minus>);
    add_raw(b, "__mul__", merging_operator<K_Multiply, false>);
    add_raw(b, "__rmul__", merging_operator<K_Multiply, true>);
    add_raw(b, "__pow__", merging_operator<K_Power, false>);
    add_raw(b, "__rpow__", merging_operator<K_Power, true>);
    add_raw_static(b, "_constant_to_expression", constant_to_expression_method);
    add_raw_static(b, "_unify_or_instantiate", unify_or_instantiate_method);
    add_raw(b, "unify", expression_unify);
}

void add_rewriting_members(ClassBuilder& b) {
    add_raw(b, "map_tree", map_tree_method);
    add_raw(b, "map_tree_convergence", map_tree_convergence);
    add_raw(b, "map_convergence", map_convergence);
}

void add_distribution_member(ClassBuilder& b) { add_raw(b, "distributive_cnf", distributive_cnf); }

void add_folding_member(ClassBuilder& b) {
    add_raw(b, "try_simplify_constants", expression_try_simplify_constants);
}

// These reuse the names unify and try_simplify_constants installed for Expression, so a semigroup
// class finds its own versions first and the general ones stay in force for the other nodes.
void add_abelian_merging_members(ClassBuilder& b) {
    add_raw(b, "unify", semigroup_unify_method);
    add_raw(b, "try_flatten", semigroup_try_flatten);
    add_raw(b, "flatten", flatten_method);
    add_raw(b, "try_simplify_constants", semigroup_try_simplify_constants);
}

void add_leaf_map_tree(ClassBuilder& b) { add_raw(b, "map_tree", leaf_map_tree); }

// The shape of operate has to fit the node: any number of values for the semigroup classes, two
// for the binary ones, one for Not and Minus. The general folding spreads all operands into it,
// and a mismatch would raise TypeError.
void add_operate(Kind k, ClassBuilder& b) {
    switch (k) {
        // The in-place functions fall back to the ordinary operator for types without an in-place
        // form. Integers thus yield a new object and the operands stay untouched.
        case K_Add: add_raw_static(b, "operate", nary_operate<PyNumber_InPlaceAdd>); break;
        case K_Multiply: add_raw_static(b, "operate", nary_operate<PyNumber_InPlaceMultiply>); break;
        case K_And: add_raw_static(b, "operate", nary_operate<PyNumber_InPlaceAnd>); break;
        case K_Or: add_raw_static(b, "operate", nary_operate<PyNumber_InPlaceOr>); break;
        case K_Xor: add_raw_static(b, "operate", nary_operate<PyNumber_InPlaceXor>); break;
        case K_Not: add_raw_static(b, "operate", unary_operate<PyNumber_Invert>); break;
        case K_Minus: add_raw_static(b, "operate", unary_operate<PyNumber_Negative>); break;
        case K_Substract: add_raw_static(b, "operate", binary_operate<PyNumber_Subtract>); break;
        case K_Power: add_raw_static(b, "operate", binary_operate<power_of>); break;
        // Python has no operator for implication or equivalence, so these two have functions of
        // their own.
        case K_If: add_raw_static(b, "operate", if_operate); break;
        case K_Iff: add_raw_static(b, "operate", iff_operate); break;
        default: break;
    }
}

}  // namespace quarvex::modelling
