// The expression tree core: ExpressionProperties, Expression, the three
// shapes and the leaves; operand listing, structural equality, the
// structural hash, the search for an equal subtree and copying with other
// properties. Every walk here is iterative.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

#include <unordered_map>
#include <vector>

namespace quarvex::modelling {

// ------------------------------------------------------------ operands

namespace {

// Each shape says which attributes hold a node's operands: Semigroup reads the `operands`
// sequence, Unitary `operand`, Binary `left` and `right`, Implicit `constr`, and Leaf nothing.
// None marks kinds with no layout known here; their operands can be had only by calling their own
// `list_operands`.
enum class Shape { Semigroup, Unitary, Binary, Implicit, Leaf, None };

// A kind missing from this switch is not an error here: it falls to None, and children_of then
// takes the slower route through the Python method. A new class with one of the known layouts has
// to be added to the matching row to be read directly.
Shape shape_of(int k) {
    switch (k) {
        case K_AbelianSemiGroup: case K_Add: case K_And: case K_Xor: case K_Or: case K_Multiply:
            return Shape::Semigroup;
        case K_UnitaryExpression: case K_Not: case K_Minus:
            return Shape::Unitary;
        case K_BiExpression: case K_Substract: case K_If: case K_Iff: case K_Power: case K_ExplicitConstraint:
        case K_Equality: case K_LessThan: case K_LessOrEqual: case K_GreaterThan: case K_GreaterOrEqual:
            return Shape::Binary;
        case K_ImplicitConstraint:
            return Shape::Implicit;
        case K_ExpressionVariable: case K_ExpressionConstant: case K_BoolConstant: case K_Bool: case K_Int:
            return Shape::Leaf;
        default:
            return Shape::None;
    }
}

py::object attribute(PyObject* obj, PyObject* name) { return steal(PyObject_GetAttr(obj, name)); }

}  // namespace

// Fills `out` in one of two forms that the rest of the file relies on: `fixed` of -1 means the
// operands are in the list `seq`, while 0, 1 or 2 means that many of `a` and `b` are set. Only the
// shape of `k` matters, so K_And and K_Add read a node in the same way.
void fields_of(PyObject* node, int k, Children& out) {
    const Names& n = names();
    switch (shape_of(k)) {
        case Shape::Semigroup: {
            py::object ops = attribute(node, n.operands);
            // An exact list is shared with the node, not copied, so a change to the node's
            // operands during a walk shows through `seq`. Anything else, such as a tuple or a list
            // subclass, is turned into a new list first so that the list macros can be used on it.
            out.seq = PyList_CheckExact(ops.ptr()) ? ops : steal(PySequence_List(ops.ptr()));
            out.fixed = -1;
            return;
        }
        case Shape::Unitary:
            out.a = attribute(node, n.operand);
            out.fixed = 1;
            return;
        case Shape::Binary:
            out.a = attribute(node, n.left);
            out.b = attribute(node, n.right);
            out.fixed = 2;
            return;
        case Shape::Implicit:
            // An implicit constraint has one operand like a unitary node, but keeps it under
            // `constr`, which is why it has a shape of its own.
            out.a = attribute(node, n.constr);
            out.fixed = 1;
            return;
        case Shape::Leaf:
            out.fixed = 0;
            return;
        case Shape::None:
            break;
    }
    // Expression and Constraint list no operands of their own.
    raise_with_text(PyExc_NotImplementedError, "On type ", reinterpret_cast<PyObject*>(Py_TYPE(node)));
}

// Objects of our own classes with a known layout are read attribute by attribute. Foreign ones,
// and our kinds of Shape::None, are asked through `list_operands`, so an override in a Python
// subclass decides what its operands are; for the bare Expression class that call raises
// NotImplementedError.
void children_of(PyObject* node, Children& out) {
    int k = own_kind(node);
    if (k != K_FOREIGN && shape_of(k) != Shape::None) {
        fields_of(node, k, out);
        return;
    }
    NestedCall nested;
    py::object listed = steal(PyObject_CallMethodNoArgs(node, names().list_operands));
    out.seq = PyList_CheckExact(listed.ptr()) ? listed : steal(PySequence_List(listed.ptr()));
    out.fixed = -1;
}

// Gives a list the caller may keep or change without touching the node, whereas children_of may
// hand out the node's own list.
py::object operands_of(PyObject* node) {
    Children ch;
    children_of(node, ch);
    if (ch.fixed < 0) {
        if (own_kind(node) == K_FOREIGN) return ch.seq;  // already a fresh list
        // `seq` may be the very list stored on the node, hence the slice over its full length,
        // which makes a new list.
        return steal(PyList_GetSlice(ch.seq.ptr(), 0, PyList_GET_SIZE(ch.seq.ptr())));
    }
    py::list made(ch.fixed);
    // PyList_SET_ITEM takes over a reference without adding one, so the list needs its own; `ch`
    // still releases its reference when it goes out of scope.
    if (ch.fixed > 0) PyList_SET_ITEM(made.ptr(), 0, ch.a.inc_ref().ptr());
    if (ch.fixed > 1) PyList_SET_ITEM(made.ptr(), 1, ch.b.inc_ref().ptr());
    return made;
}

// -------------------------------------------------------------- equality

namespace {

// Pushed means that no answer is known yet: a frame for the operands of the pair was put on the
// stack, and run_equality has to work through it.
enum class Step { Equal, Unequal, Pushed };

// Two nodes whose operands are being compared side by side, with `i` the index of the next pair.
// The frame holds references to the operands, or to the list with them, until it is popped.
struct EqualityFrame {
    Children a, b;
    Py_ssize_t i = 0;
};

// Takes the truth of whatever `x == y` returns. PyObject_RichCompare has no identity shortcut,
// unlike PyObject_RichCompareBool, so a float NaN is unequal here even to itself.
bool host_equal(PyObject* x, PyObject* y) {
    py::object result = steal(PyObject_RichCompare(x, y, Py_EQ));
    return truthy(result);
}

// Leaves are equal when their classes are exactly the same and their one field compares equal, so
// a Bool and an Int both named `x` differ. `k` serves only to choose between `constant` and
// `name`. The class test comes first because `y` may be any object and need not have the field.
bool leaf_equal(PyObject* x, PyObject* y, int k) {
    if (Py_TYPE(x) != Py_TYPE(y)) return false;
    PyObject* field = (k == K_ExpressionConstant || k == K_BoolConstant) ? names().constant : names().name;
    py::object fx = attribute(x, field);
    py::object fy = attribute(y, field);
    return host_equal(fx.ptr(), fy.ptr());
}

// Opens the comparison of the operands of two nodes of one class.
Step open_operands(std::vector<EqualityFrame>& stack, PyObject* x, PyObject* y) {
    EqualityFrame frame;
    children_of(x, frame.a);
    children_of(y, frame.b);
    // Different operand counts settle the matter before any operand is looked at. This also lets
    // run_equality treat reaching the end of a frame as success. The function returns Unequal or
    // Pushed, not Equal, even for two nodes without operands.
    if (frame.a.size() != frame.b.size()) return Step::Unequal;
    stack.push_back(std::move(frame));
    return Step::Pushed;
}

// One pair, as _exactly_equal_constant compares it.
Step compare_pair(std::vector<EqualityFrame>& stack, PyObject* x, PyObject* y) {
    // Both sides are first sorted into expression or plain value. The kind settles this for our
    // own classes, and is_expression is asked only about foreign objects.
    int kx = own_kind(x);
    bool x_node = is_node_kind(kx) || (kx == K_FOREIGN && is_expression(x));
    int ky = own_kind(y);
    bool y_node = is_node_kind(ky) || (ky == K_FOREIGN && is_expression(y));
    // An expression never equals a plain value here, so a constant node holding 3 differs from the
    // number 3, and no `__eq__` gets to say otherwise.
    if (x_node != y_node) return Step::Unequal;
    if (!x_node) return host_equal(x, y) ? Step::Equal : Step::Unequal;
    // Only the left side decides who answers: a foreign `x` uses its own `exactly_equals`, which
    // may be overridden. A foreign `y` against one of our own nodes is left to the class tests
    // below, which find the types different.
    if (kx == K_FOREIGN) {
        NestedCall nested;
        py::object answer = steal(PyObject_CallMethodOneArg(x, names().exactly_equals, y));
        return truthy(answer) ? Step::Equal : Step::Unequal;
    }
    // Leaves are handled before the identity test, so even a leaf compared with itself goes
    // through its field. A constant holding NaN is therefore unequal to itself.
    if (shape_of(kx) == Shape::Leaf) return leaf_equal(x, y, kx) ? Step::Equal : Step::Unequal;
    if (Py_TYPE(x) != Py_TYPE(y)) return Step::Unequal;
    // A subtree shared by both sides is accepted without walking it. This must follow the foreign
    // and leaf cases, which have their own idea of equality.
    if (x == y) return Step::Equal;
    return open_operands(stack, x, y);
}

// Works depth first on an explicit stack, so the depth of a tree of our own nodes does not use up
// the C++ stack. The first unequal pair ends the whole search, and an empty stack means that every
// pair matched.
bool run_equality(std::vector<EqualityFrame>& stack) {
    while (!stack.empty()) {
        EqualityFrame& f = stack.back();
        // Both sizes are looked at again on each turn because the lists may be the nodes' own, and
        // an `__eq__` called on the way could shorten one of them.
        if (f.i >= f.a.size() || f.i >= f.b.size()) {
            stack.pop_back();
            continue;
        }
        py::object x = borrow(f.a.at(f.i));
        py::object y = borrow(f.b.at(f.i));
        // The index has to move on before compare_pair runs: that call may push a frame, which can
        // reallocate the vector and leave `f` dangling. For the same reason `x` and `y` are held
        // by references of their own and `f` is not touched afterwards.
        ++f.i;
        if (compare_pair(stack, x.ptr(), y.ptr()) == Step::Unequal) return false;
    }
    return true;
}

}  // namespace

// The answer of _exactly_equal_constant itself, not its truth: False for a
// node against a plain value, whatever `x.exactly_equals(y)` returns for two
// nodes and whatever the host's `x == y` gives for two plain values.
static py::object equal_operand_answer(PyObject* x, PyObject* y) {
    // Differs from compare_pair in that the object returned by `==` or by a foreign
    // `exactly_equals` is passed on as it is, not reduced to true or false.
    bool x_node = is_expression(x);
    if (x_node != is_expression(y)) return borrow(Py_False);
    if (!x_node) return steal(PyObject_RichCompare(x, y, Py_EQ));
    if (own_kind(x) == K_FOREIGN) {
        NestedCall nested;
        return steal(PyObject_CallMethodOneArg(x, names().exactly_equals, y));
    }
    return borrow(call_exactly_equals(x, y) ? Py_True : Py_False);
}

// `node.exactly_equals(o)` with the fast path for our own classes.
bool call_exactly_equals(PyObject* node, PyObject* o) {
    // The order of the tests follows compare_pair: foreign nodes answer for themselves, leaves
    // compare their field, and only then do class and identity count. There is no test for plain
    // values on the right, as the type comparisons already turn those away.
    int k = own_kind(node);
    if (k == K_FOREIGN) {
        NestedCall nested;
        py::object answer = steal(PyObject_CallMethodOneArg(node, names().exactly_equals, o));
        return truthy(answer);
    }
    if (shape_of(k) == Shape::Leaf) return leaf_equal(node, o, k);
    if (Py_TYPE(o) != Py_TYPE(node)) return false;
    if (node == o) return true;
    // A result other than Unequal means that exactly one frame was pushed, which gives
    // run_equality its starting point.
    std::vector<EqualityFrame> stack;
    if (open_operands(stack, node, o) == Step::Unequal) return false;
    return run_equality(stack);
}

// ------------------------------------------------------------------ hash

py::object structural_hash(PyObject* root) {
    // A node whose hash is under way: `h` starts as the hash of its class and takes in each
    // operand's hash by XOR. With a class hash of 12 and operand hashes 5 and 3 it goes 12, 9, 10.
    // The order of operands does not matter, since 12, 15, 10 ends the same.
    struct Frame {
        py::object node;
        Children ch;
        Py_ssize_t i = 0;
        Py_hash_t h = 0;
    };
    std::vector<Frame> stack;
    auto open = [&](PyObject* node) {
        Frame f;
        f.node = borrow(node);
        f.h = PyObject_Hash(reinterpret_cast<PyObject*>(Py_TYPE(node)));
        // PyObject_Hash reports failure as -1, so the value alone is not trusted and the pending
        // Python error is checked as well.
        if (f.h == -1 && PyErr_Occurred()) throw_pending();
        // A leaf lists no operands, so below it only its class hash counts: two Bool nodes with
        // different names hash alike, and telling them apart is left to the equality test.
        children_of(node, f.ch);
        stack.push_back(std::move(f));
    };
    open(root);
    while (true) {
        Frame& f = stack.back();
        if (f.i < f.ch.size()) {
            py::object op = borrow(f.ch.at(f.i));
            // Advanced before open() because the push there can move the frames and invalidate
            // `f`. The `continue` after it fetches the new top of the stack.
            ++f.i;
            int k = own_kind(op.ptr());
            if (is_node_kind(k)) {
                open(op.ptr());
                continue;
            }
            Py_hash_t h;
            // A foreign expression is hashed through Python, so its own `__hash__` applies, and
            // that may come back into this function. Plain values take the same call without the
            // NestedCall object.
            if (k == K_FOREIGN && is_expression(op.ptr())) {
                NestedCall nested;
                h = PyObject_Hash(op.ptr());
            } else {
                h = PyObject_Hash(op.ptr());
            }
            if (h == -1 && PyErr_Occurred()) throw_pending();
            f.h ^= h;
            continue;
        }
        Py_hash_t h = f.h;
        stack.pop_back();
        // The hash is saved in `h` before the pop because `f` dies with its frame. The root's
        // value is returned unchanged, even if it is -1, since Python's hash() itself turns a -1
        // returned by `__hash__` into -2; a nested subtree needs that step done by hand below.
        if (stack.empty()) return steal(PyLong_FromSsize_t(h));
        if (h == -1) h = -2;  // what the host's hash() of that subtree gives
        stack.back().h ^= h;
    }
}

// ---------------------------------------------------------------- copying

namespace {

// Values that deepcopy returns as they are. Apart from classes the types must match exactly, so an
// instance of an int subclass or a tuple does not count as atomic and makes native_deepcopy give
// up.
bool atomic_for_copy(PyObject* v) {
    PyTypeObject* t = Py_TYPE(v);
    return v == Py_None || v == Py_Ellipsis || v == Py_NotImplemented || t == &PyLong_Type ||
           t == &PyBool_Type || t == &PyFloat_Type || t == &PyComplex_Type || t == &PyUnicode_Type ||
           t == &PyBytes_Type || PyType_Check(v);
}

// The copy the host's deepcopy would make of a tree of our own objects, or
// nothing when something in it is not ours (the caller then asks deepcopy).
py::object native_deepcopy(PyObject* root) {
    // Seeing an original a second time yields the copy already made, so a subtree shared by two
    // parents stays shared in the result, and a cycle comes to an end. The pointers here carry no
    // references; `made` keeps the copies alive until they are linked together.
    std::unordered_map<PyObject*, PyObject*> memo;  // original -> copy (owned by `made`)
    std::vector<py::object> made;
    std::vector<std::pair<PyObject*, PyObject*>> pending;  // (original, copy) to fill
    py::object empty = steal(PyTuple_New(0));
    bool refused = false;

    // Returns a borrowed pointer: the value itself if atomic, or else a copy that may still be
    // empty. A new copy is entered in `memo` and `pending` at once, before its contents exist,
    // which is what makes sharing and cycles work. Null is returned only when `refused` has been
    // set.
    auto copy_of = [&](PyObject* v) -> PyObject* {
        if (atomic_for_copy(v)) return v;
        auto found = memo.find(v);
        if (found != memo.end()) return found->second;
        PyObject* made_copy = nullptr;
        if (PyList_CheckExact(v)) {
            made_copy = PyList_New(PyList_GET_SIZE(v));
        } else {
            int k = own_kind(v);
            // Property records are accepted beside nodes because each node set up by
            // init_expression refers to one through `_properties`.
            if (!is_node_kind(k) && k != K_ExpressionProperties) {
                refused = true;
                return nullptr;
            }
            // object's own `__new__` is called directly, so neither a constructor nor its checks
            // run for the copy. All its state comes from the instance dictionary filled in later.
            made_copy = PyBaseObject_Type.tp_new(Py_TYPE(v), empty.ptr(), nullptr);
        }
        if (!made_copy) throw_pending();
        made.push_back(steal(made_copy));
        memo.emplace(v, made_copy);
        pending.emplace_back(v, made_copy);
        return made_copy;
    };

    PyObject* root_copy = copy_of(root);
    if (!root_copy) return py::object();
    // The order in which entries are taken does not affect the result, because parents can point
    // to copies that are filled only later.
    while (!pending.empty() && !refused) {
        auto [original, copy] = pending.back();
        pending.pop_back();
        if (PyList_CheckExact(original)) {
            // Elements not filled yet are NULL; a list is only reached
            // through the objects being copied, so nothing sees it half-made.
            Py_ssize_t size = PyList_GET_SIZE(original);
            for (Py_ssize_t i = 0; i < size && i < PyList_GET_SIZE(copy); ++i) {
                PyObject* c = copy_of(PyList_GET_ITEM(original, i));
                if (!c) break;
                // `c` is borrowed, from `made` or from the original tree, while PyList_SET_ITEM
                // takes over a reference. Without the increment the object would be released once
                // too often.
                Py_INCREF(c);
                PyList_SET_ITEM(copy, i, c);
            }
            continue;
        }
        py::object source = steal(PyObject_GenericGetDict(original, nullptr));
        if (!PyDict_CheckExact(source.ptr())) {
            refused = true;
            break;
        }
        py::object target = steal(PyDict_New());
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(source.ptr(), &pos, &key, &value)) {
            // An attribute dictionary with a key that is not a plain str is handed over to
            // deepcopy, like any value of an unknown type.
            if (!PyUnicode_CheckExact(key)) {
                refused = true;
                break;
            }
            PyObject* c = copy_of(value);
            // The break leaves only the dictionary loop. The `refused` test after it keeps a
            // partly filled dictionary from being installed on the copy.
            if (!c) break;
            if (PyDict_SetItem(target.ptr(), key, c)) throw_pending();
        }
        if (refused) break;
        if (PyObject_GenericSetDict(copy, target.ptr(), nullptr)) throw_pending();
    }
    if (refused) {
        // Lists left half-filled hold NULL slots: fill them before release.
        for (auto& obj : made)
            if (PyList_CheckExact(obj.ptr()))
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj.ptr()); ++i)
                    if (!PyList_GET_ITEM(obj.ptr(), i)) {
                        Py_INCREF(Py_None);
                        PyList_SET_ITEM(obj.ptr(), i, Py_None);
                    }
        return py::object();
    }
    // The new reference is taken before `made` is destroyed on return. By then the inner copies
    // are held by the dictionaries and lists that contain them, so the tree outlives the vector.
    return borrow(root_copy);
}

}  // namespace

// Copies the whole tree below `self`, not just its top node, and leaves `self` unchanged. The
// native copy is tried first, and an empty result means that it met something it does not handle.
py::object copy_with_properties(PyObject* self, PyObject* properties) {
    py::object copied;
    {
        // The inner block ends the life of `pause` before deepcopy can be called, so it covers the
        // native copy alone.
        CollectorPause pause;
        copied = native_deepcopy(self);
    }
    if (!copied) {
        py::object copy_module = global("copy");
        copied = steal(PyObject_CallMethodOneArg(copy_module.ptr(), names().deepcopy, self));
    }
    // Only the root of the copy gets `properties`, and it gets the very object passed in. Nodes
    // further down keep the copies of their own records.
    if (PyObject_SetAttr(copied.ptr(), names()._properties, properties)) throw_pending();
    return copied;
}

// ------------------------------------------------------------ shared bits

py::object new_properties() {
    bool ours = false;
    py::object cls = global_class(K_ExpressionProperties, &ours);
    // The shortcut needs both the `ours` flag and a class of the expected kind. Otherwise the
    // class is called normally, so that its own constructor runs.
    if (ours && own_kind_of_type(reinterpret_cast<PyTypeObject*>(cls.ptr())) == K_ExpressionProperties) {
        static PyObject* empty = PyTuple_New(0);
        py::object made = steal(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject*>(cls.ptr()), empty, nullptr));
        // Stands in for the skipped constructor, whose default for the flag is also False. If
        // properties_init ever sets more attributes, they have to be set here too.
        if (PyObject_SetAttr(made.ptr(), names().force_parenthesis, Py_False)) throw_pending();
        return made;
    }
    return steal(PyObject_CallNoArgs(cls.ptr()));
}

bool native_properties() {
    bool ours = false;
    py::object cls = global_class(K_ExpressionProperties, &ours);
    return ours && own_kind_of_type(reinterpret_cast<PyTypeObject*>(cls.ptr())) == K_ExpressionProperties;
}

void init_expression(PyObject* self, PyObject* preset) {
    // A preset alone is not enough to skip the fresh record: if the properties class is not the
    // native one, calling it might have effects of its own, so the ordinary path is taken and the
    // preset is not stored here.
    if (preset && native_properties()) {
        // Making the fresh record would have no effect but its own: the caller
        // installs `preset` right after the constructor.
        if (PyObject_SetAttr(self, names()._properties, preset)) throw_pending();
        return;
    }
    init_expression(self);
}

void init_expression(PyObject* self) {
    py::object properties = new_properties();
    if (PyObject_SetAttr(self, names()._properties, properties.ptr())) throw_pending();
}

// Three cases: kinds with a native evaluator go to evaluate_tree, other expressions have their
// `evaluate` method called, and a plain value is its own result, returned without looking at
// `interpretation`.
py::object evaluate_value(PyObject* value, PyObject* interpretation) {
    int k = own_kind(value);
    if (has_evaluate(k)) return evaluate_tree(value, k, interpretation);
    if (is_node_kind(k) || (k == K_FOREIGN && is_expression(value))) {
        NestedCall nested;
        return steal(PyObject_CallMethodOneArg(value, names().evaluate, interpretation));
    }
    return borrow(value);
}

// Answers directly for kinds whose reply is fixed, without a Python call. These replies must agree
// with the `is_fully_boolean` members the classes install, such as true for Bool and false for
// Int. Kinds not listed, K_Add among them, are asked through the method, so a plain number ends in
// an AttributeError.
bool call_is_fully_boolean(PyObject* op) {
    switch (own_kind(op)) {
        case K_Constraint: case K_ExplicitConstraint: case K_Equality: case K_ImplicitConstraint:
        case K_LessThan: case K_LessOrEqual: case K_GreaterThan: case K_GreaterOrEqual: case K_BoolConstant:
        case K_Bool: case K_And: case K_Xor: case K_Or: case K_Not: case K_If: case K_Iff:
            return true;
        case K_Int: case K_Multiply: case K_Minus: case K_Power:
            return false;
        default: {
            py::object answer = steal(PyObject_CallMethodNoArgs(op, names().is_fully_boolean));
            return truthy(answer);
        }
    }
}

// Stops at the first operand that is not boolean. A node without operands passes.
void check_boolean_operands(PyObject* self) {
    Children ch;
    children_of(self, ch);
    for (Py_ssize_t i = 0; i < ch.size(); ++i) {
        py::object op = borrow(ch.at(i));
        if (!call_is_fully_boolean(op.ptr()))
            raise(PyExc_TypeError, "Unexpected non boolean operand in a boolean expression");
    }
}

// Our own classes are checked without a method lookup. A foreign subclass may override
// `assert_boolean_operands`, so there the method is called and an exception from it is passed on.
void assert_boolean(PyObject* self) {
    // The constructors call self.assert_boolean_operands().
    if (own_kind(self) != K_FOREIGN) {
        check_boolean_operands(self);
        return;
    }
    py::object r = steal(PyObject_CallMethodNoArgs(self, names().assert_boolean_operands));
}

// ------------------------------------------------------------ the methods

namespace {



PyObject* none() { Py_RETURN_NONE; }

// ExpressionProperties

QUARVEX_RAW(properties_init) {
    return guarded([&] {
        PyObject* flag;
        bind_arguments("ExpressionProperties.__init__", args, nargs, kwnames, {"force_parenthesis"}, &flag,
                       {Py_False});
        // The flag is stored as given, not converted to a bool. can_unify compares the stored
        // objects with `==`, so records holding True and 1 still unify.
        if (PyObject_SetAttr(args[0], names().force_parenthesis, flag)) throw_pending();
        return steal(none());
    });
}

QUARVEX_RAW(properties_can_unify) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("ExpressionProperties.can_unify", args, nargs, kwnames, {"o"}, &o, {});
        py::object mine = attribute(args[0], names().force_parenthesis);
        py::object theirs = attribute(o, names().force_parenthesis);
        return steal(PyObject_RichCompare(mine.ptr(), theirs.ptr(), Py_EQ));
    });
}

QUARVEX_RAW(properties_can_unify_not_expression) {
    return guarded([&] {
        no_arguments("ExpressionProperties.can_unify_not_expression", args, nargs, kwnames);
        py::object mine = attribute(args[0], names().force_parenthesis);
        return borrow(truthy(mine) ? Py_False : Py_True);
    });
}

QUARVEX_RAW(properties_unify) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("ExpressionProperties.unify", args, nargs, kwnames, {"o"}, &o, {});
        // can_unify is called as a Python method, so that an override in a subclass takes part in
        // the decision.
        py::object can = steal(PyObject_CallMethodOneArg(args[0], names().can_unify, o));
        if (!truthy(can)) raise_bare(PyExc_AssertionError);
        // Two records that unify have equal flags, so either could stand for both; the left one is
        // returned and no new record is made.
        return borrow(args[0]);
    });
}

QUARVEX_RAW(properties_unify_not_expression) {
    return guarded([&] {
        no_arguments("ExpressionProperties.unify_not_expression", args, nargs, kwnames);
        return borrow(args[0]);
    });
}

// Expression

QUARVEX_RAW(expression_init) {
    return guarded([&] {
        no_arguments("Expression.__init__", args, nargs, kwnames);
        init_expression(args[0]);
        return steal(none());
    });
}

QUARVEX_RAW(expression_bool) {
    return guarded([&]() -> py::object {
        no_arguments("Expression.__bool__", args, nargs, kwnames);
        // Without this, Python would treat an expression as true by default, and `if a:` or `a and
        // b` would quietly drop part of a formula. The lambda states its return type because it
        // has no return statement to deduce one from.
        raise(PyExc_ValueError, "Expression should not be evaluted to a Python boolean expression");
    });
}

QUARVEX_RAW(exactly_equal_constant) {
    return guarded([&] {
        PyObject* ab[2];
        // The closing `false` is passed for static methods, which have no `self`: both operands
        // are then read from the first argument on.
        bind_arguments("Expression._exactly_equal_constant", args, nargs, kwnames, {"a", "b"}, ab, {}, false);
        return equal_operand_answer(ab[0], ab[1]);
    });
}

QUARVEX_RAW(exactly_equal_operands) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("Expression._exactly_equal_operands", args, nargs, kwnames, {"o"}, &o, {});
        PyObject* self = args[0];
        // Comparing operands makes sense only within one class, so a different class is an
        // AssertionError here, whereas `exactly_equals` simply answers False.
        if (Py_TYPE(self) != Py_TYPE(o)) raise_bare(PyExc_AssertionError);
        std::vector<EqualityFrame> stack;
        if (open_operands(stack, self, o) == Step::Unequal) return borrow(Py_False);
        return borrow(run_equality(stack) ? Py_True : Py_False);
    });
}

QUARVEX_RAW(expression_exactly_equals) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("Expression.exactly_equals", args, nargs, kwnames, {"o"}, &o, {});
        PyObject* self = args[0];
        if (Py_TYPE(o) != Py_TYPE(self)) return borrow(Py_False);
        if (o == self) return borrow(Py_True);
        // A foreign class may override `_exactly_equal_operands` alone, so that method is called
        // for it. For our own classes the same work is done here directly.
        if (own_kind(self) == K_FOREIGN)
            return steal(PyObject_CallMethodOneArg(self, names()._exactly_equal_operands, o));
        std::vector<EqualityFrame> stack;
        if (open_operands(stack, self, o) == Step::Unequal) return borrow(Py_False);
        return borrow(run_equality(stack) ? Py_True : Py_False);
    });
}

QUARVEX_RAW(find_exactly_equals) {
    return guarded([&]() -> py::object {
        PyObject* o;
        bind_arguments("Expression.find_exactly_equals", args, nargs, kwnames, {"o"}, &o, {});
        PyObject* self = args[0];
        if (!is_expression(o)) raise_bare(PyExc_AssertionError);
        if (call_exactly_equals(self, o)) return borrow(self);
        // The answer is not the matching node but the direct operand that contains it. In
        // And(Or(x, y), z), searching for `x` returns Or(x, y), searching for `z` returns `z`, and
        // searching for the whole formula returns `self` just above. Without a match the result is
        // None.
        py::object ops = operands_of(self);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ops.ptr()); ++i) {
            py::object op = borrow(PyList_GET_ITEM(ops.ptr(), i));
            if (!is_expression(op.ptr())) continue;
            // Depth first below `op`, operands in order.
            std::vector<py::object> todo{op};
            bool found = false;
            while (!todo.empty() && !found) {
                py::object n = std::move(todo.back());
                todo.pop_back();
                if (own_kind(n.ptr()) == K_FOREIGN) {
                    NestedCall nested;
                    py::object r = steal(PyObject_CallMethodOneArg(n.ptr(), names().find_exactly_equals, o));
                    // For a foreign node it matters only whether its own search found something;
                    // the object it returns is dropped, since the result here is `op`.
                    found = !r.is_none();
                    continue;
                }
                if (call_exactly_equals(n.ptr(), o)) {
                    found = true;
                    continue;
                }
                py::object below = operands_of(n.ptr());
                // Pushed from last to first, so that the leftmost operand is on top and is visited
                // next. Plain values are left out because `o` is known to be an expression and
                // cannot equal them.
                for (Py_ssize_t j = PyList_GET_SIZE(below.ptr()); j-- > 0;) {
                    PyObject* item = PyList_GET_ITEM(below.ptr(), j);
                    if (is_expression(item)) todo.push_back(borrow(item));
                }
            }
            if (found) return op;
        }
        return borrow(Py_None);
    });
}

QUARVEX_RAW(with_properties) {
    return guarded([&] {
        PyObject* properties;
        bind_arguments("Expression.with_properties", args, nargs, kwnames, {"properties"}, &properties, {});
        return copy_with_properties(args[0], properties);
    });
}

QUARVEX_RAW(evaluate_constant) {
    return guarded([&] {
        PyObject* ai[2];
        bind_arguments("Expression._evaluate_constant", args, nargs, kwnames, {"a", "interpretation"}, ai, {},
                       false);
        return evaluate_value(ai[0], ai[1]);
    });
}

QUARVEX_RAW(dispatch_equality) {
    return guarded([&] {
        PyObject* ab[2];
        bind_arguments("Expression._dispatch_equality", args, nargs, kwnames, {"a", "b"}, ab, {}, false);
        // Equality between two boolean expressions becomes an Iff node, and all else an Equality:
        // a Bool compared with the plain value True gives Equality. The is_expression tests come
        // first because call_is_fully_boolean may call a method that plain values do not have.
        bool boolean = is_expression(ab[0]) && is_expression(ab[1]) && call_is_fully_boolean(ab[0]) &&
                       call_is_fully_boolean(ab[1]);
        return instantiate(boolean ? K_Iff : K_Equality, {ab[0], ab[1]});
    });
}

QUARVEX_RAW(expression_list_operands) {
    return guarded([&]() -> py::object {
        no_arguments("Expression.list_operands", args, nargs, kwnames);
        raise_with_text(PyExc_NotImplementedError, "On type ", reinterpret_cast<PyObject*>(Py_TYPE(args[0])));
    });
}

// One instance per shape is enough, since fields_of looks only at the shape of K. K is fixed
// instead of being taken from the object so that a Python subclass inheriting this method has its
// fields read directly; children_of would call `list_operands` on it again, without end.
template <Kind K>
QUARVEX_RAW(shape_list_operands) {
    return guarded([&] {
        no_arguments("list_operands", args, nargs, kwnames);
        Children ch;
        fields_of(args[0], K, ch);
        // Copied because `seq` may be the list stored on the node, which callers of the Python
        // method must not be able to change by way of the result.
        if (ch.fixed < 0) return steal(PyList_GetSlice(ch.seq.ptr(), 0, PyList_GET_SIZE(ch.seq.ptr())));
        py::list made(ch.fixed);
        if (ch.fixed > 0) PyList_SET_ITEM(made.ptr(), 0, ch.a.inc_ref().ptr());
        if (ch.fixed > 1) PyList_SET_ITEM(made.ptr(), 1, ch.b.inc_ref().ptr());
        return py::object(std::move(made));
    });
}

QUARVEX_RAW(expression_hash) {
    return guarded([&] {
        no_arguments("Expression.__hash__", args, nargs, kwnames);
        return structural_hash(args[0]);
    });
}

QUARVEX_RAW(rec_list_operands) {
    return guarded([&] {
        no_arguments("Expression.rec_list_operands", args, nargs, kwnames);
        // Goes level by level, and `self` is not in the result: And(Or(x, y), z) gives Or(x, y),
        // z, x, y. An operand that occurs twice is listed twice, and plain values are listed but
        // not opened.
        py::list result;
        py::object level = operands_of(args[0]);
        while (PyList_GET_SIZE(level.ptr()) > 0) {
            py::list next;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(level.ptr()); ++i) {
                PyObject* item = PyList_GET_ITEM(level.ptr(), i);
                if (PyList_Append(result.ptr(), item)) throw_pending();
            }
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(level.ptr()); ++i) {
                py::object item = borrow(PyList_GET_ITEM(level.ptr(), i));
                if (!is_expression(item.ptr())) continue;
                py::object below = operands_of(item.ptr());
                for (Py_ssize_t j = 0; j < PyList_GET_SIZE(below.ptr()); ++j)
                    if (PyList_Append(next.ptr(), PyList_GET_ITEM(below.ptr(), j))) throw_pending();
            }
            // Replacing `level` moves one step down. The loop ends when none of the expressions on
            // a level has operands.
            level = std::move(next);
        }
        return py::object(std::move(result));
    });
}

QUARVEX_RAW(raising_is_fully_boolean) {
    return guarded([&]() -> py::object {
        no_arguments("is_fully_boolean", args, nargs, kwnames);
        raise_with_text(PyExc_NotImplementedError, "On type ", reinterpret_cast<PyObject*>(Py_TYPE(args[0])));
    });
}

QUARVEX_RAW(expression_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments("Expression.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        raise_with_text(PyExc_NotImplementedError, "Not implemented on class ",
                        reinterpret_cast<PyObject*>(Py_TYPE(args[0])));
    });
}

QUARVEX_RAW(assert_boolean_operands) {
    return guarded([&] {
        no_arguments("Expression.assert_boolean_operands", args, nargs, kwnames);
        check_boolean_operands(args[0]);
        return steal(none());
    });
}

QUARVEX_RAW(answer_false) {
    return guarded([&] {
        no_arguments("answer", args, nargs, kwnames);
        return borrow(Py_False);
    });
}

QUARVEX_RAW(answer_true) {
    return guarded([&] {
        no_arguments("answer", args, nargs, kwnames);
        return borrow(Py_True);
    });
}

QUARVEX_RAW(return_self) {
    return guarded([&] {
        no_arguments("Expression.try_flatten", args, nargs, kwnames);
        return borrow(args[0]);
    });
}

// Leaves

// Constructor arguments beyond the leaf's own (all positional ones after
// self and the first, every keyword but `first_name`) go to Expression(),
// which takes none: the host's TypeError for them.
void refuse_surplus(const char* first_name, Py_ssize_t nargs, PyObject* kwnames) {
    // `nargs` counts `self` and the leaf's own argument. With four positional arguments two are
    // surplus, and the message says 3 were given, because Expression.__init__() would count `self`
    // again. Surplus positional arguments are reported before unknown keywords.
    Py_ssize_t positional_extra = nargs > 2 ? nargs - 2 : 0;
    if (positional_extra > 0) {
        PyErr_Format(PyExc_TypeError, "Expression.__init__() takes 1 positional argument but %zd were given",
                     positional_extra + 1);
        throw_pending();
    }
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, j);
        if (PyUnicode_CompareWithASCIIString(key, first_name) == 0) continue;
        PyErr_Format(PyExc_TypeError, "Expression.__init__() got an unexpected keyword argument '%U'", key);
        throw_pending();
    }
}

// (self, first, *args, **kwargs): returns `first`, given by position or by
// the keyword `first_name`. Unless `surplus_checked_later`, the rest is
// refused at once.
PyObject* leading_argument(const char* qualname, const char* first_name, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, bool surplus_checked_later = false) {
    // The result is borrowed from the argument array and is valid for the duration of the call.
    // Position 0 is `self`, so the leaf's argument is at position 1.
    PyObject* first = nargs > 1 ? args[1] : nullptr;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, j);
        if (PyUnicode_CompareWithASCIIString(key, first_name) != 0) continue;
        if (first) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qualname, first_name);
            throw_pending();
        }
        // In this calling convention the keyword values follow the positional arguments in the
        // same array, in the order of `kwnames`.
        first = args[nargs + j];
    }
    if (!first) {
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'", qualname, first_name);
        throw_pending();
    }
    if (!surplus_checked_later) refuse_surplus(first_name, nargs, kwnames);
    return first;
}

// A hand-written equivalent of the pattern compiled in body_expression_variable: `x_1` passes,
// while `_x`, `1x` and the empty string fail. If either changes, the other must follow. The ASCII
// test also guarantees one byte per character, so the data can be read as chars.
bool plain_name(PyObject* name) {
    if (!PyUnicode_CheckExact(name) || !PyUnicode_IS_ASCII(name)) return false;
    Py_ssize_t size = PyUnicode_GET_LENGTH(name);
    const char* text = reinterpret_cast<const char*>(PyUnicode_DATA(name));
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (size == 0 || !letter(text[0])) return false;
    for (Py_ssize_t i = 1; i < size; ++i) {
        char c = text[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

py::object check_name(PyObject* self) {
    const Names& n = names();
    py::object name = attribute(self, n.name);
    // A variable without a name gets the text of a random UUID without its dashes, 32 of the 36
    // characters. It is returned without being matched against the pattern.
    if (name.is_none()) {
        py::object uuid_module = global("uuid");
        py::object id = steal(PyObject_CallMethodNoArgs(uuid_module.ptr(), n.uuid4));
        py::object text = steal(PyObject_Str(id.ptr()));
        return steal(PyObject_CallMethod(text.ptr(), "replace", "ss", "-", ""));
    }
    py::object pattern = attribute(self, n.name_pattern);
    // The shortcut holds only while the pattern is the very object installed with the class, so a
    // subclass with its own `name_pattern` goes to fullmatch. An ASCII name that fails plain_name
    // is refused at once; names with other characters and names that are not plain strings still
    // go through the pattern.
    if (pattern.ptr() == state().name_pattern && PyUnicode_CheckExact(name.ptr())) {
        if (plain_name(name.ptr())) return name;
        if (PyUnicode_IS_ASCII(name.ptr())) raise_with_text(PyExc_ValueError, "Invalid name ", name);
    }
    py::object matched = steal(PyObject_CallMethodOneArg(pattern.ptr(), n.fullmatch, name.ptr()));
    if (matched.is_none()) raise_with_text(PyExc_ValueError, "Invalid name ", name);
    return name;
}

void init_variable(PyObject* self, PyObject* name) {
    init_expression(self);
    const Names& n = names();
    // The name is stored before it is checked because both check_name and an overridden
    // `_check_name` read it from `self`. It is stored again afterwards since the check may return
    // another one, as it does for None.
    if (PyObject_SetAttr(self, n.name, name)) throw_pending();
    py::object checked = own_kind(self) != K_FOREIGN ? check_name(self)
                                                      : steal(PyObject_CallMethodNoArgs(self, n._check_name));
    if (PyObject_SetAttr(self, n.name, checked.ptr())) throw_pending();
}

QUARVEX_RAW(variable_init) {
    return guarded([&] {
        PyObject* name = leading_argument("ExpressionVariable.__init__", "name", args, nargs, kwnames);
        init_variable(args[0], name);
        return steal(none());
    });
}

QUARVEX_RAW(named_init) {
    return guarded([&] {
        PyObject* name;
        bind_arguments("__init__", args, nargs, kwnames, {"name"}, &name, {});
        init_variable(args[0], name);
        return steal(none());
    });
}

QUARVEX_RAW(variable_exactly_equals) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("ExpressionVariable.exactly_equals", args, nargs, kwnames, {"o"}, &o, {});
        // The kind passed here only selects the `name` field. The classes are still compared
        // exactly, so this one method serves the subclasses as well.
        return borrow(leaf_equal(args[0], o, K_ExpressionVariable) ? Py_True : Py_False);
    });
}

QUARVEX_RAW(variable_check_name) {
    return guarded([&] {
        no_arguments("ExpressionVariable._check_name", args, nargs, kwnames);
        return check_name(args[0]);
    });
}

QUARVEX_RAW(variable_evaluate) {
    return guarded([&] {
        PyObject* interpretation;
        bind_arguments("ExpressionVariable.evaluate", args, nargs, kwnames, {"interpretation"}, &interpretation,
                       {});
        py::object name = attribute(args[0], names().name);
        // The interpretation is indexed by the name, not by the variable object. A name it lacks
        // gives the error of the container itself, a KeyError for a dict.
        return steal(PyObject_GetItem(interpretation, name.ptr()));
    });
}

QUARVEX_RAW(variable_str) {
    return guarded([&] {
        no_arguments("ExpressionVariable.__str__", args, nargs, kwnames);
        return attribute(args[0], names().name);
    });
}

QUARVEX_RAW(leaf_list_operands) {
    return guarded([&] {
        no_arguments("list_operands", args, nargs, kwnames);
        return steal(PyList_New(0));
    });
}

QUARVEX_RAW(constant_init) {
    return guarded([&] {
        PyObject* constant = leading_argument("ExpressionConstant.__init__", "constant", args, nargs, kwnames);
        init_expression(args[0]);
        // Any object is accepted and stored as it is; evaluating the constant returns that same
        // object.
        if (PyObject_SetAttr(args[0], names().constant, constant)) throw_pending();
        return steal(none());
    });
}

QUARVEX_RAW(bool_constant_init) {
    return guarded([&] {
        // The truth value is checked before anything else, surplus arguments
        // included.
        PyObject* constant = leading_argument("BoolConstant.__init__", "constant", args, nargs, kwnames, true);
        // Only True and False pass; the integers 0 and 1 are refused. Because of the order, a call
        // with 1 and a surplus argument fails with the AssertionError, not the TypeError.
        if (!PyBool_Check(constant)) raise_bare(PyExc_AssertionError);
        refuse_surplus("constant", nargs, kwnames);
        init_expression(args[0]);
        if (PyObject_SetAttr(args[0], names().constant, constant)) throw_pending();
        return steal(none());
    });
}

QUARVEX_RAW(constant_exactly_equals) {
    return guarded([&] {
        PyObject* o;
        bind_arguments("ExpressionConstant.exactly_equals", args, nargs, kwnames, {"o"}, &o, {});
        return borrow(leaf_equal(args[0], o, K_ExpressionConstant) ? Py_True : Py_False);
    });
}

QUARVEX_RAW(constant_evaluate) {
    return guarded([&] {
        PyObject* interpretation;
        bind_arguments("ExpressionConstant.evaluate", args, nargs, kwnames, {"interpretation"}, &interpretation,
                       {});
        return attribute(args[0], names().constant);
    });
}

QUARVEX_RAW(constant_str) {
    return guarded([&] {
        no_arguments("ExpressionConstant.__str__", args, nargs, kwnames);
        py::object constant = attribute(args[0], names().constant);
        return steal(PyObject_Str(constant.ptr()));
    });
}

QUARVEX_RAW(bool_parse) {
    return guarded([&] {
        PyObject* txt;
        bind_arguments("Bool.parse", args, nargs, kwnames, {"txt"}, &txt, {}, false);
        py::object parse = global("parse_boolean_environment");
        return steal(PyObject_CallOneArg(parse.ptr(), txt));
    });
}

QUARVEX_RAW(operate_refused) {
    // Expression.operate is a class method: args[0] is the class.
    return guarded([&]() -> py::object { raise_with_text(PyExc_NotImplementedError, "On type ", args[0]); });
}

}  // namespace

// ------------------------------------------------------------ class bodies

void body_expression_properties(ClassBuilder& b) {
    add_raw(b, "__init__", properties_init);
    add_raw(b, "can_unify", properties_can_unify);
    add_raw(b, "can_unify_not_expression", properties_can_unify_not_expression);
    add_raw(b, "unify", properties_unify);
    add_raw(b, "unify_not_expression", properties_unify_not_expression);
}

// Gives the base class its defaults: some members raise NotImplementedError and others answer
// False, and the class bodies below replace those that differ, as Bool does with `is_literal`.
// Static members are added separately because they receive no `self`.
void body_expression(ClassBuilder& b) {
    add_raw(b, "__init__", expression_init);
    add_raw(b, "__bool__", expression_bool);
    add_raw_static(b, "_exactly_equal_constant", exactly_equal_constant);
    add_raw(b, "_exactly_equal_operands", exactly_equal_operands);
    add_raw(b, "exactly_equals", expression_exactly_equals);
    add_raw(b, "find_exactly_equals", find_exactly_equals);
    add_raw(b, "with_properties", with_properties);
    add_raw_static(b, "_evaluate_constant", evaluate_constant);
    add_raw_static(b, "_dispatch_equality", dispatch_equality);
    add_operator_members(b);
    add_raw(b, "list_operands", expression_list_operands);
    add_rewriting_members(b);
    add_raw(b, "__hash__", expression_hash);
    add_raw(b, "rec_list_operands", rec_list_operands);
    add_raw(b, "is_fully_boolean", raising_is_fully_boolean);
    add_distribution_member(b);
    add_tseitin_members(K_Expression, b);
    add_raw(b, "tseytin", expression_tseytin);
    add_raw(b, "assert_boolean_operands", assert_boolean_operands);
    add_rendering_members(K_Expression, b);
    add_raw(b, "is_clause", answer_false);
    add_raw(b, "is_literal", answer_false);
    add_raw(b, "is_unitary", answer_false);
    add_folding_member(b);
    add_raw(b, "try_flatten", return_self);
    PyMethodDef* def = raw_def("operate", operate_refused);
    py::object fn = steal(PyCFunction_NewEx(def, nullptr, nullptr));
    // The classmethod wrapper makes Python pass the class as the first argument, which
    // operate_refused puts in its message.
    b.attr("operate", steal(PyClassMethod_New(fn.ptr())));
}

void body_abelian_semigroup(ClassBuilder& b) {
    add_raw(b, "list_operands", shape_list_operands<K_AbelianSemiGroup>);
    add_unpack_args(b);
    add_abelian_merging_members(b);
}

void body_unitary_expression(ClassBuilder& b) {
    add_raw(b, "list_operands", shape_list_operands<K_UnitaryExpression>);
    add_raw(b, "is_unitary", answer_true);
}

void body_bi_expression(ClassBuilder& b) { add_raw(b, "list_operands", shape_list_operands<K_BiExpression>); }

void body_expression_variable(ClassBuilder& b) {
    py::object re = global("re");
    py::object pattern = steal(PyObject_CallMethod(re.ptr(), "compile", "s", "[a-zA-Z][A-Za-z0-9_]*"));
    // If this body runs again, the pattern kept from the previous run is released. The state then
    // holds its own reference to the same object that becomes the class attribute, and check_name
    // depends on the two being identical to use its shortcut.
    Py_XDECREF(state().name_pattern);
    state().name_pattern = pattern.inc_ref().ptr();
    b.attr("name_pattern", pattern);
    add_raw(b, "__init__", variable_init);
    add_raw(b, "exactly_equals", variable_exactly_equals);
    add_raw(b, "_check_name", variable_check_name);
    add_raw(b, "evaluate", variable_evaluate);
    add_raw(b, "__str__", variable_str);
    add_raw(b, "list_operands", leaf_list_operands);
    add_leaf_map_tree(b);
}

void body_expression_constant(ClassBuilder& b) {
    add_raw(b, "__init__", constant_init);
    add_raw(b, "exactly_equals", constant_exactly_equals);
    add_raw(b, "evaluate", constant_evaluate);
    add_raw(b, "__str__", constant_str);
    add_raw(b, "list_operands", leaf_list_operands);
    add_leaf_map_tree(b);
}

void body_bool_constant(ClassBuilder& b) {
    add_raw(b, "__init__", bool_constant_init);
    add_raw(b, "is_fully_boolean", answer_true);
    add_tseitin_members(K_BoolConstant, b);
}

void body_bool(ClassBuilder& b) {
    add_raw(b, "__init__", named_init);
    add_raw_static(b, "parse", bool_parse);
    add_raw(b, "is_literal", answer_true);
    add_raw(b, "is_fully_boolean", answer_true);
    add_tseitin_members(K_Bool, b);
}

void body_int(ClassBuilder& b) {
    add_raw(b, "__init__", named_init);
    // Has to stay in step with call_is_fully_boolean, which answers for Int and Bool without
    // calling these members.
    add_raw(b, "is_fully_boolean", answer_false);
}

// Shared with the other files of the module.
RawFunction raw_answer_true() { return answer_true; }
RawFunction raw_answer_false() { return answer_false; }
// Picks the member by shape, so kinds with the same layout share one function. Leaves get the
// member that returns an empty list, and so does a kind of Shape::None.
RawFunction raw_list_operands(Kind k) {
    switch (shape_of(k)) {
        case Shape::Semigroup: return shape_list_operands<K_AbelianSemiGroup>;
        case Shape::Unitary: return shape_list_operands<K_UnitaryExpression>;
        case Shape::Binary: return shape_list_operands<K_BiExpression>;
        case Shape::Implicit: return shape_list_operands<K_ImplicitConstraint>;
        default: return leaf_list_operands;
    }
}

}  // namespace quarvex::modelling
