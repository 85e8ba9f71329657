// Tseitin encodings of the Boolean leaves and connectives.
//
// add_tseitin_members(kind, body) is called while each class body is built,
// where that class's encoding members stand: for Expression `tseytin_operands`
// (before Expression.tseytin, which refuses); for BoolConstant, Bool, And,
// Or, Not, If and Iff `tseytin`; for Xor `tseytin` then `_as_complete_tree`.
//
// The methods speak to the environment only through its protocol
// (tseytin_encode, new_var, add_clause, add_clauses, index_var), so any
// environment works. Beside them, tseytin_encode of a plain CNFTranslator
// encodes a tree of our own leaves and connectives with an explicit stack
// (`Walk`): the same cache entries, fresh variables and clauses in the same
// order as the methods would give, without a call per node and without
// recursion, so a deep tree encodes too. Clauses are gathered and handed to
// the formula in one add_clauses call whenever the formula is a plain CNF
// (whose add_clauses is add_clause clause by clause); they are handed over
// before any other code runs, before a fresh variable is taken that a
// gathered literal could have raised, and when the walk ends or fails.
#include "quarvex/modelling/modelling/tseitin.h"
#include "quarvex/modelling/modelling/walks.h"
#include "quarvex/modelling/modelling/modelling.h"
#include "native/arguments.h"

#include <climits>
#include <vector>

namespace quarvex::modelling {

namespace {

struct TseitinNames {
    PyObject* tseytin_operands = PyUnicode_InternFromString("tseytin_operands");
    PyObject* _as_complete_tree = PyUnicode_InternFromString("_as_complete_tree");
    PyObject* tseytin_encode = PyUnicode_InternFromString("tseytin_encode");
    PyObject* new_var = PyUnicode_InternFromString("new_var");
    PyObject* add_clause = PyUnicode_InternFromString("add_clause");
    PyObject* add_clauses = PyUnicode_InternFromString("add_clauses");
    PyObject* index_var = PyUnicode_InternFromString("index_var");
    PyObject* get = PyUnicode_InternFromString("get");
    PyObject* var_manager = PyUnicode_InternFromString("var_manager");
    PyObject* mapping = PyUnicode_InternFromString("mapping");
    PyObject* inverse_mapping = PyUnicode_InternFromString("inverse_mapping");
    PyObject* add_var = PyUnicode_InternFromString("add_var");
    PyObject* max_var_field = PyUnicode_InternFromString("_max_var");
    PyObject* clauseset_module = PyUnicode_InternFromString("quarvex.formulas.clauseset");
};

const TseitinNames& tn() {
    static TseitinNames n;
    return n;
}

// ------------------------------------------------------------ small helpers

py::object negate(PyObject* literal) { return steal(PyNumber_Negative(literal)); }

py::object call_env(PyObject* env, PyObject* method, PyObject* argument = nullptr) {
    if (argument) return steal(PyObject_CallMethodOneArg(env, method, argument));
    return steal(PyObject_CallMethodNoArgs(env, method));
}

py::list one_item(py::object item) {
    py::list list(1);
    PyList_SET_ITEM(list.ptr(), 0, item.release().ptr());
    return list;
}

py::list clause_of(std::initializer_list<PyObject*> literals) {
    py::list clause(literals.size());
    Py_ssize_t i = 0;
    for (PyObject* literal : literals) {
        Py_INCREF(literal);
        PyList_SET_ITEM(clause.ptr(), i++, literal);
    }
    return clause;
}

// The literal list of an And or Or clause: each operand literal, negated
// when asked, then `last`.
py::list wide_clause(const std::vector<py::object>& literals, bool negated, PyObject* last) {
    py::list clause(static_cast<Py_ssize_t>(literals.size() + 1));
    Py_ssize_t i = 0;
    for (const py::object& literal : literals) {
        py::object item = negated ? negate(literal.ptr()) : literal;
        PyList_SET_ITEM(clause.ptr(), i++, item.inc_ref().ptr());
    }
    Py_INCREF(last);
    PyList_SET_ITEM(clause.ptr(), i, last);
    return clause;
}

// The two-operand exclusive or's four clauses over l, r and i.
py::list xor_clauses(PyObject* l, PyObject* r, PyObject* i) {
    py::object nl = negate(l), nr = negate(r), ni = negate(i);
    py::list clauses(4);
    PyList_SET_ITEM(clauses.ptr(), 0, clause_of({nl.ptr(), nr.ptr(), ni.ptr()}).release().ptr());
    PyList_SET_ITEM(clauses.ptr(), 1, clause_of({l, r, ni.ptr()}).release().ptr());
    PyList_SET_ITEM(clauses.ptr(), 2, clause_of({l, nr.ptr(), i}).release().ptr());
    PyList_SET_ITEM(clauses.ptr(), 3, clause_of({nl.ptr(), r, i}).release().ptr());
    return clauses;
}

// group_pairs(iterable): (first, second), (third, fourth), ...; an odd last
// item is paired with None.
std::vector<std::pair<py::object, py::object>> group_pairs(PyObject* items) {
    py::object sequence = steal(PySequence_List(items));
    std::vector<std::pair<py::object, py::object>> pairs;
    Py_ssize_t n = PyList_GET_SIZE(sequence.ptr());
    for (Py_ssize_t i = 0; i < n; i += 2) {
        py::object first = borrow(PyList_GET_ITEM(sequence.ptr(), i));
        py::object second = borrow(i + 1 < n ? PyList_GET_ITEM(sequence.ptr(), i + 1) : Py_None);
        pairs.emplace_back(std::move(first), std::move(second));
    }
    return pairs;
}

// The class bound at module level under the name of kind `k` (a new
// reference), and whether it is still ours. The names are interned once.
py::object module_class(Kind k, bool& ours) {
    static PyObject* interned[K_COUNT] = {};
    if (!interned[k]) interned[k] = PyUnicode_InternFromString(kind_names[k]);
    PyObject* found = PyDict_GetItemWithError(state().globals, interned[k]);
    if (!found) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", kind_names[k]);
        throw_pending();
    }
    ours = found == class_of(k);
    return borrow(found);
}

// A new node of the class found at module level under the name of kind `k`,
// made by its constructor. While that class is exactly ours with its own
// __new__ and __init__, the object is allocated and the constructor run
// directly (what calling the class does, without the bound method the call
// would make on the way).
py::object make_node(Kind k, std::initializer_list<PyObject*> operands) {
    bool ours = false;
    py::object cls = module_class(k, ours);
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (ours && own_kind_of_type(type) == k && type->tp_new == PyBaseObject_Type.tp_new) {
        PyObject* init = _PyType_Lookup(type, names().__init__);
        if (init && PyInstanceMethod_Check(init)) init = PyInstanceMethod_GET_FUNCTION(init);
        if (init && PyCFunction_Check(init) &&
            PyCFunction_GET_FLAGS(init) == (METH_FASTCALL | METH_KEYWORDS)) {
            auto constructor = reinterpret_cast<RawFunction>(
                reinterpret_cast<void (*)()>(reinterpret_cast<PyCFunctionObject*>(init)->m_ml->ml_meth));
            py::object self = steal(type->tp_alloc(type, 0));
            PyObject* args[4] = {self.ptr()};
            size_t count = 1;
            for (PyObject* operand : operands) args[count++] = operand;
            PyObject* answer = constructor(PyCFunction_GET_SELF(init), args, static_cast<Py_ssize_t>(count), nullptr);
            if (!answer) throw_pending();
            Py_DECREF(answer);
            return self;
        }
    }
    std::vector<PyObject*> arguments(operands);
    return steal(PyObject_Vectorcall(cls.ptr(), arguments.data(), arguments.size(), nullptr));
}

// Xor._as_complete_tree() of `self`.
py::object complete_tree(PyObject* self) {
    py::object operands = steal(PyObject_GetAttr(self, names().operands));
    Py_ssize_t count = PyObject_Size(operands.ptr());
    if (count < 0) throw_pending();
    if (count < 2) raise_bare(PyExc_AssertionError);
    auto pairs = group_pairs(operands.ptr());
    while (pairs.size() > 1) {
        py::list new_pairs;
        for (auto& [x1, x2] : pairs) {
            if (!x2.is(py::none()))
                new_pairs.append(make_node(K_Xor, {x1.ptr(), x2.ptr()}));
            else
                new_pairs.append(x1);
        }
        pairs = group_pairs(new_pairs.ptr());
    }
    return make_node(K_Xor, {pairs[0].first.ptr(), pairs[0].second.ptr()});
}

// -------------------------------------------------- originals for the walk

// Whether `member`, as a class lookup found it, is the raw function `fn` of
// this module (a method made by add_raw wraps it as an instance method).
bool is_raw(PyObject* member, RawFunction fn) {
    if (!member) return false;
    if (PyInstanceMethod_Check(member)) member = PyInstanceMethod_GET_FUNCTION(member);
    if (!PyCFunction_Check(member)) return false;
    return reinterpret_cast<PyCFunctionObject*>(member)->m_ml->ml_meth ==
           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

PyObject* lookup(PyObject* type, PyObject* name) {
    return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type), name);
}

// The formula classes and the members whose originals clause intake relies
// on, taken when the module is loaded (before a script can change them).
struct FormulaOriginals {
    PyObject* cnf = nullptr;      // DimacsCNF, owned
    PyObject* manager = nullptr;  // VarManager, owned
    static constexpr int count = 7;
    PyObject* cnf_members[count] = {};  // borrowed from the class dictionaries (the classes live on)
    PyObject* manager_new_var = nullptr;
    PyObject* manager_add_var = nullptr;
};
FormulaOriginals formula_originals;

PyObject* const* cnf_member_names() {
    static PyObject* const all[FormulaOriginals::count] = {
        PyUnicode_InternFromString("add_clause"),       PyUnicode_InternFromString("add_clauses"),
        PyUnicode_InternFromString("_add_clause"),      PyUnicode_InternFromString("_get_lit_clause"),
        PyUnicode_InternFromString("_extend_vars_literals"), PyUnicode_InternFromString("set_minimum_vars"),
        PyUnicode_InternFromString("new_var"),
    };
    return all;
}

// The translator's own members, which the walk stands in for.
RawFunction translator_tseytin_encode_fn = nullptr;
RawFunction translator_new_var_fn = nullptr;
RawFunction translator_add_clause_fn = nullptr;
RawFunction translator_add_clauses_fn = nullptr;
RawFunction translator_index_var_fn = nullptr;

bool plain_translator(PyObject* env) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(env));
    if (type != class_of(K_CNFTranslator) || !translator_tseytin_encode_fn) return false;
    const TseitinNames& n = tn();
    return is_raw(lookup(type, n.tseytin_encode), translator_tseytin_encode_fn) &&
           is_raw(lookup(type, n.new_var), translator_new_var_fn) &&
           is_raw(lookup(type, n.add_clause), translator_add_clause_fn) &&
           is_raw(lookup(type, n.add_clauses), translator_add_clauses_fn) &&
           is_raw(lookup(type, n.index_var), translator_index_var_fn);
}

// How the walk treats one node.
enum class Encoding { Bool, Constant, Not, And, Or, Xor, If, Iff, Other };

QUARVEX_RAW(tseytin_operands_method);
QUARVEX_RAW(xor_complete_tree);

Encoding encoding_of(PyObject* node) {
    int k = own_kind(node);  // an exact class of ours, with its own tseytin and operand listing
    switch (k) {
        case K_Bool: return Encoding::Bool;
        case K_BoolConstant: return Encoding::Constant;
        case K_If: return Encoding::If;
        case K_Iff: return Encoding::Iff;
        case K_Not:
        case K_And:
        case K_Or:
        case K_Xor: break;
        default: return Encoding::Other;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(node));
    if (!is_raw(lookup(type, tn().tseytin_operands), tseytin_operands_method)) return Encoding::Other;
    if (k == K_Not) return Encoding::Not;
    if (k == K_And) return Encoding::And;
    if (k == K_Or) return Encoding::Or;
    return is_raw(lookup(type, tn()._as_complete_tree), xor_complete_tree) ? Encoding::Xor : Encoding::Other;
}

// ----------------------------------------------------------------- the cache

py::object cache_key(PyObject* node) { return steal(PyLong_FromVoidPtr(node)); }

// The stored literal of `key`, or a null object on a miss (a missing key or a
// stored None).
py::object cached_literal(PyObject* cache, PyObject* key) {
    py::object entry;
    if (PyDict_CheckExact(cache)) {
        PyObject* found = PyDict_GetItemWithError(cache, key);
        if (!found) {
            if (PyErr_Occurred()) throw_pending();
            return py::object();
        }
        entry = borrow(found);
    } else {
        entry = steal(PyObject_CallMethodObjArgs(cache, tn().get, key, Py_None, nullptr));
    }
    if (entry.is_none()) return py::object();
    if (PyTuple_CheckExact(entry.ptr()) && PyTuple_GET_SIZE(entry.ptr()) == 2)
        return borrow(PyTuple_GET_ITEM(entry.ptr(), 1));
    return steal(PySequence_GetItem(entry.ptr(), 1));
}

void store(PyObject* cache, PyObject* key, PyObject* node, PyObject* literal) {
    py::object entry = steal(PyTuple_Pack(2, node, literal));
    if (PyDict_CheckExact(cache) ? PyDict_SetItem(cache, key, entry.ptr()) : PyObject_SetItem(cache, key, entry.ptr()))
        throw_pending();
}

py::object checked_result(py::object literal) {
    if (literal.is_none()) raise(PyExc_AssertionError, "result of reification should be a literal");
    return literal;
}

// The greatest magnitude among the literals of a clause, or -1 when one of
// them is not a plain non-zero int of machine size.
long long greatest_of(PyObject* clause) {
    long long greatest = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clause); ++i) {
        PyObject* literal = PyList_GET_ITEM(clause, i);
        if (!PyLong_CheckExact(literal)) return -1;
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(literal, &overflow);
        if (overflow || value == 0 || value == LLONG_MIN) return -1;
        if (value < 0) value = -value;
        if (value > greatest) greatest = value;
    }
    return greatest;
}

// ------------------------------------------------------------------ the walk

// The formula as the walk fills it. For a plain CNF (its class and its
// variable manager's with their original clause intake and counter) a clause
// of plain literals is what add_clause makes of it: the list appended to
// `clauses` and the counter raised to its literals; the walk does that
// itself and keeps the counter here, writing it back before any other code
// may read it. Any other formula gets each call as the translator would make
// it.
class FormulaSink {
public:
    explicit FormulaSink(PyObject* env) : env_(env) {}

    void load() {
        formula_ = translator_formula(env_);
        direct_ = false;
        dirty_ = false;
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(formula_.ptr()));
        if (type != formula_originals.cnf) return;
        PyObject* const* member_names = cnf_member_names();
        for (int i = 0; i < FormulaOriginals::count; ++i)
            if (lookup(type, member_names[i]) != formula_originals.cnf_members[i]) return;
        PyObject* manager = PyObject_GetAttr(formula_.ptr(), tn().var_manager);
        PyObject* clauses = manager ? PyObject_GetAttr(formula_.ptr(), names_clauses()) : nullptr;
        PyObject* current = clauses ? PyObject_GetAttr(manager, tn().max_var_field) : nullptr;
        manager_ = py::reinterpret_steal<py::object>(manager);
        clauses_ = py::reinterpret_steal<py::object>(clauses);
        py::object held_current = py::reinterpret_steal<py::object>(current);
        if (!current) {
            PyErr_Clear();
            return;
        }
        PyObject* manager_type = reinterpret_cast<PyObject*>(Py_TYPE(manager));
        if (manager_type != formula_originals.manager ||
            lookup(manager_type, tn().new_var) != formula_originals.manager_new_var || !PyList_CheckExact(clauses) ||
            !PyLong_CheckExact(current))
            return;
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(current, &overflow);
        if (overflow || value < 0 || value > LLONG_MAX / 2) return;
        counter_ = value;
        direct_ = true;
    }

    py::object fresh_variable() {
        if (!direct_) return steal(PyObject_CallMethodNoArgs(formula_.ptr(), tn().new_var));
        ++counter_;
        dirty_ = true;
        return steal(PyLong_FromLongLong(counter_));
    }

    void add_clause(py::handle clause) {
        if (direct_) {
            long long greatest = greatest_of(clause.ptr());
            if (greatest >= 0) {
                if (PyList_Append(clauses_.ptr(), clause.ptr())) throw_pending();
                if (greatest > counter_) {
                    counter_ = greatest;
                    dirty_ = true;
                }
                return;
            }
        }
        through_formula(tn().add_clause, clause);
    }

    void add_clauses(py::handle clauses) {
        if (direct_) {
            bool plain = true;
            for (Py_ssize_t i = 0; plain && i < PyList_GET_SIZE(clauses.ptr()); ++i)
                plain = greatest_of(PyList_GET_ITEM(clauses.ptr(), i)) >= 0;
            if (plain) {
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clauses.ptr()); ++i)
                    add_clause(borrow(PyList_GET_ITEM(clauses.ptr(), i)));
                return;
            }
        }
        through_formula(tn().add_clauses, clauses);
    }

    // The counter back into the variable manager.
    void write_back() {
        if (!dirty_) return;
        dirty_ = false;
        py::object value = steal(PyLong_FromLongLong(counter_));
        if (PyObject_SetAttr(manager_.ptr(), tn().max_var_field, value.ptr())) throw_pending();
    }

    const py::object& formula() const { return formula_; }

private:
    static PyObject* names_clauses() {
        static PyObject* name = PyUnicode_InternFromString("clauses");
        return name;
    }

    void through_formula(PyObject* method, py::handle argument) {
        write_back();
        steal(PyObject_CallMethodOneArg(formula_.ptr(), method, argument.ptr()));
        if (direct_) load();  // the formula's own intake may have raised its counter
    }

    PyObject* env_;
    py::object formula_, manager_, clauses_;
    bool direct_ = false;
    bool dirty_ = false;
    long long counter_ = 0;
};

class Walk {
public:
    explicit Walk(PyObject* env) : env_(env), sink_(env) { refresh(); }

    // The walk makes only acyclic containers (clauses, cache entries), many
    // of them: the cycle collector waits until it ends, as the formula's own
    // bulk intake does (it runs for any code of others called on the way).
    py::object run(PyObject* root, PyObject* root_key) {
        collector_was_on_ = PyGC_Disable();
        struct Resume {
            bool on;
            ~Resume() {
                if (on) PyGC_Enable();
            }
        } resume{collector_was_on_ != 0};
        try {
            py::object literal = encode_tree(root, root_key);
            sink_.write_back();
            return literal;
        } catch (py::error_already_set&) {
            // What was made before the failure stays, the counter included.
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            try {
                sink_.write_back();
            } catch (py::error_already_set&) {
                PyErr_Clear();
            }
            PyErr_Restore(type, value, trace);
            throw;
        }
    }

private:
    struct Frame {
        py::object node, key;
        Encoding encoding;
        py::object operands;  // a list: the node's operands, or the one node standing for it
        Py_ssize_t next = 0;
        size_t base = 0;      // where its operands' literals start in `literals_`
    };

    // State the methods read through the translator, read again after any
    // other code ran.
    void refresh() {
        cache_ = translator_cache(env_);
        sink_.load();
        mapping_ = py::object();
    }

    // Before code that is not ours runs: everything in place.
    void before_others() { sink_.write_back(); }

    py::object encode_tree(PyObject* root, PyObject* root_key) {
        std::vector<Frame> stack;
        push(stack, borrow(root), borrow(root_key), encoding_of(root));
        for (;;) {
            Frame& top = stack.back();
            if (top.next < PyList_GET_SIZE(top.operands.ptr())) {
                py::object operand = borrow(PyList_GET_ITEM(top.operands.ptr(), top.next));
                py::object key = cache_key(operand.ptr());
                py::object literal = cached_literal(cache_.ptr(), key.ptr());
                if (!literal) {
                    Encoding encoding = encoding_of(operand.ptr());
                    if (encoding == Encoding::Bool || encoding == Encoding::Constant || encoding == Encoding::Other) {
                        literal = leaf(operand.ptr(), encoding);
                        store(cache_.ptr(), key.ptr(), operand.ptr(), literal.ptr());
                    } else {
                        push(stack, std::move(operand), std::move(key), encoding);
                        continue;
                    }
                }
                literals_.push_back(std::move(literal));
                ++top.next;
                continue;
            }
            py::object literal = finish(top);
            store(cache_.ptr(), top.key.ptr(), top.node.ptr(), literal.ptr());
            literals_.resize(top.base);
            stack.pop_back();
            if (stack.empty()) return literal;
            literals_.push_back(std::move(literal));
            ++stack.back().next;
        }
    }

    // A frame for a node: its operands, or for If, Iff and a wide Xor the
    // helper node whose literal is the node's. A leaf (only ever the root
    // here) gets a frame whose literal is ready.
    void push(std::vector<Frame>& stack, py::object node, py::object key, Encoding encoding) {
        size_t base = literals_.size();
        if (encoding == Encoding::Bool || encoding == Encoding::Constant || encoding == Encoding::Other) {
            literals_.push_back(leaf(node.ptr(), encoding));
            stack.push_back(Frame{std::move(node), std::move(key), encoding, steal(PyList_New(0)), 0, base});
            return;
        }
        py::object operands;
        PyObject* self = node.ptr();
        switch (encoding) {
            case Encoding::If: {
                bool others = before_helpers({K_Not, K_Or});
                py::object left = steal(PyObject_GetAttr(self, names().left));
                py::object negation = make_node(K_Not, {left.ptr()});
                py::object right = steal(PyObject_GetAttr(self, names().right));
                operands = one_item(make_node(K_Or, {negation.ptr(), right.ptr()}));
                if (others) refresh();
                break;
            }
            case Encoding::Iff: {
                bool others = before_helpers({K_If, K_And});
                py::object left = steal(PyObject_GetAttr(self, names().left));
                py::object right = steal(PyObject_GetAttr(self, names().right));
                py::object forth = make_node(K_If, {left.ptr(), right.ptr()});
                py::object back = make_node(K_If, {right.ptr(), left.ptr()});
                operands = one_item(make_node(K_And, {forth.ptr(), back.ptr()}));
                if (others) refresh();
                break;
            }
            case Encoding::Xor: {
                py::object own = steal(PyObject_GetAttr(self, names().operands));
                Py_ssize_t count = PyObject_Size(own.ptr());
                if (count < 0) throw_pending();
                if (count == 2) {
                    operands = operands_of(self);
                } else {
                    bool others = before_helpers({K_Xor});
                    operands = one_item(complete_tree(self));
                    if (others) refresh();
                    encoding = Encoding::If;  // stands for its helper, as If does
                }
                break;
            }
            default:
                operands = operands_of(self);
                break;
        }
        stack.push_back(Frame{std::move(node), std::move(key), encoding, std::move(operands), 0, base});
    }

    // Helper nodes are made by the constructors found at module level; when
    // one of them is not ours it may run any code. Whether that is so.
    bool before_helpers(std::initializer_list<Kind> kinds) {
        for (Kind k : kinds) {
            bool ours = false;
            module_class(k, ours);
            if (!ours) {
                before_others();
                return true;
            }
        }
        return false;
    }

    py::object leaf(PyObject* node, Encoding encoding) {
        if (encoding == Encoding::Bool) {
            if (!mapping_) {
                py::object manager = steal(PyObject_GetAttr(sink_.formula().ptr(), tn().var_manager));
                mapping_ = steal(PyObject_GetAttr(manager.ptr(), tn().mapping));
            }
            py::object name = steal(PyObject_GetAttr(node, names().name));
            return steal(PyObject_GetItem(mapping_.ptr(), name.ptr()));
        }
        if (encoding == Encoding::Constant) {
            py::object constant = steal(PyObject_GetAttr(node, names().constant));
            bool value = truthy(constant);
            py::object i = sink_.fresh_variable();
            sink_.add_clause(clause_of({value ? i.ptr() : negate(i.ptr()).ptr()}));
            return i;
        }
        // Any other object: its own tseytin, with everything in place.
        before_others();
        py::object literal;
        {
            NestedCall nested;
            if (collector_was_on_) PyGC_Enable();
            PyObject* answer = PyObject_CallMethodOneArg(node, names().tseytin, env_);
            if (collector_was_on_) PyGC_Disable();
            literal = steal(answer);
        }
        refresh();
        return checked_result(std::move(literal));
    }

    py::object finish(Frame& f) {
        const size_t count = literals_.size() - f.base;
        std::vector<PyObject*> operand_literals(count);
        for (size_t k = 0; k < count; ++k) operand_literals[k] = literals_[f.base + k].ptr();
        switch (f.encoding) {
            case Encoding::Bool:
            case Encoding::Constant:
            case Encoding::Other:
            case Encoding::If:
            case Encoding::Iff:
                return literals_[f.base];  // the leaf's, or the helper node's literal
            case Encoding::Not: {
                if (count != 1) raise_bare(PyExc_AssertionError);
                PyObject* l = operand_literals[0];
                py::object i = sink_.fresh_variable();
                py::object ni = negate(i.ptr());
                sink_.add_clause(clause_of({negate(l).ptr(), ni.ptr()}));
                sink_.add_clause(clause_of({l, i.ptr()}));
                return i;
            }
            case Encoding::And:
            case Encoding::Or: {
                bool conjunction = f.encoding == Encoding::And;
                py::object i = sink_.fresh_variable();
                py::object ni = negate(i.ptr());
                std::vector<py::object> negated(count);
                for (size_t k = 0; k < count; ++k) negated[k] = negate(operand_literals[k]);
                py::list wide(static_cast<Py_ssize_t>(count + 1));
                for (size_t k = 0; k < count; ++k) {
                    PyObject* item = conjunction ? negated[k].ptr() : operand_literals[k];
                    Py_INCREF(item);
                    PyList_SET_ITEM(wide.ptr(), static_cast<Py_ssize_t>(k), item);
                }
                PyObject* last = conjunction ? i.ptr() : ni.ptr();
                Py_INCREF(last);
                PyList_SET_ITEM(wide.ptr(), static_cast<Py_ssize_t>(count), last);
                sink_.add_clause(wide);
                for (size_t k = 0; k < count; ++k) {
                    if (conjunction)
                        sink_.add_clause(clause_of({ni.ptr(), operand_literals[k]}));
                    else
                        sink_.add_clause(clause_of({i.ptr(), negated[k].ptr()}));
                }
                return i;
            }
            case Encoding::Xor: {
                if (count != 2) raise_bare(PyExc_AssertionError);  // two operands were listed
                py::object i = sink_.fresh_variable();
                sink_.add_clauses(xor_clauses(operand_literals[0], operand_literals[1], i.ptr()));
                return i;
            }
        }
        return borrow(Py_None);
    }

    PyObject* env_;
    FormulaSink sink_;
    py::object cache_, mapping_;
    std::vector<py::object> literals_;  // the literals of the operands met so far, frame after frame
    int collector_was_on_ = 0;
};

// ------------------------------------------------------------------ methods

QUARVEX_RAW(tseytin_operands_method) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments("Expression.tseytin_operands", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object operands = steal(PyObject_CallMethodNoArgs(args[0], names().list_operands));
        py::list literals;
        py::object iterator = steal(PyObject_GetIter(operands.ptr()));
        while (PyObject* item = PyIter_Next(iterator.ptr())) {
            py::object operand = steal(item);
            literals.append(call_env(env, tn().tseytin_encode, operand.ptr()));
        }
        if (PyErr_Occurred()) throw_pending();
        return literals;
    });
}

py::object operand_literals(PyObject* self, PyObject* env) {
    py::object literals = steal(PyObject_CallMethodOneArg(self, tn().tseytin_operands, env));
    return PyList_CheckExact(literals.ptr()) ? literals : steal(PySequence_List(literals.ptr()));
}

QUARVEX_RAW(bool_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments("Bool.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object name = steal(PyObject_GetAttr(args[0], names().name));
        return call_env(env, tn().index_var, name.ptr());
    });
}

QUARVEX_RAW(constant_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments("BoolConstant.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object i = call_env(env, tn().new_var);
        py::object constant = steal(PyObject_GetAttr(args[0], names().constant));
        call_env(env, tn().add_clause, clause_of({truthy(constant) ? i.ptr() : negate(i.ptr()).ptr()}).ptr());
        return i;
    });
}

QUARVEX_RAW(not_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments("Not.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object literals = operand_literals(args[0], env);
        if (PyList_GET_SIZE(literals.ptr()) != 1) raise_bare(PyExc_AssertionError);
        PyObject* l = PyList_GET_ITEM(literals.ptr(), 0);
        py::object i = call_env(env, tn().new_var);
        call_env(env, tn().add_clause, clause_of({negate(l).ptr(), negate(i.ptr()).ptr()}).ptr());
        call_env(env, tn().add_clause, clause_of({l, i.ptr()}).ptr());
        return i;
    });
}

template <bool conjunction>
QUARVEX_RAW(wide_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments(conjunction ? "And.tseytin" : "Or.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object listed = operand_literals(args[0], env);
        std::vector<py::object> literals;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(listed.ptr()); ++k)
            literals.push_back(borrow(PyList_GET_ITEM(listed.ptr(), k)));
        py::object i = call_env(env, tn().new_var);
        py::object ni = negate(i.ptr());
        call_env(env, tn().add_clause, wide_clause(literals, conjunction, conjunction ? i.ptr() : ni.ptr()).ptr());
        for (const py::object& literal : literals) {
            py::list clause = conjunction ? clause_of({ni.ptr(), literal.ptr()})
                                          : clause_of({i.ptr(), negate(literal.ptr()).ptr()});
            call_env(env, tn().add_clause, clause.ptr());
        }
        return i;
    });
}

QUARVEX_RAW(xor_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments("Xor.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object operands = steal(PyObject_GetAttr(args[0], names().operands));
        Py_ssize_t count = PyObject_Size(operands.ptr());
        if (count < 0) throw_pending();
        if (count == 2) {
            py::object literals = steal(PyObject_CallMethodOneArg(args[0], tn().tseytin_operands, env));
            PyObject* pair[2];
            if (!native::unpack_exactly(literals.ptr(), 2, pair)) throw_pending();
            py::object l = steal(pair[0]), r = steal(pair[1]);
            py::object i = call_env(env, tn().new_var);
            call_env(env, tn().add_clauses, xor_clauses(l.ptr(), r.ptr(), i.ptr()).ptr());
            return i;
        }
        py::object tree = steal(PyObject_CallMethodNoArgs(args[0], tn()._as_complete_tree));
        return call_env(env, tn().tseytin_encode, tree.ptr());
    });
}

QUARVEX_RAW(xor_complete_tree) {
    return guarded([&]() -> py::object {
        no_arguments("Xor._as_complete_tree", args, nargs, kwnames);
        return complete_tree(args[0]);
    });
}

template <bool equivalence>
QUARVEX_RAW(implication_tseytin) {
    return guarded([&]() -> py::object {
        PyObject* env;
        bind_arguments(equivalence ? "Iff.tseytin" : "If.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        py::object left = steal(PyObject_GetAttr(args[0], names().left));
        py::object right = steal(PyObject_GetAttr(args[0], names().right));
        py::object helper;
        if (equivalence) {
            py::object forth = instantiate(K_If, {left.ptr(), right.ptr()});
            py::object back = instantiate(K_If, {right.ptr(), left.ptr()});
            helper = instantiate(K_And, {forth.ptr(), back.ptr()});
        } else {
            py::object negation = instantiate(K_Not, {left.ptr()});
            helper = instantiate(K_Or, {negation.ptr(), right.ptr()});
        }
        return call_env(env, tn().tseytin_encode, helper.ptr());
    });
}

}  // namespace

void register_translator_methods(RawFunction tseytin_encode_fn, RawFunction new_var_fn, RawFunction add_clause_fn,
                                 RawFunction add_clauses_fn, RawFunction index_var_fn) {
    translator_tseytin_encode_fn = tseytin_encode_fn;
    translator_new_var_fn = new_var_fn;
    translator_add_clause_fn = add_clause_fn;
    translator_add_clauses_fn = add_clauses_fn;
    translator_index_var_fn = index_var_fn;
}

void record_formula_originals() {
    FormulaOriginals& o = formula_originals;
    Py_CLEAR(o.cnf);
    Py_CLEAR(o.manager);
    o = FormulaOriginals{};
    PyObject* cnf = PyDict_GetItemString(state().globals, "DimacsCNF");
    PyObject* clauseset = PyImport_GetModule(tn().clauseset_module);
    PyObject* manager = clauseset ? PyObject_GetAttrString(clauseset, "VarManager") : nullptr;
    Py_XDECREF(clauseset);
    PyErr_Clear();
    if (!cnf || !PyType_Check(cnf) || !manager || !PyType_Check(manager)) {
        Py_XDECREF(manager);
        return;  // no walk writes into a formula directly then
    }
    Py_INCREF(cnf);
    o.cnf = cnf;
    o.manager = manager;
    PyObject* const* member_names = cnf_member_names();
    for (int i = 0; i < FormulaOriginals::count; ++i) o.cnf_members[i] = lookup(cnf, member_names[i]);
    o.manager_new_var = lookup(manager, tn().new_var);
    o.manager_add_var = lookup(manager, tn().add_var);
}

py::object register_variable(PyObject* env, PyObject* var) {
    py::object formula = translator_formula(env);
    py::object manager = steal(PyObject_GetAttr(formula.ptr(), tn().var_manager));
    PyObject* manager_type = reinterpret_cast<PyObject*>(Py_TYPE(manager.ptr()));
    const FormulaOriginals& o = formula_originals;
    if (!o.manager || manager_type != o.manager || lookup(manager_type, tn().add_var) != o.manager_add_var ||
        lookup(manager_type, tn().new_var) != o.manager_new_var)
        return steal(PyObject_CallMethodOneArg(manager.ptr(), tn().add_var, var));
    // What the manager's own add_var does: an expression node is numbered
    // with the next variable, and its name maps to the number and back.
    py::object expression = global("Expression");
    int is_node = PyObject_IsInstance(var, expression.ptr());
    if (is_node < 0) throw_pending();
    if (!is_node) raise_bare(PyExc_AssertionError);
    py::object name = steal(PyObject_GetAttr(var, names().name));
    py::object current = steal(PyObject_GetAttr(manager.ptr(), tn().max_var_field));
    py::object one = steal(PyLong_FromLong(1));
    py::object number = steal(PyNumber_Add(current.ptr(), one.ptr()));
    if (PyObject_SetAttr(manager.ptr(), tn().max_var_field, number.ptr())) throw_pending();
    py::object mapping = steal(PyObject_GetAttr(manager.ptr(), tn().mapping));
    if (PyObject_SetItem(mapping.ptr(), name.ptr(), number.ptr())) throw_pending();
    py::object inverse = steal(PyObject_GetAttr(manager.ptr(), tn().inverse_mapping));
    if (PyObject_SetItem(inverse.ptr(), number.ptr(), name.ptr())) throw_pending();
    return number;
}

py::object tseytin_encode(PyObject* env, PyObject* expr) {
    py::object key = cache_key(expr);
    {
        py::object cache = translator_cache(env);
        py::object literal = cached_literal(cache.ptr(), key.ptr());
        if (literal) return literal;
    }
    if (plain_translator(env) && encoding_of(expr) != Encoding::Other) return Walk(env).run(expr, key.ptr());
    py::object literal;
    {
        NestedCall nested;
        literal = checked_result(steal(PyObject_CallMethodOneArg(expr, names().tseytin, env)));
    }
    py::object cache = translator_cache(env);
    store(cache.ptr(), key.ptr(), expr, literal.ptr());
    return literal;
}

void add_tseitin_members(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_Expression: add_raw(b, "tseytin_operands", tseytin_operands_method); break;
        case K_BoolConstant: add_raw(b, "tseytin", constant_tseytin); break;
        case K_Bool: add_raw(b, "tseytin", bool_tseytin); break;
        case K_And: add_raw(b, "tseytin", wide_tseytin<true>); break;
        case K_Or: add_raw(b, "tseytin", wide_tseytin<false>); break;
        case K_Not: add_raw(b, "tseytin", not_tseytin); break;
        case K_If: add_raw(b, "tseytin", implication_tseytin<false>); break;
        case K_Iff: add_raw(b, "tseytin", implication_tseytin<true>); break;
        case K_Xor:
            add_raw(b, "tseytin", xor_tseytin);
            add_raw(b, "_as_complete_tree", xor_complete_tree);
            break;
        default: break;
    }
}

}  // namespace quarvex::modelling
