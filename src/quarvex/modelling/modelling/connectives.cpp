// The Boolean connectives (And, Or, Xor, Not, If, Iff) and the arithmetic
// nodes (Add, Multiply, Substract, Minus, Power): constructors, evaluation,
// the literal and clause tests. Evaluation of a whole tree is one loop over
// an explicit stack of frames, one frame per node being evaluated.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

#include <vector>

namespace quarvex::modelling {

namespace {

// Kinds that `evaluate_tree` answers without opening a frame: variables are looked up by name and
// constants carry their value.
bool is_leaf_kind(int k) {
    return k == K_ExpressionVariable || k == K_Bool || k == K_Int || k == K_ExpressionConstant ||
           k == K_BoolConstant;
}

py::object leaf_value(PyObject* leaf, int k, PyObject* interpretation) {
    if (k == K_ExpressionConstant || k == K_BoolConstant) return steal(PyObject_GetAttr(leaf, names().constant));
    py::object name = steal(PyObject_GetAttr(leaf, names().name));
    // The shortcut is for exact dicts only; a subclass may define `__missing__` or its own
    // `__getitem__`, which just the general lookup below respects.
    if (PyDict_CheckExact(interpretation)) {
        PyObject* found = PyDict_GetItemWithError(interpretation, name.ptr());
        if (found) return borrow(found);
        if (PyErr_Occurred()) throw_pending();
    }
    // Also reached when an exact dict lacks the name, so the KeyError is the one the host raises
    // itself.
    return steal(PyObject_GetItem(interpretation, name.ptr()));
}

int comparison_op(int k) {
    switch (k) {
        case K_Equality: return Py_EQ;
        case K_LessThan: return Py_LT;
        case K_LessOrEqual: return Py_LE;
        case K_GreaterThan: return Py_GT;
        // Every kind not listed is taken as greater-or-equal, so callers must pass one of the
        // comparison kinds.
        default: return Py_GE;
    }
}

struct Frame {
    py::object node;
    int kind;
    Children ch;
    // How many operands have been handed out. It is raised before the operand's value arrives, so
    // `accept` sees 1 for the first operand and 2 for the second.
    Py_ssize_t i = 0;
    // Empty until the first value is stored, except for Add and Multiply, which start from 0 and
    // 1.
    py::object acc;
    // A sum of exact ints and bools kept in a machine word until a value of
    // another type (or an overflow) asks for the host's `+=`; the result is
    // the same int the host gives.
    long long small_sum = 0;
    // While this is true the running total is `acc` plus `small_sum`; `settle_sum` merges the two
    // and ends the mode for this frame.
    bool summing = false;
};

void settle_sum(Frame& f) {
    if (!f.summing) return;
    f.summing = false;
    py::object part = steal(PyLong_FromLongLong(f.small_sum));
    f.acc = steal(PyNumber_InPlaceAdd(f.acc.ptr(), part.ptr()));
}

// Starts the evaluation of `node` with the semantics of class `k`.
void open_frame(std::vector<Frame>& stack, PyObject* node, int k) {
    Frame f;
    f.node = borrow(node);
    f.kind = k;
    fields_of(node, k, f.ch);
    // Refused before any operand is evaluated, so no lookup or foreign code has run by then.
    if (k == K_Xor && f.ch.size() < 2) raise_bare(PyExc_AssertionError);
    if (k == K_Add) {
        // The starting value makes an empty sum 0, just as an empty product below is 1.
        f.acc = steal(PyLong_FromLong(0));
        f.summing = true;
    }
    if (k == K_Multiply) f.acc = steal(PyLong_FromLong(1));
    // May move the whole stack in memory, so a Frame reference taken before this call must not be
    // used after it.
    stack.push_back(std::move(f));
}

// Takes the value of the frame's operand number f.i - 1; true when the
// frame has its result in f.acc.
bool accept(Frame& f, py::object v) {
    switch (f.kind) {
        case K_And:
            // The first falsy value settles an And: for 1, 0, 5 the result is False after the
            // second operand and the third is not evaluated. The answer is the bool itself, not
            // the operand's value.
            if (!truthy(v)) {
                f.acc = borrow(Py_False);
                return true;
            }
            return false;
        case K_Or:
            if (truthy(v)) {
                f.acc = borrow(Py_True);
                return true;
            }
            return false;
        case K_Xor:
            // The second operand uses the plain operator so that the first value, which may belong
            // to the interpretation, is not changed in place. From the third on, `^=` works on the
            // intermediate result.
            if (f.i == 1) f.acc = v;
            else if (f.i == 2) f.acc = steal(PyNumber_Xor(f.acc.ptr(), v.ptr()));
            else f.acc = steal(PyNumber_InPlaceXor(f.acc.ptr(), v.ptr()));
            return false;
        case K_Not:
            f.acc = borrow(truthy(v) ? Py_False : Py_True);
            return true;
        case K_If:
            if (f.i == 1) {
                // A falsy condition gives True without evaluating the right side. Otherwise the
                // right side's own value is the result, not converted to a bool.
                if (!truthy(v)) {
                    f.acc = borrow(Py_True);
                    return true;
                }
                return false;
            }
            f.acc = v;
            return true;
        case K_Iff:
            if (f.i == 1) {
                f.acc = v;
                return false;
            }
            // Compares the values themselves and not their truth: 1 and True are equal, 1 and 2
            // are not, although both are truthy.
            f.acc = steal(PyObject_RichCompare(f.acc.ptr(), v.ptr(), Py_EQ));
            return true;
        case K_Add:
            if (f.summing) {
                long long add;
                bool small = false;
                // Tested separately because the exact int check below turns bools away.
                if (PyBool_Check(v.ptr())) {
                    add = v.ptr() == Py_True;
                    small = true;
                } else if (PyLong_CheckExact(v.ptr())) {
                    int overflow = 0;
                    add = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
                    // With each addend below 2^61 in size and the sum below 2^62 before adding,
                    // the new sum stays under 2^62 + 2^61, which a 64-bit word holds.
                    small = !overflow && add > -(1LL << 61) && add < (1LL << 61);
                }
                if (small && f.small_sum > -(1LL << 62) && f.small_sum < (1LL << 62)) {
                    f.small_sum += add;
                    return false;
                }
                // Values of 2, 3 and 0.5 show the switch: `small_sum` reaches 5, is folded into
                // `acc` as 0 + 5, and the line below makes 5.5. Later operands then go straight to
                // `acc`.
                settle_sum(f);
            }
            f.acc = steal(PyNumber_InPlaceAdd(f.acc.ptr(), v.ptr()));
            return false;
        case K_Multiply:
            f.acc = steal(PyNumber_InPlaceMultiply(f.acc.ptr(), v.ptr()));
            return false;
        case K_Substract:
        case K_Power:
            if (f.i == 1) {
                f.acc = v;
                return false;
            }
            // None as the third argument makes this the ordinary two-operand power, without a
            // modulus.
            f.acc = f.kind == K_Substract ? steal(PyNumber_Subtract(f.acc.ptr(), v.ptr()))
                                          : steal(PyNumber_Power(f.acc.ptr(), v.ptr(), Py_None));
            return true;
        case K_Minus:
            f.acc = steal(PyNumber_Negative(v.ptr()));
            return true;
        case K_ImplicitConstraint:
            f.acc = v;
            return true;
        default:  // the five comparisons
            if (f.i == 1) {
                f.acc = v;
                return false;
            }
            f.acc = steal(PyObject_RichCompare(f.acc.ptr(), v.ptr(), comparison_op(f.kind)));
            return true;
    }
}

// The result of a frame whose operands are all taken.
py::object finish(Frame& f) {
    switch (f.kind) {
        // Getting here means no operand was falsy, which holds for an empty And as well; an empty
        // Or is False for the mirrored reason.
        case K_And: return borrow(Py_True);
        case K_Or: return borrow(Py_False);
        case K_Add: settle_sum(f); return f.acc;
        // Xor and Multiply have their result in `acc`; a frame that took no value at all gives
        // None.
        default: return f.acc ? f.acc : borrow(Py_None);
    }
}

}  // namespace

py::object evaluate_tree(PyObject* root, int k, PyObject* interpretation) {
    if (is_leaf_kind(k)) return leaf_value(root, k, interpretation);
    std::vector<Frame> stack;
    open_frame(stack, root, k);
    py::object incoming;
    bool has_incoming = false;
    // Each round delivers a waiting value, then closes the frame if it is settled or exhausted,
    // and otherwise fetches the next operand. For (a & b) | c with 1, 0, 1: the And frame ends
    // with False at b, the Or frame takes that False, moves on to c and ends with True.
    while (true) {
        // Taken anew in each round, because opening or closing a frame invalidates the old
        // reference.
        Frame& f = stack.back();
        bool done = false;
        py::object result;
        if (has_incoming) {
            has_incoming = false;
            done = accept(f, std::move(incoming));
            // Moved out before the frame is popped, as popping destroys `acc`.
            if (done) result = std::move(f.acc);
        }
        if (!done && f.i >= f.ch.size()) {
            done = true;
            result = finish(f);
        }
        if (done) {
            stack.pop_back();
            if (stack.empty()) return result;
            incoming = std::move(result);
            has_incoming = true;
            continue;
        }
        // Holds its own reference, since evaluating the operand can run Python code that alters
        // the tree.
        py::object op = borrow(f.ch.at(f.i));
        ++f.i;
        int ok = own_kind(op.ptr());
        if (is_leaf_kind(ok)) {
            incoming = leaf_value(op.ptr(), ok, interpretation);
        } else if (has_evaluate(ok)) {
            // A nested node becomes another frame rather than a recursive call, so a deep tree of
            // these classes uses heap memory and not the C stack.
            open_frame(stack, op.ptr(), ok);
            continue;
        } else {
            incoming = evaluate_value(op.ptr(), interpretation);
        }
        has_incoming = true;
    }
}

namespace {

template <Kind K>
QUARVEX_RAW(evaluate_method) {
    return guarded([&] {
        PyObject* interpretation;
        bind_arguments("evaluate", args, nargs, kwnames, {"interpretation"}, &interpretation, {});
        // K comes from the class the method was registered on, not from the object, so an
        // inherited or explicitly named `evaluate` keeps that class's meaning.
        return evaluate_tree(args[0], K, interpretation);
    });
}

// AbelianSemiGroup._unpack_args(args): one level of list and tuple spreading.
py::object unpack(PyObject* tuple) {
    // Contents of a list or tuple are added as they are: (a, [b, (c, d)]) gives [a, b, (c, d)].
    py::list res;
    Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* a = PyTuple_GET_ITEM(tuple, i);
        if (PyList_Check(a) || PyTuple_Check(a)) {
            py::object fast = steal(PySequence_Fast(a, ""));
            Py_ssize_t m = PySequence_Fast_GET_SIZE(fast.ptr());
            for (Py_ssize_t j = 0; j < m; ++j)
                if (PyList_Append(res.ptr(), PySequence_Fast_GET_ITEM(fast.ptr(), j))) throw_pending();
        } else if (PyList_Append(res.ptr(), a)) {
            throw_pending();
        }
    }
    return res;
}

QUARVEX_RAW(unpack_args) {
    return guarded([&] {
        PyObject* a;
        bind_arguments("AbelianSemiGroup._unpack_args", args, nargs, kwnames, {"args"}, &a, {}, false);
        if (PyTuple_Check(a)) return unpack(a);
        py::object tuple = steal(PySequence_Tuple(a));
        return unpack(tuple.ptr());
    });
}

void unpack_into(py::list& res, PyObject* const* items, Py_ssize_t n) {
    // The usual call has no list or tuple among its operands; this first pass finds that out so
    // the result can be made in its final size.
    bool spread = false;
    for (Py_ssize_t i = 0; i < n && !spread; ++i) spread = PyList_Check(items[i]) || PyTuple_Check(items[i]);
    if (!spread && PyList_GET_SIZE(res.ptr()) == 0) {
        py::list made(n);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // PyList_SET_ITEM takes over a reference, while the items are only borrowed from the
            // caller.
            Py_INCREF(items[i]);
            PyList_SET_ITEM(made.ptr(), i, items[i]);
        }
        res = std::move(made);
        return;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* a = items[i];
        if (PyList_Check(a) || PyTuple_Check(a)) {
            py::object fast = steal(PySequence_Fast(a, ""));
            Py_ssize_t m = PySequence_Fast_GET_SIZE(fast.ptr());
            for (Py_ssize_t j = 0; j < m; ++j)
                if (PyList_Append(res.ptr(), PySequence_Fast_GET_ITEM(fast.ptr(), j))) throw_pending();
        } else if (PyList_Append(res.ptr(), a)) {
            throw_pending();
        }
    }
}

// The body of the n-ary constructors, on an object whose fields are unset.
void construct_nary(PyObject* self, PyObject* const* items, Py_ssize_t n, bool check, PyObject* preset = nullptr) {
    init_expression(self, preset);
    py::object operands;
    // For our own classes the spreading is done directly. A foreign class may have its own
    // `_unpack_args`, so there it is called as a method, with the operands in a tuple.
    if (own_kind(self) != K_FOREIGN) {
        py::list res;
        unpack_into(res, items, n);
        operands = std::move(res);
    } else {
        py::object tuple = steal(PyTuple_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_INCREF(items[i]);
            PyTuple_SET_ITEM(tuple.ptr(), i, items[i]);
        }
        operands = steal(PyObject_CallMethodOneArg(self, names()._unpack_args, tuple.ptr()));
    }
    if (PyObject_SetAttr(self, names().operands, operands.ptr())) throw_pending();
    // Comes after the operands are stored, because the check receives nothing but the object.
    if (check) assert_boolean(self);
}

template <bool Check>
QUARVEX_RAW(nary_init) {
    return guarded([&] {
        PyObject* self = args[0];
        // Operands are positional only; the error names the first keyword given.
        if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
            PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%U'",
                         Py_TYPE(self)->tp_name, PyTuple_GET_ITEM(kwnames, 0));
            throw_pending();
        }
        // `args[0]` is the object itself, so the operands start one further and there is one fewer
        // of them.
        construct_nary(self, args + 1, nargs - 1, Check);
        return borrow(Py_None);
    });
}

template <bool Check>
QUARVEX_RAW(unary_init) {
    return guarded([&] {
        PyObject* operand;
        bind_arguments("__init__", args, nargs, kwnames, {"operand"}, &operand, {});
        init_expression(args[0]);
        if (PyObject_SetAttr(args[0], names().operand, operand)) throw_pending();
        if (Check) assert_boolean(args[0]);
        return borrow(Py_None);
    });
}

template <bool Check>
QUARVEX_RAW(binary_init) {
    return guarded([&] {
        PyObject* lr[2];
        bind_arguments("__init__", args, nargs, kwnames, {"left", "right"}, lr, {});
        init_expression(args[0]);
        if (PyObject_SetAttr(args[0], names().left, lr[0])) throw_pending();
        if (PyObject_SetAttr(args[0], names().right, lr[1])) throw_pending();
        if (Check) assert_boolean(args[0]);
        return borrow(Py_None);
    });
}

QUARVEX_RAW(or_is_clause) {
    return guarded([&] {
        no_arguments("Or.is_clause", args, nargs, kwnames);
        py::object ops = steal(PyObject_GetAttr(args[0], names().operands));
        // Works on a copy, since the `is_literal` calls below can run Python code that changes the
        // operand list.
        py::object fast = steal(PySequence_List(ops.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fast.ptr()); ++i) {
            PyObject* op = PyList_GET_ITEM(fast.ptr(), i);
            int k = own_kind(op);
            bool literal;
            if (k == K_Bool) {
                literal = true;
            } else if (k == K_FOREIGN || k == K_Not) {
                // A Not is a literal or not depending on its operand, and a foreign object may
                // define the test itself, so both have to be asked.
                py::object answer = steal(PyObject_CallMethodNoArgs(op, names().is_literal));
                literal = truthy(answer);
            } else if (is_node_kind(k)) {
                literal = false;  // every other class of ours answers False
            } else {
                py::object answer = steal(PyObject_CallMethodNoArgs(op, names().is_literal));
                literal = truthy(answer);
            }
            if (!literal) return borrow(Py_False);
        }
        // Also the answer for an Or without operands.
        return borrow(Py_True);
    });
}

QUARVEX_RAW(not_is_literal) {
    return guarded([&] {
        no_arguments("Not.is_literal", args, nargs, kwnames);
        py::object operand = steal(PyObject_GetAttr(args[0], names().operand));
        // An instance test, so subclasses of the variable class count as well; whether such a
        // variable is a literal is left to its own method.
        int r = PyObject_IsInstance(operand.ptr(), class_of(K_ExpressionVariable));
        if (r < 0) throw_pending();
        if (!r) return borrow(Py_False);
        return steal(PyObject_CallMethodNoArgs(operand.ptr(), names().is_literal));
    });
}

void symbol(ClassBuilder& b, const char* text) { b.attr("symbol", py::str(text)); }

}  // namespace

void add_unpack_args(ClassBuilder& b) { add_raw_static(b, "_unpack_args", unpack_args); }

void body_connective(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_Add:
            symbol(b, "+");
            // The template argument says whether operands must be Boolean: false for the
            // arithmetic nodes, true for the connectives. `checks_operands` has to agree with it.
            add_raw(b, "__init__", nary_init<false>);
            add_raw(b, "evaluate", evaluate_method<K_Add>);
            add_operate(k, b);
            break;
        case K_Substract:
            symbol(b, "-");
            add_raw(b, "__init__", binary_init<false>);
            add_raw(b, "evaluate", evaluate_method<K_Substract>);
            add_operate(k, b);
            break;
        case K_And:
            symbol(b, "&");
            add_raw(b, "__init__", nary_init<true>);
            add_raw(b, "is_fully_boolean", raw_answer_true());
            add_raw(b, "evaluate", evaluate_method<K_And>);
            add_tseitin_members(k, b);
            add_operate(k, b);
            break;
        case K_Xor:
            symbol(b, "^");
            add_raw(b, "__init__", nary_init<true>);
            add_raw(b, "is_fully_boolean", raw_answer_true());
            add_raw(b, "evaluate", evaluate_method<K_Xor>);
            add_tseitin_members(k, b);  // tseytin, _as_complete_tree
            add_operate(k, b);
            break;
        case K_Or:
            symbol(b, "|");
            add_raw(b, "__init__", nary_init<true>);
            add_raw(b, "evaluate", evaluate_method<K_Or>);
            add_raw(b, "is_clause", or_is_clause);
            add_raw(b, "is_fully_boolean", raw_answer_true());
            add_tseitin_members(k, b);
            add_operate(k, b);
            break;
        case K_Not:
            symbol(b, "~");
            add_raw(b, "__init__", unary_init<true>);
            add_raw(b, "is_literal", not_is_literal);
            add_raw(b, "is_fully_boolean", raw_answer_true());
            add_raw(b, "evaluate", evaluate_method<K_Not>);
            add_tseitin_members(k, b);
            add_operate(k, b);
            break;
        case K_Minus:
            symbol(b, "-");
            add_raw(b, "__init__", unary_init<false>);
            add_raw(b, "evaluate", evaluate_method<K_Minus>);
            add_operate(k, b);
            add_raw(b, "is_fully_boolean", raw_answer_false());
            break;
        case K_If:
        case K_Iff:
            symbol(b, k == K_If ? "->" : "<->");
            add_raw(b, "__init__", binary_init<true>);
            // The two kinds share this branch, but each needs its own instantiation because the
            // semantics are fixed at compile time.
            add_raw(b, "evaluate", k == K_If ? evaluate_method<K_If> : evaluate_method<K_Iff>);
            add_raw(b, "is_fully_boolean", raw_answer_true());
            add_operate(k, b);
            add_tseitin_members(k, b);
            break;
        case K_Multiply:
            symbol(b, "*");
            add_raw(b, "__init__", nary_init<false>);
            add_raw(b, "evaluate", evaluate_method<K_Multiply>);
            add_operate(k, b);
            add_raw(b, "is_fully_boolean", raw_answer_false());
            break;
        case K_Power:
            symbol(b, "**");
            add_raw(b, "__init__", binary_init<false>);
            add_raw(b, "evaluate", evaluate_method<K_Power>);
            add_operate(k, b);
            add_raw(b, "is_fully_boolean", raw_answer_false());
            break;
        default:
            break;
    }
}

// Evaluation methods of the constraint classes.
RawFunction raw_evaluate(Kind k) {
    switch (k) {
        case K_Equality: return evaluate_method<K_Equality>;
        case K_LessThan: return evaluate_method<K_LessThan>;
        case K_LessOrEqual: return evaluate_method<K_LessOrEqual>;
        case K_GreaterThan: return evaluate_method<K_GreaterThan>;
        case K_GreaterOrEqual: return evaluate_method<K_GreaterOrEqual>;
        // Any kind that is not a comparison ends up here and evaluates to the value of its
        // operand.
        default: return evaluate_method<K_ImplicitConstraint>;
    }
}

RawFunction raw_binary_init() { return binary_init<false>; }

namespace {

// Must list the same kinds that `body_connective` registers with a checking constructor; otherwise
// a node built by `make_node_of` would be checked differently from one built by calling its class.
bool checks_operands(int k) { return k == K_And || k == K_Or || k == K_Xor || k == K_Not || k == K_If || k == K_Iff; }

}  // namespace

py::object make_node_of(PyObject* cls, PyObject* const* items, Py_ssize_t n, PyObject* preset) {
    int k = own_kind_of_type(reinterpret_cast<PyTypeObject*>(cls));
    // The shortcut is only for the exact class of a known kind. A subclass may bring its own
    // `__init__`, so it is called normally, and `preset` plays no part in that call.
    if (!PyType_Check(cls) || k == K_FOREIGN || cls != class_of(static_cast<Kind>(k)))
        return steal(PyObject_Vectorcall(cls, items, n, nullptr));
    bool nary = k == K_Add || k == K_And || k == K_Xor || k == K_Or || k == K_Multiply;
    bool unary = k == K_Not || k == K_Minus;
    bool binary = k == K_Substract || k == K_If || k == K_Iff || k == K_Power;
    // A wrong number of operands also takes the normal call, so the constructor raises its usual
    // error.
    if (!nary && !(unary && n == 1) && !(binary && n == 2)) return steal(PyObject_Vectorcall(cls, items, n, nullptr));
    static PyObject* empty = PyTuple_New(0);
    // Creates the object without running `__init__`; the steps below repeat what `nary_init`,
    // `unary_init` and `binary_init` do and must be kept in line with them.
    py::object self = steal(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject*>(cls), empty, nullptr));
    if (nary) {
        construct_nary(self.ptr(), items, n, checks_operands(k), preset);
        return self;
    }
    init_expression(self.ptr(), preset);
    const Names& nm = names();
    if (unary) {
        if (PyObject_SetAttr(self.ptr(), nm.operand, items[0])) throw_pending();
    } else {
        if (PyObject_SetAttr(self.ptr(), nm.left, items[0])) throw_pending();
        if (PyObject_SetAttr(self.ptr(), nm.right, items[1])) throw_pending();
    }
    if (checks_operands(k)) assert_boolean(self.ptr());
    return self;
}

py::object make_node(Kind k, PyObject* const* items, Py_ssize_t n) {
    // If the class found here is not the registered one for `k`, `make_node_of` calls it like any
    // other callable.
    py::object cls = global_class(k);
    return make_node_of(cls.ptr(), items, n);
}

}  // namespace quarvex::modelling
