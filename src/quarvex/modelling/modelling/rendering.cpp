// Text and LaTeX rendering.
//
// add_rendering_members(kind, body) is called for Expression where its text
// members stand (`__repr__`, `__str__`, `represent`, `represent_by_step`),
// and for Representor to fill its whole body (`priorities`,
// `associative_rules`, then its operations).
//
// Representor's operations reach each other and the tables through the
// module-level name Representor when they run, so a script may replace any
// of them. While they are the originals, `represent` renders a whole tree
// with an explicit stack (a deep tree prints, or fails with the interpreter's
// own errors, without recursion); a replaced operation is called where the
// rendering would call it.
//
// Printing keeps the text readable back as the same tree by the expression
// language:
//   - a Power or a comparison nested in a node of its own class, on the
//     primary side, keeps its parentheses ("(x ** y) ** z", "(x < 1) < 2");
//   - an Iff on the left of an If keeps its parentheses ("(a <-> b) -> c");
//   - a negation as the base of a power is set in parentheses together with
//     its symbol ("(-x) ** 2", "(~a) ** 2"), and so is a leaf or plain value
//     whose text begins with a minus sign ("(-2) ** x").
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"
#include "native/arguments.h"

#include <unordered_map>
#include <vector>

namespace quarvex::modelling {

namespace {

// Each string is made once and its reference is kept for the life of the process. Interning lets
// attribute lookups with these names match dictionary keys by pointer.
struct RenderingNames {
    PyObject* Representor = PyUnicode_InternFromString("Representor");
    PyObject* priorities = PyUnicode_InternFromString("priorities");
    PyObject* associative_rules = PyUnicode_InternFromString("associative_rules");
    PyObject* get_priority = PyUnicode_InternFromString("get_priority");
    PyObject* should_have_parens = PyUnicode_InternFromString("should_have_parens");
    PyObject* _clean_parenthesis_param = PyUnicode_InternFromString("_clean_parenthesis_param");
    PyObject* represent = PyUnicode_InternFromString("represent");
    PyObject* to_latex = PyUnicode_InternFromString("to_latex");
    PyObject* represent_by_step = PyUnicode_InternFromString("represent_by_step");
    PyObject* generate_str = PyUnicode_InternFromString("generate_str");
    PyObject* is_unitary = PyUnicode_InternFromString("is_unitary");
    PyObject* symbol = PyUnicode_InternFromString("symbol");
    PyObject* rec_list_operands = PyUnicode_InternFromString("rec_list_operands");
    PyObject* simplify = PyUnicode_InternFromString("simplify");
    PyObject* force = PyUnicode_InternFromString("force");
    PyObject* father = PyUnicode_InternFromString("father");
    PyObject* is_primary_operand = PyUnicode_InternFromString("is_primary_operand");
    PyObject* parenthesis = PyUnicode_InternFromString("parenthesis");
    PyObject* latex = PyUnicode_InternFromString("latex");
    PyObject* empty = PyUnicode_InternFromString("");
    PyObject* open = PyUnicode_InternFromString("(");
    PyObject* close = PyUnicode_InternFromString(")");
    PyObject* minus = PyUnicode_InternFromString("-");
};

// The struct is built on the first call rather than at library load, because creating Python
// strings needs a running interpreter.
const RenderingNames& rn() {
    static RenderingNames n;
    return n;
}

// Subclasses count, and a class with its own instance check may run Python code here, so a
// negative result is turned into a thrown exception instead of being read as false.
bool instance_of(PyObject* obj, Kind k) {
    int r = PyObject_IsInstance(obj, class_of(k));
    if (r < 0) throw_pending();
    return r == 1;
}

// Joins the parts in order with an empty separator. The list slots take over one reference each,
// so every borrowed part is increfed first; a part that is not a str makes the join raise
// TypeError.
py::object concat(std::initializer_list<PyObject*> parts) {
    py::list items(parts.size());
    Py_ssize_t i = 0;
    for (PyObject* part : parts) {
        Py_INCREF(part);
        PyList_SET_ITEM(items.ptr(), i++, part);
    }
    return steal(PyUnicode_Join(rn().empty, items.ptr()));
}

// ------------------------------------------- the operations, as originals

// The original static members of Representor (the functions inside the
// staticmethod objects of its namespace), taken when the class is built.
enum Member { M_get_priority, M_should_have_parens, M_clean, M_represent, M_to_latex, M_generate_str, M_COUNT };
PyObject* original_members[M_COUNT] = {};  // the staticmethod objects, owned
PyObject* original_expression_represent = nullptr;  // borrowed from the class
PyObject* original_is_unitary[K_COUNT] = {};        // borrowed from the classes
// Key of the two caches above: when class_of(K_Expression) gives a different class, the borrowed
// pointers belong to an older load and must be taken again.
PyObject* originals_taken_from = nullptr;           // the Expression class they belong to

// The members of the node classes, taken on first use after each load.
void ensure_originals() {
    PyObject* expression = class_of(K_Expression);
    // Before the module state is ready nothing is recorded, so a later call tries again and does
    // not keep half-built lookups.
    if (!state().ready || originals_taken_from == expression) return;
    originals_taken_from = expression;
    // _PyType_Lookup walks the class and its bases without binding and returns a borrowed
    // reference, which stays usable only as long as the class keeps that attribute.
    original_expression_represent = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(expression), rn().represent);
    for (int k = 0; k < K_COUNT; ++k)
        original_is_unitary[k] = _PyType_Lookup(type_of(static_cast<Kind>(k)), rn().is_unitary);
}

PyObject* member_name(Member m) {
    const RenderingNames& n = rn();
    // The entries stand in the order of enum Member, which indexes this array directly; a new
    // member has to be added at the same position in both.
    PyObject* all[M_COUNT] = {n.get_priority, n.should_have_parens, n._clean_parenthesis_param,
                              n.represent,    n.to_latex,           n.generate_str};
    return all[m];
}

// What one top-level call works with: the Representor found now, and for
// each of its operations whether it is still the original.
struct Context {
    py::object representor;
    // A snapshot taken by the constructor. The tests against it cost no lookup while a tree is
    // rendered, and an operation replaced during a rendering is noticed by the next Context.
    bool original[M_COUNT] = {};
    bool walkable = false;
    // Index in the priorities table for each exact type already met. It lives for one Context
    // only, so a changed table is read afresh by the next top-level call.
    std::unordered_map<PyTypeObject*, long> priority_of_type;

    Context() {
        representor = steal(PyObject_GetAttr(state().module, rn().Representor));
        ensure_originals();
        // Only the class built here can hold the originals directly. If the module name points to
        // anything else, even a subclass, all flags stay false and the operations are reached by
        // ordinary calls.
        bool ours = representor.ptr() == class_of(K_Representor);
        for (int m = 0; ours && m < M_COUNT; ++m) {
            // The lookup returns the staticmethod object itself, not the function inside it, which
            // is why it can be compared by identity with the object kept when the class was built.
            PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(representor.ptr()), member_name(Member(m)));
            original[m] = found && found == original_members[m];
        }
        walkable = original[M_represent];
    }

    // Unlike the lookup in the constructor, this goes through attribute access, so a staticmethod
    // is unwrapped to its callable and a replaced operation is picked up.
    py::object member(Member m) { return steal(PyObject_GetAttr(representor.ptr(), member_name(m))); }
};

long priority(Context& c, PyObject* op);
bool should_have_parens(Context& c, PyObject* father, PyObject* son, PyObject* is_primary, PyObject* parenthesis);
py::object clean_parenthesis(PyObject* parenthesis);
py::object to_latex(PyObject* text);
py::object generate_str(PyObject* root, PyObject* operands, bool parenthesis);

// True when the father binds at least as tightly as the son, which then needs parentheses. An Add
// (index 6) under a Multiply (index 7) gives 7 >= 6, so it is wrapped; a Multiply under an Add
// gives 6 >= 7, so it is not.
py::object compare_priorities(Context& c, PyObject* father, PyObject* son) {
    if (c.original[M_get_priority]) return borrow(priority(c, father) >= priority(c, son) ? Py_True : Py_False);
    py::object get = c.member(M_get_priority);
    py::object p_father = steal(PyObject_CallOneArg(get.ptr(), father));
    py::object p_son = steal(PyObject_CallOneArg(get.ptr(), son));
    // A replaced get_priority may return any comparable objects, so they are compared by Python's
    // own >= and the raw result is handed back for the caller to test.
    return steal(PyObject_RichCompare(p_father.ptr(), p_son.ptr(), Py_GE));
}

// get_priority(op)
long priority(Context& c, PyObject* op) {
    // The answer is the index of the first level that has op as an instance, so the order of the
    // levels matters both for strength and for a class that would match two of them.
    PyTypeObject* type = Py_TYPE(op);
    auto known = c.priority_of_type.find(type);
    if (known != c.priority_of_type.end()) return known->second;
    py::object levels = steal(PyObject_GetAttr(c.representor.ptr(), rn().priorities));
    py::object iterator = steal(PyObject_GetIter(levels.ptr()));
    long index = 0;
    while (PyObject* level = PyIter_Next(iterator.ptr())) {
        py::object held = steal(level);
        // An instance test accepts a tuple of classes but not a list, and the levels are stored as
        // lists.
        py::object classes = steal(PySequence_Tuple(held.ptr()));
        int r = PyObject_IsInstance(op, classes.ptr());
        if (r < 0) throw_pending();
        if (r) {
            // Instance tests of our own exact classes ask nothing of the object.
            if (own_kind(op) != K_FOREIGN) c.priority_of_type[type] = index;
            return index;
        }
        ++index;
    }
    // PyIter_Next returns null both at the end and on failure; without this test an error raised
    // by the iterator would be covered by the ValueError below.
    if (PyErr_Occurred()) throw_pending();
    raise_with_text(PyExc_ValueError, "Unexpected type ", reinterpret_cast<PyObject*>(type));
}

bool son_is_unitary(PyObject* son) {
    // For one of our own classes whose is_unitary is still the one first recorded, the answer
    // follows from the kind and no Python call is made. Foreign nodes and replaced methods are
    // asked through the call below.
    int k = own_kind(son);
    if (k != K_FOREIGN && original_is_unitary[k] &&
        _PyType_Lookup(Py_TYPE(son), rn().is_unitary) == original_is_unitary[k])
        return k == K_Not || k == K_Minus || k == K_UnitaryExpression;
    NestedCall nested;
    return truthy(steal(PyObject_CallMethodNoArgs(son, rn().is_unitary)));
}

// The singletons are settled by identity, which covers what the renderer itself passes; other
// values go through Python's truth test, which may run code or throw.
bool truth(PyObject* value) {
    if (value == Py_True) return true;
    if (value == Py_False || value == Py_None) return false;
    return truthy(value);
}

// should_have_parens(father, son, is_primary_operand, parenthesis)
bool should_have_parens(Context& c, PyObject* father, PyObject* son, PyObject* is_primary, PyObject* parenthesis) {
    // 1. force mode: every node that is not unary
    if (parenthesis == Py_True && !son_is_unitary(son)) return true;
    // 2. listed nodes, by identity
    if (PyList_Check(parenthesis)) {
        // Identity matters here: two equal but distinct nodes can be marked separately, while one
        // node object used at two places in the tree is wrapped at both.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parenthesis); ++i)
            if (PyList_GET_ITEM(parenthesis, i) == son) return true;
    }
    // 3. the node's own mark, unless in simplify mode
    if (is_expression(son) && parenthesis != Py_False) {
        // This step also runs when a list was given, so a node's own mark adds to the listed
        // nodes. Only False, which "simplify" is cleaned to, switches it off.
        py::object properties = steal(PyObject_GetAttr(son, names()._properties));
        py::object flag = steal(PyObject_GetAttr(properties.ptr(), names().force_parenthesis));
        if (truthy(flag)) return true;
    }
    // 4. the root
    if (father == Py_None) return false;
    // 5. below a unary node: when the son lists two or more operands
    if (instance_of(father, K_UnitaryExpression)) {
        // The count decides alone, without priorities: under a Minus, a son with two operands is
        // wrapped and gives "-(x + y)", while a son with a single operand is not. The method is
        // called on the son, so an override is respected.
        py::object listed = steal(PyObject_CallMethodNoArgs(son, names().list_operands));
        Py_ssize_t size = PyObject_Size(listed.ptr());
        if (size < 0) throw_pending();
        return size >= 2;
    }
    // 6. nested in its own class (not for a power or a comparison, which the
    //    language reads the other way, or not at all)
    if (Py_TYPE(father) == Py_TYPE(son) && !instance_of(son, K_Power) && !instance_of(son, K_ExplicitConstraint)) {
        // An abelian class may drop the parentheses on both sides, another class only on the
        // primary side. A non-abelian son on the other side goes on to step 8, where equal levels
        // give parentheses, so its grouping is kept.
        if (instance_of(son, K_AbelianSemiGroup) || truth(is_primary)) return false;
    }
    // 7. the associativity exceptions
    py::object rules = steal(PyObject_GetAttr(c.representor.ptr(), rn().associative_rules));
    py::object iterator = steal(PyObject_GetIter(rules.ptr()));
    while (PyObject* row = PyIter_Next(iterator.ptr())) {
        py::object held = steal(row);
        PyObject* items[3];
        if (!native::unpack_exactly(held.ptr(), 3, items)) throw_pending();
        py::object rule_father = steal(items[0]), rule_son = steal(items[1]), primary = steal(items[2]);
        // Identity is tried first, which settles class objects cheaply; otherwise Python's ==
        // decides and may throw.
        auto same = [](PyObject* a, PyObject* b) {
            if (a == b) return true;
            return truthy(steal(PyObject_RichCompare(a, b, Py_EQ)));
        };
        // Exact types are compared, not instances, so a row does not apply to a subclass of the
        // classes it names.
        if (same(reinterpret_cast<PyObject*>(Py_TYPE(father)), rule_father.ptr()) &&
            same(reinterpret_cast<PyObject*>(Py_TYPE(son)), rule_son.ptr()) && same(is_primary, primary.ptr()))
            return false;
    }
    // The loop also ends when the iterator fails; that error must surface before the priorities
    // are consulted.
    if (PyErr_Occurred()) throw_pending();
    // 8. the priority levels
    return truthy(compare_priorities(c, father, son));
}

// A replaced operation's answer is passed on as it came, not reduced to a bool, so that a replaced
// generate_str receives the same object.
py::object call_should_have_parens(Context& c, PyObject* father, PyObject* son, PyObject* is_primary,
                                   PyObject* parenthesis) {
    if (c.original[M_should_have_parens])
        return borrow(should_have_parens(c, father, son, is_primary, parenthesis) ? Py_True : Py_False);
    // The temporary that holds the looked-up function lives until the end of the full expression,
    // so the function stays alive for the whole call.
    PyObject* call_args[4] = {father, son, is_primary, parenthesis};
    return steal(PyObject_Vectorcall(c.member(M_should_have_parens).ptr(), call_args, 4, nullptr));
}

// _clean_parenthesis_param(parenthesis)
py::object clean_parenthesis(PyObject* parenthesis) {
    // Maps the parameter to one of four forms: None, a list, False for "simplify" or True for
    // "force". The later steps test these by identity, and a list is handed back as the same
    // object. Applying it twice changes nothing. The integer 1 is not a bool and equals neither
    // word, so it raises ValueError.
    if (parenthesis == Py_None) return borrow(Py_None);
    if (PyList_Check(parenthesis) || PyBool_Check(parenthesis)) return borrow(parenthesis);
    if (truthy(steal(PyObject_RichCompare(parenthesis, rn().simplify, Py_EQ)))) return borrow(Py_False);
    if (truthy(steal(PyObject_RichCompare(parenthesis, rn().force, Py_EQ)))) return borrow(Py_True);
    raise_with_text(PyExc_ValueError, "Unexpected parenthesis param ", parenthesis);
}

py::object call_clean(Context& c, PyObject* parenthesis) {
    if (c.original[M_clean]) return clean_parenthesis(parenthesis);
    return steal(PyObject_CallOneArg(c.member(M_clean).ptr(), parenthesis));
}

// to_latex(str_repr)
py::object to_latex(PyObject* text) {
    // Order matters: "<->" contains both "->" and "<-", so it has to be replaced first. With "->"
    // first, "a <-> b" would become "a <\rightarrow b". None of the replacements contains an
    // origin of a later row, so no output is rewritten.
    static const char* const table[][2] = {
        {"<->", "\\leftrightarrow"}, {"->", "\\rightarrow"}, {"<-", "\\leftarrow"}, {"~", "\\neg{}"},
        {"&", "\\wedge"},            {"|", "\\vee"},         {"^", "\\oplus"},
    };
    py::object result = borrow(text);
    for (const auto& row : table) {
        py::object origin = steal(PyUnicode_FromString(row[0]));
        py::object subs = steal(PyUnicode_FromString(row[1]));
        result = steal(PyObject_CallMethod(result.ptr(), "replace", "OO", origin.ptr(), subs.ptr()));
    }
    py::object dollar = steal(PyUnicode_FromString("$"));
    return concat({dollar.ptr(), result.ptr(), dollar.ptr()});
}

py::object call_to_latex(Context& c, PyObject* text) {
    if (c.original[M_to_latex]) return to_latex(text);
    return steal(PyObject_CallOneArg(c.member(M_to_latex).ptr(), text));
}

// generate_str(root, operands, parenthesis)
py::object generate_str(PyObject* root, PyObject* operands, bool parenthesis) {
    // Such a node has no text of its own: it prints as its first operand alone, and both the
    // symbol and the parenthesis flag are ignored.
    if (instance_of(root, K_ImplicitConstraint)) return steal(PySequence_GetItem(operands, 0));
    py::object symbol = steal(PyObject_GetAttr(root, rn().symbol));
    if (instance_of(root, K_UnitaryExpression)) {
        py::object operand = steal(PySequence_GetItem(operands, 0));
        if (!parenthesis) return steal(PyNumber_Add(symbol.ptr(), operand.ptr()));
        // For a unary node the parentheses go round the operand, after the symbol. In x ** -y the
        // Minus is wrapped because 9 >= 8, and its text becomes "-(y)".
        return concat({symbol.ptr(), rn().open, operand.ptr(), rn().close});
    }
    py::object blank = steal(PyUnicode_FromStringAndSize(" ", 1));
    py::object separator = concat({blank.ptr(), symbol.ptr(), blank.ptr()});
    // The separator goes between operands only, so a node with three operands prints flat with its
    // symbol twice. The operands must all be str, or the join raises TypeError.
    py::object inner = steal(PyUnicode_Join(separator.ptr(), operands));
    if (!parenthesis) return inner;
    return concat({rn().open, inner.ptr(), rn().close});
}

py::object call_generate_str(Context& c, PyObject* root, PyObject* operands, PyObject* parens) {
    if (c.original[M_generate_str]) return generate_str(root, operands, truth(parens));
    PyObject* call_args[3] = {root, operands, parens};
    return steal(PyObject_Vectorcall(c.member(M_generate_str).ptr(), call_args, 3, nullptr));
}

// ------------------------------------------------------------- represent

bool is_leaf(PyObject* root) {
    // The order of the tests matters: a plain value such as a number is settled by the first one
    // and goes through neither class test. Whatever passes as not a leaf can be given to
    // operands_of.
    return !is_expression(root) || instance_of(root, K_ExpressionVariable) || instance_of(root, K_ExpressionConstant);
}

bool primary_of_power(PyObject* father, PyObject* is_primary) {
    // The father is tested first because a root has father None together with is_primary True by
    // default, and it must not count as the base of a power.
    return father != Py_None && truth(is_primary) && instance_of(father, K_Power);
}

// The text of a leaf or plain value in its place.
py::object leaf_text(PyObject* root, PyObject* father, PyObject* is_primary) {
    // Formatting with an empty specification lets the value's own __format__ produce the text, as
    // an f-string would.
    py::object text = steal(PyObject_Format(root, rn().empty));
    // Direction -1 asks for a prefix match. A -2 as the base gives "(-2)", while the same -2 as
    // the exponent stays "-2", since there the minus sign cannot be read as applying to the whole
    // power.
    if (primary_of_power(father, is_primary) && PyUnicode_Check(text.ptr()) &&
        PyUnicode_Tailmatch(text.ptr(), rn().minus, 0, 1, -1) == 1)
        return concat({rn().open, text.ptr(), rn().close});
    return text;
}

// One node's text from its operands' texts.
py::object lay_out(Context& c, PyObject* root, PyObject* father, PyObject* is_primary, PyObject* parenthesis,
                   PyObject* operand_texts) {
    // Asked before the special case below, which does not use the answer, so a replaced
    // should_have_parens is consulted for every inner node laid out here.
    py::object parens = call_should_have_parens(c, father, root, is_primary, parenthesis);
    // generate_str would put parentheses after the symbol, and "-(x) ** 2" reads as the negation
    // of a power. Here they enclose the symbol too, whatever parens says. The operand's text
    // already has its own parentheses, so a negated sum as the base gives "(-(x + y)) ** 2".
    if (primary_of_power(father, is_primary) && (instance_of(root, K_Not) || instance_of(root, K_Minus))) {
        py::object symbol = steal(PyObject_GetAttr(root, rn().symbol));
        py::object operand = steal(PySequence_GetItem(operand_texts, 0));
        return concat({rn().open, symbol.ptr(), operand.ptr(), rn().close});
    }
    return call_generate_str(c, root, operand_texts, parens.ptr());
}

// Representor.represent called from a rendering that is not walking itself:
// the operation found now, called with the keywords father, is_primary_operand and parenthesis.
py::object call_represent(Context& c, PyObject* operand, PyObject* father, PyObject* is_primary,
                          PyObject* parenthesis) {
    py::object fn = c.member(M_represent);
    // Only the first entry is positional; the other three are the values of the keywords and must
    // stay in the order of kwnames. latex is not passed, so the dollar signs are added once, by
    // the outermost call.
    PyObject* call_args[4] = {operand, father, is_primary, parenthesis};
    py::object kwnames = py::make_tuple(borrow(rn().father), borrow(rn().is_primary_operand), borrow(rn().parenthesis));
    NestedCall nested;
    return steal(PyObject_Vectorcall(fn.ptr(), call_args, 1, kwnames.ptr()));
}

// The whole tree under `root`, with an explicit stack.
py::object represent_tree(Context& c, PyObject* root, PyObject* father, PyObject* is_primary, PyObject* parenthesis,
                          bool latex) {
    // A leaf returns before the parenthesis value is examined and before latex is applied, so an
    // unknown parenthesis value raises nothing for it and its text gets no dollar signs.
    if (is_leaf(root)) return leaf_text(root, father, is_primary);
    py::object cleaned = call_clean(c, parenthesis);

    // One inner node whose operands are being rendered. next is the operand to visit, and texts
    // holds the finished ones in order. The frame owns its references, because Python code run
    // during the rendering could drop the tree's own.
    struct Frame {
        py::object node, father, primary, operands, texts;
        Py_ssize_t next = 0;
    };
    std::vector<Frame> stack;
    // The push may move the vector's storage, so references to frames taken before the call must
    // not be used after it. The arguments are taken by value for the same reason.
    auto open = [&](py::object node, py::object node_father, py::object primary) {
        py::object operands = operands_of(node.ptr());
        stack.push_back(Frame{std::move(node), std::move(node_father), std::move(primary), std::move(operands),
                              py::list(), 0});
    };
    open(borrow(root), borrow(father), borrow(is_primary));
    py::object text;
    for (;;) {
        // Fetched again on every round, since opening a child invalidates the reference.
        Frame& top = stack.back();
        if (top.next < PyList_GET_SIZE(top.operands.ptr())) {
            py::object operand = borrow(PyList_GET_ITEM(top.operands.ptr(), top.next));
            // Only the first operand is primary; the second and later ones all count as not
            // primary.
            PyObject* primary = top.next == 0 ? Py_True : Py_False;
            // Advanced before the operand is handled, so that when a child's frame is finished the
            // parent goes on with the operand after it.
            ++top.next;
            if (is_leaf(operand.ptr())) {
                py::object leaf = leaf_text(operand.ptr(), top.node.ptr(), primary);
                if (PyList_Append(top.texts.ptr(), leaf.ptr())) throw_pending();
            } else if (!c.walkable) {
                py::object made = call_represent(c, operand.ptr(), top.node.ptr(), primary, cleaned.ptr());
                if (PyList_Append(top.texts.ptr(), made.ptr())) throw_pending();
            } else {
                // The cleaned value is already clean: cleaning it again
                // gives it back unchanged.
                py::object node = top.node;
                open(std::move(operand), std::move(node), borrow(primary));
            }
            continue;
        }
        // Reached once all operands have their texts, so nodes are laid out from the bottom up.
        // For a Multiply over (x plus y) and z, the Add is laid out first with the Multiply as
        // father and gets its parentheses from 7 >= 6; its text then becomes the Multiply's first
        // operand.
        text = lay_out(c, top.node.ptr(), top.father.ptr(), top.primary.ptr(), cleaned.ptr(), top.texts.ptr());
        stack.pop_back();
        if (stack.empty()) break;
        // The finished text becomes the parent's next operand text. The last frame has no parent,
        // so its text is the result.
        if (PyList_Append(stack.back().texts.ptr(), text.ptr())) throw_pending();
    }
    // Applied once to the complete text; doing it for each node would nest dollar signs.
    if (latex) text = call_to_latex(c, text.ptr());
    return text;
}

// Representor.represent with its documented parameters, by the original.
py::object represent_root(PyObject* root, PyObject* father, PyObject* is_primary, PyObject* parenthesis,
                          PyObject* latex) {
    Context c;
    if (is_leaf(root)) return leaf_text(root, father, is_primary);
    // Tested only after the leaf return, so for a leaf the latex argument is not looked at.
    bool as_latex = truthy(borrow(latex));
    if (!c.walkable) {
        // Called as the original while Representor.represent is another:
        // this node here, its operands through the other.
        py::object cleaned = call_clean(c, parenthesis);
        py::object operands = operands_of(root);
        py::list texts;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(operands.ptr()); ++i)
            texts.append(call_represent(c, PyList_GET_ITEM(operands.ptr(), i), root, i == 0 ? Py_True : Py_False,
                                        cleaned.ptr()));
        // Only this node is laid out here. It still goes through the operations found in c, so a
        // replaced should_have_parens or generate_str keeps its say.
        py::object text = lay_out(c, root, father, is_primary, cleaned.ptr(), texts.ptr());
        if (as_latex) text = call_to_latex(c, text.ptr());
        return text;
    }
    return represent_tree(c, root, father, is_primary, parenthesis, as_latex);
}

// --------------------------------------------------------- static methods

QUARVEX_RAW(get_priority_method) {
    return guarded([&]() -> py::object {
        PyObject* op;
        bind_arguments("Representor.get_priority", args, nargs, kwnames, {"op"}, &op, {}, false);
        Context c;
        return steal(PyLong_FromLong(priority(c, op)));
    });
}

QUARVEX_RAW(should_have_parens_method) {
    return guarded([&]() -> py::object {
        PyObject* a[4];
        bind_arguments("Representor.should_have_parens", args, nargs, kwnames,
                       {"father", "son", "is_primary_operand", "parenthesis"}, a, {}, false);
        Context c;
        // Runs the original rules even if the name now points to another function, but the tables,
        // and a replaced get_priority, are still taken from the current Representor.
        return borrow(should_have_parens(c, a[0], a[1], a[2], a[3]) ? Py_True : Py_False);
    });
}

QUARVEX_RAW(clean_parenthesis_method) {
    return guarded([&]() -> py::object {
        PyObject* parenthesis;
        bind_arguments("Representor._clean_parenthesis_param", args, nargs, kwnames, {"parenthesis"}, &parenthesis,
                       {}, false);
        return clean_parenthesis(parenthesis);
    });
}

QUARVEX_RAW(represent_method) {
    return guarded([&]() -> py::object {
        PyObject* a[5];
        bind_arguments("Representor.represent", args, nargs, kwnames,
                       {"root", "father", "is_primary_operand", "parenthesis", "latex"}, a,
                       {nullptr, Py_None, Py_True, Py_None, Py_False}, false);
        // root alone has no default. Without the others, the node is rendered as a root, with the
        // nodes' own parenthesis marks respected and no LaTeX.
        return represent_root(a[0], a[1], a[2], a[3], a[4]);
    });
}

QUARVEX_RAW(to_latex_method) {
    return guarded([&]() -> py::object {
        PyObject* text;
        bind_arguments("Representor.to_latex", args, nargs, kwnames, {"str_repr"}, &text, {}, false);
        return to_latex(text);
    });
}

// represent_by_step(root): every text that forcing parentheses on a subset of
// the descendants gives. Leaves and plain values change no text when listed,
// so only the subsets of the inner descendants are tried.
QUARVEX_RAW(represent_by_step_method) {
    return guarded([&]() -> py::object {
        PyObject* root;
        bind_arguments("Representor.represent_by_step", args, nargs, kwnames, {"root"}, &root, {}, false);
        py::object all = steal(PyObject_CallMethodNoArgs(root, rn().rec_list_operands));
        py::object sequence = steal(PySequence_List(all.ptr()));
        std::vector<py::object> inner;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sequence.ptr()); ++i) {
            PyObject* item = PyList_GET_ITEM(sequence.ptr(), i);
            if (!is_leaf(item)) inner.push_back(borrow(item));
        }
        // Keeps the shift below within 64 bits: at most 61 inner nodes are accepted, giving 2^61
        // subsets. The running time doubles with each further node long before that limit.
        if (inner.size() >= 62) raise(PyExc_OverflowError, "too many descendants to try every subset");
        py::object texts = steal(PySet_New(nullptr));
        Context c;
        // Looked up once, so all subsets are rendered by the same function even if the name is
        // replaced meanwhile.
        py::object fn = c.member(M_represent);
        py::object kwnames_parenthesis = py::make_tuple(borrow(rn().parenthesis));
        const unsigned long long subsets = 1ULL << inner.size();
        // Each bit of mask stands for one inner node. With two of them subsets is 4: mask 0 forces
        // none, 1 the first, 2 the second and 3 both.
        for (unsigned long long mask = 0; mask < subsets; ++mask) {
            // Stays an empty list for mask 0, which lists no node but still lets the nodes' own
            // marks count, as None would.
            py::list forced;
            for (size_t i = 0; i < inner.size(); ++i)
                if (mask & (1ULL << i)) forced.append(inner[i]);
            PyObject* call_args[2] = {root, forced.ptr()};
            py::object text = steal(PyObject_Vectorcall(fn.ptr(), call_args, 1, kwnames_parenthesis.ptr()));
            // Different subsets often give the same text, for example when a forced node would
            // have had parentheses anyway; the set keeps one of each.
            if (PySet_Add(texts.ptr(), text.ptr())) throw_pending();
            // Signals are polled once every 4096 renderings, so that a keyboard interrupt can end
            // a long run.
            if ((mask & 0xFFF) == 0xFFF && PyErr_CheckSignals()) throw_pending();
        }
        // The list takes the set's iteration order, so callers must not rely on the order of the
        // texts.
        return steal(PySequence_List(texts.ptr()));
    });
}

QUARVEX_RAW(generate_str_method) {
    return guarded([&]() -> py::object {
        PyObject* a[3];
        bind_arguments("Representor.generate_str", args, nargs, kwnames, {"root", "operands", "parenthesis"}, a, {},
                       false);
        return generate_str(a[0], a[1], truth(a[2]));
    });
}

// ------------------------------------------------- members of Expression

QUARVEX_RAW(expression_repr) {
    return guarded([&]() -> py::object {
        no_arguments("Expression.__repr__", args, nargs, kwnames);
        // Goes through str() of the object, so a subclass that defines its own __str__ gets the
        // same text from repr.
        return steal(PyObject_Str(args[0]));
    });
}

QUARVEX_RAW(expression_str) {
    return guarded([&]() -> py::object {
        no_arguments("Expression.__str__", args, nargs, kwnames);
        PyObject* self = args[0];
        ensure_originals();
        // The direct path is taken only if the class of self still resolves represent to the
        // recorded original. A subclass with its own represent is called through the method below,
        // so str() shows its text.
        if (original_expression_represent &&
            _PyType_Lookup(Py_TYPE(self), rn().represent) == original_expression_represent) {
            Context c;
            if (c.walkable) return represent_root(self, Py_None, Py_True, Py_None, Py_False);
        }
        return steal(PyObject_CallMethodNoArgs(self, rn().represent));
    });
}

QUARVEX_RAW(expression_represent) {
    return guarded([&]() -> py::object {
        PyObject* a[2];
        bind_arguments("Expression.represent", args, nargs, kwnames, {"parenthesis", "latex"}, a, {Py_None, Py_False});
        Context c;
        if (c.walkable) return represent_root(args[0], Py_None, Py_True, a[0], a[1]);
        py::object fn = c.member(M_represent);
        // self is the only positional argument; the two values after it pair with parenthesis and
        // latex in names_tuple.
        PyObject* call_args[3] = {args[0], a[0], a[1]};
        py::object names_tuple = py::make_tuple(borrow(rn().parenthesis), borrow(rn().latex));
        return steal(PyObject_Vectorcall(fn.ptr(), call_args, 1, names_tuple.ptr()));
    });
}

QUARVEX_RAW(expression_represent_by_step) {
    return guarded([&]() -> py::object {
        no_arguments("Expression.represent_by_step", args, nargs, kwnames);
        Context c;
        // This operation has no entry in Member, so it is looked up by name each time and a
        // replacement is called without further checks.
        py::object fn = steal(PyObject_GetAttr(c.representor.ptr(), rn().represent_by_step));
        return steal(PyObject_CallOneArg(fn.ptr(), args[0]));
    });
}

py::object static_member(const char* name, RawFunction fn) {
    py::object function = steal(PyCFunction_NewEx(raw_def(name, fn), nullptr, nullptr));
    return steal(PyStaticMethod_New(function.ptr()));
}

void keep_original(Member m, py::handle member) {
    // A rebuilt Representor replaces the kept objects, so the reference from the previous build is
    // dropped; on the first build the slot is null.
    Py_XDECREF(original_members[m]);
    original_members[m] = member.inc_ref().ptr();
}

// Reads the node classes through class_of while filling the tables, so they have to be built
// before Representor is.
void representor_body(ClassBuilder& b) {
    auto classes = [](std::initializer_list<Kind> kinds) {
        py::list level;
        for (Kind k : kinds) level.append(borrow(class_of(k)));
        return level;
    };
    // The position in this list is the binding strength, weakest first, and classes on one level
    // are equal. Moving a level changes which nested nodes are printed with parentheses.
    py::list priorities;
    priorities.append(classes({K_Constraint}));
    priorities.append(classes({K_ExpressionVariable, K_ExpressionConstant}));
    priorities.append(classes({K_If, K_Iff}));
    priorities.append(classes({K_Or}));
    priorities.append(classes({K_Xor}));
    priorities.append(classes({K_And}));
    priorities.append(classes({K_Add, K_Substract}));
    priorities.append(classes({K_Multiply}));
    priorities.append(classes({K_Minus, K_Not}));
    priorities.append(classes({K_Power}));
    b.attr("priorities", priorities);

    auto row = [](Kind father, Kind son, bool primary) {
        py::list r;
        r.append(borrow(class_of(father)));
        r.append(borrow(class_of(son)));
        r.append(py::bool_(primary));
        return r;
    };
    // Exceptions for pairs on equal levels, which would otherwise be wrapped. a + (b - c) prints
    // without parentheses, and so does (a + b) - c. a - (b + c) has no row, so 6 >= 6 keeps its
    // parentheses.
    py::list rules;
    rules.append(row(K_Add, K_Substract, false));
    rules.append(row(K_Substract, K_Add, true));
    rules.append(row(K_Iff, K_If, true));
    b.attr("associative_rules", rules);

    struct Entry {
        Member member;
        const char* name;
        RawFunction fn;
    };
    // M_COUNT marks an operation that is not tracked as an original; it must not reach
    // keep_original, where it would index past the array.
    const Entry entries[] = {
        {M_get_priority, "get_priority", get_priority_method},
        {M_should_have_parens, "should_have_parens", should_have_parens_method},
        {M_clean, "_clean_parenthesis_param", clean_parenthesis_method},
        {M_represent, "represent", represent_method},
        {M_to_latex, "to_latex", to_latex_method},
        {M_COUNT, "represent_by_step", represent_by_step_method},
        {M_generate_str, "generate_str", generate_str_method},
    };
    for (const Entry& e : entries) {
        py::object member = static_member(e.name, e.fn);
        // The same staticmethod object has to be kept and put in the class, because Context
        // recognises an original by identity.
        if (e.member != M_COUNT) keep_original(e.member, member);
        b.attr(e.name, member);
    }
}

}  // namespace

void add_rendering_members(Kind k, ClassBuilder& b) {
    if (k == K_Representor) {
        representor_body(b);
        return;
    }
    // For the remaining kinds nothing is added here; a node class that derives from Expression
    // finds these members by inheritance.
    if (k != K_Expression) return;
    add_raw(b, "__repr__", expression_repr);
    add_raw(b, "__str__", expression_str);
    add_raw(b, "represent", expression_represent);
    add_raw(b, "represent_by_step", expression_represent_by_step);
}

}  // namespace quarvex::modelling
