// The module's entry point and body: the load-time imports, the classes in
// their fixed order, the Boolean constant singletons and the module
// functions; and the helpers every file of the module shares.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

#include "native/imports.h"
#include "native/module_init.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarvex::modelling {

// Indexed by Kind. make_class uses these strings as the Python class names and binds the classes
// under them, and global_class looks them up again, so the order has to match the enum and
// base_of_kind. A swapped pair would give two classes each other's names.
const char* const kind_names[K_COUNT] = {
    "TruthTable", "Problem", "ExactDictionaryComparator", "CNFTranslator", "ExpressionProperties",
    "Expression", "AbelianSemiGroup", "UnitaryExpression", "BiExpression", "Constraint",
    "ExplicitConstraint", "Equality", "ImplicitConstraint", "LessThan", "LessOrEqual",
    "GreaterThan", "GreaterOrEqual", "ExpressionVariable", "ExpressionConstant", "BoolConstant",
    "Bool", "Int", "Add", "Substract", "And", "Xor", "Or", "Not", "Minus", "If", "Iff",
    "Multiply", "Power", "Representor", "PBNormalization", "DistributiveCNF", "SymbolicCNF",
};

// ------------------------------------------------------------------ errors

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Raises the exception with no argument, as a bare assert does. distributive_cnf uses it for its
// AssertionError.
void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

void raise_with_text(PyObject* type, const char* prefix, py::handle value) {
    // The %U directive below takes a str object and nothing else, so the value goes through str()
    // first. That conversion can run Python code and raise.
    py::object text = steal(PyObject_Str(value.ptr()));
    py::object message = steal(PyUnicode_FromFormat("%s%U", prefix, text.ptr()));
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

bool truthy(py::handle value) {
    // The result is -1 when __bool__ or __len__ raises. Turning that into a C++ exception keeps
    // callers from taking an error for a plain false.
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw_pending();
    return r == 1;
}

// ------------------------------------------------------------------- names

const Names& names() {
    // Built on the first call and kept for the life of the process. Interned strings let attribute
    // and dict lookups match by pointer before they compare any text.
    static Names n = [] {
        Names made{};
        auto in = [](const char* text) { return PyUnicode_InternFromString(text); };
// The field name is also the Python text, so the two can't drift apart: QUARVEX_NAME(left) stores
// the interned string "left" in made.left.
#define QUARVEX_NAME(field) made.field = in(#field)
        QUARVEX_NAME(_properties); QUARVEX_NAME(operands); QUARVEX_NAME(operand); QUARVEX_NAME(left);
        QUARVEX_NAME(right); QUARVEX_NAME(name); QUARVEX_NAME(constant); QUARVEX_NAME(constr);
        QUARVEX_NAME(force_parenthesis); QUARVEX_NAME(list_operands); QUARVEX_NAME(exactly_equals);
        QUARVEX_NAME(_exactly_equal_operands); QUARVEX_NAME(_exactly_equal_constant); QUARVEX_NAME(__hash__);
        QUARVEX_NAME(evaluate); QUARVEX_NAME(_evaluate_constant); QUARVEX_NAME(is_fully_boolean);
        QUARVEX_NAME(is_literal); QUARVEX_NAME(_check_name); QUARVEX_NAME(_unpack_args);
        QUARVEX_NAME(assert_boolean_operands); QUARVEX_NAME(find_exactly_equals); QUARVEX_NAME(name_pattern);
        QUARVEX_NAME(fullmatch); QUARVEX_NAME(uuid4); QUARVEX_NAME(hex); QUARVEX_NAME(deepcopy);
        QUARVEX_NAME(__deepcopy__); QUARVEX_NAME(__reduce_ex__); QUARVEX_NAME(__reduce__);
        QUARVEX_NAME(__getstate__); QUARVEX_NAME(__setstate__); QUARVEX_NAME(__copy__); QUARVEX_NAME(__init__);
        QUARVEX_NAME(__new__); QUARVEX_NAME(__getattribute__); QUARVEX_NAME(__getattr__);
        QUARVEX_NAME(__setattr__); QUARVEX_NAME(__class__); QUARVEX_NAME(can_unify);
        QUARVEX_NAME(can_unify_not_expression); QUARVEX_NAME(unify); QUARVEX_NAME(unify_not_expression);
        QUARVEX_NAME(is_primary); QUARVEX_NAME(map_tree); QUARVEX_NAME(operate); QUARVEX_NAME(try_flatten);
        QUARVEX_NAME(try_simplify_constants); QUARVEX_NAME(flatten); QUARVEX_NAME(is_clause);
        QUARVEX_NAME(tseytin); QUARVEX_NAME(True_Constant); QUARVEX_NAME(False_Constant); QUARVEX_NAME(copy);
        QUARVEX_NAME(uuid);
#undef QUARVEX_NAME
        return made;
    }();
    return n;
}

// ------------------------------------------------------------------- state

namespace {

// Holds owned references to the classes and to name_pattern, but borrowed pointers to the module
// and its dict. reset_state therefore releases the first group and merely nulls the second.
State the_state;

// The members whose originals the fast paths rely on.
std::vector<PyObject*>& checked_members() {
    // The position of a name in this list is its index in Originals::members, so the list is built
    // once and must not change while recorded originals exist.
    static std::vector<PyObject*> members = [] {
        const Names& n = names();
        std::vector<PyObject*> members{
            n.list_operands, n.exactly_equals, n._exactly_equal_operands, n._exactly_equal_constant,
            n.__hash__, n.evaluate, n._evaluate_constant, n.is_fully_boolean, n.is_literal, n._check_name,
            n._unpack_args, n.assert_boolean_operands, n.find_exactly_equals, n.__deepcopy__,
            n.__reduce_ex__, n.__reduce__, n.__getstate__, n.__setstate__, n.__copy__, n.__init__, n.__new__,
            n.__getattribute__, n.__getattr__, n.__setattr__, n.can_unify, n.can_unify_not_expression,
            n.unify, n.unify_not_expression, n.map_tree, n.operate, n.try_flatten, n.try_simplify_constants,
            n.flatten, n.is_clause, n.tseytin, n.name_pattern,
        };
        // names() has no entry for these, so they are interned here. They are checked like the
        // others: patching one of them on a class turns the native shortcuts off for it.
        for (const char* name : {"add_clause", "add_clauses", "new_var", "max_var", "set_minimum_vars",
                                 "tseytin_encode", "_constant_to_expression", "_unify_or_instantiate", "add_var",
                                 "_as_constr"})
            members.push_back(PyUnicode_InternFromString(name));
        return members;
    }();
    return members;
}

// What the lookups of the checked members gave for one class at the end of loading.
// own_kind_of_type compares the class with this snapshot to notice members replaced from Python.
struct Originals {
    std::vector<PyObject*> members;   // owned (or null), per checked name
    unsigned int version_tag = 0;     // tag at the last successful check
    bool tag_valid = false;
};
Originals originals[K_COUNT];

// Pointer -> kind, for the exact-class test.
std::unordered_map<PyTypeObject*, int>& kind_table() {
    static std::unordered_map<PyTypeObject*, int> table;
    return table;
}

// Depth shared by every live NestedCall, whichever walk created it. It is a plain int, so it
// relies on the interpreter lock for exclusive access.
int nested_calls = 0;
constexpr int nested_call_limit = 3000;

// A direct-mapped memo of the type -> kind table (K_FOREIGN for types not ours).
struct KindSlot {
    PyTypeObject* type = nullptr;
    int kind = K_FOREIGN;
};
KindSlot kind_slots[64];

// Finds the kind by exact type and ignores patched members; own_kind_of_type adds that check. A
// subclass written in Python is not in the table and comes back as K_FOREIGN.
int kind_in_table(PyTypeObject* type) {
    // The low four address bits carry little information because of alignment, so they are shifted
    // out. Address 0x1230 gives 0x123, which is 291, and 291 & 63 selects slot 35. Two types that
    // share a slot just evict each other and fall back to the map.
    KindSlot& slot = kind_slots[(reinterpret_cast<uintptr_t>(type) >> 4) & 63];
    if (slot.type == type) return slot.kind;
    auto it = kind_table().find(type);
    int kind = it == kind_table().end() ? K_FOREIGN : it->second;
    // A foreign type can be freed and its address reused by another type, so a miss is not
    // remembered and goes to the map again next time.
    if (kind != K_FOREIGN) {  // only our own classes, which live as long as the process
        slot.type = type;
        slot.kind = kind;
    }
    return kind;
}

}  // namespace

State& state() { return the_state; }

// Runs before a load and again after a failed one, so that a new attempt doesn't see classes,
// snapshots or memo entries from the previous one.
void reset_state() {
    for (auto& cls : the_state.classes) Py_CLEAR(cls);
    Py_CLEAR(the_state.name_pattern);
    the_state.module = nullptr;
    the_state.globals = nullptr;
    // With ready off, own_kind answers K_FOREIGN for everything, which sends callers through the
    // ordinary Python protocol.
    the_state.ready = false;
    for (auto& o : originals) {
        for (PyObject* m : o.members) Py_XDECREF(m);
        o.members.clear();
        o.tag_valid = false;
    }
    kind_table().clear();
    // The memo has to go together with the table. A slot left behind would still answer for a
    // class of the earlier load.
    for (auto& slot : kind_slots) slot = KindSlot();
}

// Must run once all classes are complete, since whatever the lookups find now counts as original
// from here on.
void record_original_members() {
    for (int k = 0; k < K_COUNT; ++k) {
        PyTypeObject* type = type_of(static_cast<Kind>(k));
        kind_table()[type] = k;
        for (PyObject* name : checked_members()) {
            // The lookup follows the method resolution order and returns a borrowed reference, or
            // null without an exception when the name is absent. Null is recorded too, so a member
            // added later also shows up as a difference.
            PyObject* found = _PyType_Lookup(type, name);
            Py_XINCREF(found);
            originals[k].members.push_back(found);
        }
        originals[k].tag_valid = false;
    }
    // Switched on last. The two Boolean constants are created before this point, so their
    // construction still sees own_kind report K_FOREIGN.
    the_state.ready = true;
}

int own_kind(PyObject* obj) { return own_kind_of_type(Py_TYPE(obj)); }

// Returns a kind only for an exact class of ours whose checked members are still the originals.
// Callers take K_FOREIGN to mean that Python code may have a say, and then call methods by name.
int own_kind_of_type(PyTypeObject* type) {
    if (!the_state.ready) return K_FOREIGN;
    int found = kind_in_table(type);
    if (found == K_FOREIGN) return K_FOREIGN;
    Originals& o = originals[found];
    // The interpreter drops a type's version tag when the type or one of its bases is modified. An
    // unchanged valid tag therefore proves that the last full comparison still holds, and the
    // lookups below can be skipped.
    if (o.tag_valid && (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag == o.version_tag)
        return found;
    const auto& members = checked_members();
    // Compared by identity. The snapshot owns its references, so a replacement can't reuse an
    // original's address. Putting the original object back makes the class count as ours again.
    for (size_t i = 0; i < members.size(); ++i)
        if (_PyType_Lookup(type, members[i]) != o.members[i]) return K_FOREIGN;
    // The lookups above give the type a valid tag again when it had lost it.
    o.tag_valid = (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0;
    o.version_tag = type->tp_version_tag;
    return found;
}

// Unlike own_kind, this must stay true for a class of ours with patched members, so it asks
// kind_in_table. Before Expression exists it answers false for any object.
bool is_expression(PyObject* obj) {
    PyObject* expression = the_state.classes[K_Expression];
    if (!expression) return false;
    if (Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(expression)) return true;
    int k = kind_in_table(Py_TYPE(obj));
    if (k != K_FOREIGN) return is_node_kind(k);
    // Reached by types outside the table, such as Python subclasses of Expression. An instance
    // check can run Python code, hence the error test.
    int r = PyObject_IsInstance(obj, expression);
    if (r < 0) throw_pending();
    return r == 1;
}

NestedCall::NestedCall() {
    if (++nested_calls > nested_call_limit) {
        // A constructor that throws gets no matching destructor call, so the increment is undone
        // here. With the limit at 3000, the 3001st nested call raises and the count stays at 3000.
        --nested_calls;
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in an expression walk");
        throw py::error_already_set();
    }
}
NestedCall::~NestedCall() { --nested_calls; }

// Reads the module dict at the time of the call, so a name rebound from Python takes effect at
// once. Builtins are not searched.
py::object global(const char* name) {
    PyObject* value = PyDict_GetItemString(the_state.globals, name);
    if (!value) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw_pending();
    }
    return borrow(value);
}

// Fetches the class that the module's name refers to now, which may differ from the one created at
// load. The optional flag tells the caller which case it is, because native shortcuts based on
// base_of_kind hold just for the original.
py::object global_class(Kind k, bool* ours) {
    static PyObject* keys[K_COUNT] = {};
    if (!keys[k]) keys[k] = PyUnicode_InternFromString(kind_names[k]);
    PyObject* value = PyDict_GetItemWithError(the_state.globals, keys[k]);
    if (!value) {
        // The lookup returns null both for a missing key and for a failed lookup. An error that is
        // already pending is kept and not replaced by the NameError.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", kind_names[k]);
        throw_pending();
    }
    py::object found = borrow(value);
    if (ours) *ours = found.ptr() == the_state.classes[k];
    return found;
}

py::object instantiate(Kind k, std::initializer_list<PyObject*> args) {
    py::object cls = global_class(k);
    std::vector<PyObject*> vector(args);
    return steal(PyObject_Vectorcall(cls.ptr(), vector.data(), vector.size(), nullptr));
}

// Spreads the items as positional arguments: the list [a, b] becomes the call cls(a, b).
py::object instantiate_list(Kind k, PyObject* list) {
    py::object cls = global_class(k);
    py::object tuple = steal(PySequence_Tuple(list));
    return steal(PyObject_Call(cls.ptr(), tuple.ptr(), nullptr));
}

// The base of each class, as the class list creates them.
const Kind base_of_kind[K_COUNT] = {
        K_FOREIGN, K_FOREIGN, K_FOREIGN, K_FOREIGN, K_FOREIGN,           // TruthTable .. ExpressionProperties
        K_FOREIGN, K_Expression, K_Expression, K_Expression,             // Expression .. BiExpression
        K_Expression, K_Constraint, K_ExplicitConstraint, K_Constraint,  // Constraint .. ImplicitConstraint
        K_ExplicitConstraint, K_ExplicitConstraint, K_ExplicitConstraint, K_ExplicitConstraint,
        K_Expression, K_Expression, K_ExpressionConstant,                // ExpressionVariable .. BoolConstant
        K_ExpressionVariable, K_ExpressionVariable,                      // Bool, Int
        K_AbelianSemiGroup, K_BiExpression, K_AbelianSemiGroup, K_AbelianSemiGroup, K_AbelianSemiGroup,
        K_UnitaryExpression, K_UnitaryExpression, K_BiExpression, K_BiExpression, K_AbelianSemiGroup,
        K_BiExpression,                                                  // Add .. Power
        K_FOREIGN, K_FOREIGN, K_FOREIGN, K_FOREIGN,                      // Representor .. SymbolicCNF
    };

// Follows base_of_kind upwards, and a kind counts as derived from itself. For K_BoolConstant the
// walk visits K_BoolConstant, K_ExpressionConstant and K_Expression, then ends at K_FOREIGN.
// Passing K_FOREIGN gives false straight away.
bool kind_derives(int k, Kind base) {
    for (int at = k; at != K_FOREIGN; at = base_of_kind[at])
        if (at == base) return true;
    return false;
}

bool instance_of_kind(PyObject* obj, Kind k) {
    int own = own_kind(obj);
    bool ours = false;
    py::object cls = global_class(k, &ours);
    // The table answers only when the object's class is unpatched and the global name still refers
    // to our class. If either has been changed from Python, a real isinstance check decides.
    if (own != K_FOREIGN && ours) return kind_derives(own, k);
    int r = PyObject_IsInstance(obj, cls.ptr());
    if (r < 0) throw_pending();
    return r == 1;
}

// --------------------------------------------------------------- arguments

void bind_arguments(const char* qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> params, PyObject** out,
                    std::initializer_list<PyObject*> defaults, bool has_self) {
    // For a method, args[0] is the receiver. It is left out of params and out, so out[0] is the
    // first argument after self.
    const Py_ssize_t skip = has_self ? 1 : 0;
    const Py_ssize_t count = static_cast<Py_ssize_t>(params.size());
    const Py_ssize_t given = nargs - skip;
    if (given < 0) {
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: 'self'", qualname);
        throw_pending();
    }
    if (given > count) {
        // Both numbers include self, as Python's own message does. A method with one parameter
        // called with two values reports that it takes 2 positional arguments but 3 were given.
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd were given", qualname,
                     count + skip, count + skip == 1 ? "" : "s", nargs);
        throw_pending();
    }
    const char* const* param_names = params.begin();
    PyObject* const* default_values = defaults.begin();
    const Py_ssize_t default_count = static_cast<Py_ssize_t>(defaults.size());
    // Null marks a parameter that has no value yet. The keyword loop uses it to detect duplicates
    // and the last loop to apply defaults, so all of out must be set before either runs. The
    // stored pointers are borrowed from the caller.
    for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < given ? args[skip + i] : nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, j);
            Py_ssize_t index = -1;
            for (Py_ssize_t i = 0; i < count; ++i)
                if (PyUnicode_CompareWithASCIIString(key, param_names[i]) == 0) index = i;
            if (index < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", qualname, key);
                throw_pending();
            }
            if (out[index]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qualname,
                             param_names[index]);
                throw_pending();
            }
            // In the vectorcall layout the keyword values follow the positional ones. For
            // x.unify(o, cls, is_primary=True), nargs is 3 with self, so the value is args[3] and
            // lands in out[2].
            out[index] = args[nargs + j];
        }
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (out[i]) continue;
        // Defaults line up with the parameters from the front: default i belongs to parameter i,
        // and a parameter beyond the list, or with a null entry, is required.
        PyObject* fallback = i < default_count ? default_values[i] : nullptr;
        if (!fallback) {
            PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'", qualname,
                         param_names[i]);
            throw_pending();
        }
        out[i] = fallback;
    }
}

// With no parameters the loops don't write to out, so null is acceptable there. A surplus
// positional or keyword argument still raises TypeError.
void no_arguments(const char* qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    bind_arguments(qualname, args, nargs, kwnames, {}, nullptr, {});
}

// Python keeps a pointer to the definition, and the definition keeps the name pointer without
// copying the text, so name must be a literal or live equally long.
PyMethodDef* raw_def(const char* name, RawFunction fn) {
    // Definitions live as long as the process (a re-import reuses none).
    auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                                METH_FASTCALL | METH_KEYWORDS, nullptr};
    return def;
}

void add_raw(ClassBuilder& body, const char* name, RawFunction fn) { body.raw_method(raw_def(name, fn)); }
// A static method receives no self: args[0] is already the first real argument. Function bodies
// installed this way have to bind with has_self set to false.
void add_raw_static(ClassBuilder& body, const char* name, RawFunction fn) {
    body.raw_static_method(raw_def(name, fn));
}

// -------------------------------------------------------------- the body

namespace {

py::object import_module(const char* module) { return steal(PyImport_ImportModule(module)); }

void bind(py::module_& m, const char* name, py::object value) {
    if (PyDict_SetItemString(state().globals, name, value.ptr())) throw_pending();
}

void make_class(py::module_& m, Kind k, Kind base, void (*fill)(Kind, ClassBuilder&)) {
    // The base class must have been made already, which is why a base comes before its derived
    // classes in the Kind order.
    py::tuple bases = base == K_FOREIGN ? py::tuple() : py::make_tuple(borrow(class_of(base)));
    ClassBuilder body(m, kind_names[k], bases);
    fill(k, body);
    py::object made = body.build();
    // The extra reference belongs to the state and is given back by reset_state. It keeps the
    // class alive even if the module's name for it is deleted.
    state().classes[k] = made.inc_ref().ptr();
    bind(m, kind_names[k], made);
}

void fill_expression_classes(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_ExpressionProperties: body_expression_properties(b); break;
        case K_Expression: body_expression(b); break;
        case K_AbelianSemiGroup: body_abelian_semigroup(b); break;
        case K_UnitaryExpression: body_unitary_expression(b); break;
        case K_BiExpression: body_bi_expression(b); break;
        case K_ExpressionVariable: body_expression_variable(b); break;
        case K_ExpressionConstant: body_expression_constant(b); break;
        case K_BoolConstant: body_bool_constant(b); break;
        case K_Bool: body_bool(b); break;
        case K_Int: body_int(b); break;
        default: break;
    }
}

// Picks the function that adds the members, by family. A kind without a case here goes on to
// fill_expression_classes, and one without a case there either would get an empty body.
void fill_any(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_TruthTable:
        case K_Problem: body_problem_class(k, b); break;
        case K_ExactDictionaryComparator:
        case K_CNFTranslator: add_translator_members(k, b); break;
        case K_Constraint:
        case K_ExplicitConstraint:
        case K_Equality:
        case K_ImplicitConstraint:
        case K_LessThan:
        case K_LessOrEqual:
        case K_GreaterThan:
        case K_GreaterOrEqual: body_constraint_class(k, b); break;
        case K_Add:
        case K_Substract:
        case K_And:
        case K_Xor:
        case K_Or:
        case K_Not:
        case K_Minus:
        case K_If:
        case K_Iff:
        case K_Multiply:
        case K_Power: body_connective(k, b); break;
        case K_Representor: add_rendering_members(k, b); break;
        case K_PBNormalization: add_pb_members(k, b); break;
        case K_DistributiveCNF:
        case K_SymbolicCNF: add_distributive_members(k, b); break;
        default: fill_expression_classes(k, b); break;
    }
}

void run_body(py::module_& m) {
    PyObject* globals = state().globals;
    // Step 1: __package__ is the name up to its last dot.
    std::string full_name = py::str(m.attr("__name__")).cast<std::string>();
    // For quarvex.modelling.modelling this gives quarvex.modelling. A name without a dot leaves
    // __package__ as it was.
    auto dot = full_name.rfind('.');
    if (dot != std::string::npos) bind(m, "__package__", py::str(full_name.substr(0, dot)));

    // Step 2: the twelve imports, in order.
    bind(m, "isinstance", native::import_from("builtins", "isinstance", globals, 0));
    bind(m, "copy", import_module("copy"));
    bind(m, "DimacsCNF", native::import_from("quarvex.formulas.cnf", "CNF", globals, 0));
    bind(m, "Encoder", native::import_from("quarvex.encoders.pb", "Encoder", globals, 0));
    bind(m, "Glucose41", native::import_from("quarvex.solvers.sat", "Glucose41", globals, 0));
    // The final 1 makes this import relative, so calc is looked up in the package named by
    // __package__. Step 1 has to come first for that reason.
    bind(m, "parse_boolean_environment", native::import_from("calc", "parse_boolean_environment", globals, 1));
    bind(m, "uuid", import_module("uuid"));
    bind(m, "re", import_module("re"));
    bind(m, "itertools", import_module("itertools"));
    bind(m, "tabulate", native::import_from("tabulate", "tabulate", globals, 0));
    bind(m, "gcd", native::import_from("math", "gcd", globals, 0));
    bind(m, "reduce", native::import_from("functools", "reduce", globals, 0));

    // Step 3: the classes; the singletons right after BoolConstant.

    for (int k = 0; k < K_COUNT; ++k) {
        Kind kind = static_cast<Kind>(k);
        make_class(m, kind, base_of_kind[k], fill_any);
        if (kind == K_BoolConstant) {
            py::object cls = borrow(class_of(K_BoolConstant));
            // Both constants are kept as attributes of the class, where constant_to_expression
            // picks them up. Converting True repeatedly thus gives the same node.
            cls.attr("True_Constant") = cls(py::bool_(true));
            cls.attr("False_Constant") = cls(py::bool_(false));
        }
    }
    record_original_members();

    // Step 7: the module functions.
    add_resolution_functions(m);
}

// The size of -1 says that the module keeps its state in globals and can't be set up separately
// for sub-interpreters. There is no method table because run_body adds the functions.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "modelling", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace quarvex::modelling

extern "C" PYBIND11_EXPORT PyObject* PyInit_modelling() {
    using namespace quarvex::modelling;
    reset_state();
    // The loader's announced name (quarvex.modelling.modelling) is taken by
    // module creation itself; a bare load gives "modelling".
    PyObject* module = PyModule_Create(&module_definition);
    if (!module) return nullptr;
    PyObject* name = PyModule_GetNameObject(module);
    if (!name) {
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* modules = PyImport_GetModuleDict();
    // Registered before the body runs, so that a module imported by the body which imports this
    // one back finds the partly filled module and doesn't start a second load.
    if (PyDict_SetItem(modules, name, module) < 0) {
        Py_DECREF(name);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(name);
    state().module = module;
    // A borrowed pointer, valid as long as the module lives. run_body and bind read it from the
    // state, so it must be set before the body starts.
    state().globals = PyModule_GetDict(module);
    PyObject* loaded = quarvex::native::run_module_body(module, [&] {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        run_body(m);
    });
    // A failed load keeps nothing for the next try.
    if (!loaded) reset_state();
    return loaded;
}
