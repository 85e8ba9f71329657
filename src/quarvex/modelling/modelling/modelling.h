// quarvex.modelling.modelling: what the files of the module share.
//
// The module is one extension module built from several files, one per
// concern:
//
//   module.cpp        entry point, load-time imports, the class list in its
//                     order, the two Boolean constant singletons
//   core.cpp          ExpressionProperties, Expression and the three shapes,
//                     the leaves; structural equality, hash, operand listing,
//                     copying with other properties
//   connectives.cpp   the Boolean connectives and the arithmetic nodes:
//                     constructors, evaluation, the literal and clause tests
//   operators.cpp     operator methods, operand merging, flattening, constant
//                     folding, tree rewriting
//   constraints.cpp   the constraint classes, Problem, TruthTable
//   tseitin.cpp       Tseitin encodings of the Boolean leaves and connectives
//   rendering.cpp     text and LaTeX rendering, Representor
//   translator.cpp    ExactDictionaryComparator, CNFTranslator
//   distributive.cpp  DistributiveCNF, SymbolicCNF and the resolution helpers
//   pb.cpp            PBNormalization and the comparison encodings
//
// Every class is made in module.cpp, in its fixed order, by one body function
// per class. A body adds its members in their order of definition; where a
// member of another concern stands in that order, the body calls that
// concern's hook (`add_<concern>_members(kind, body)`) with the class being
// built. A hook adds the members its file provides for that class and nothing
// for any other. A concern that is not written yet leaves its hook empty, and
// the class then inherits the member of its base (for `tseytin`, the refusing
// one of Expression).
//
// Native walks over trees (hash, equality, evaluation, copying) use explicit
// stacks and take the fast path only for nodes whose class is exactly one of
// ours with its original members (`own_kind`); any other node is asked
// through its Python-level method, each such nested call counted by
// `NestedCall` so that a deep chain of foreign nodes ends in RecursionError
// instead of a C-stack overflow.
#pragma once

#include <pybind11/pybind11.h>

#include "native/classbuilder.h"
#include "native/collector_pause.h"
#include "native/guarded.h"

#include <string>

namespace quarvex::modelling {

namespace py = pybind11;
using native::ClassBuilder;

// The module's classes in their order of creation.
enum Kind : int {
    K_TruthTable,
    K_Problem,
    K_ExactDictionaryComparator,
    K_CNFTranslator,
    K_ExpressionProperties,
    K_Expression,
    K_AbelianSemiGroup,
    K_UnitaryExpression,
    K_BiExpression,
    K_Constraint,
    K_ExplicitConstraint,
    K_Equality,
    K_ImplicitConstraint,
    K_LessThan,
    K_LessOrEqual,
    K_GreaterThan,
    K_GreaterOrEqual,
    K_ExpressionVariable,
    K_ExpressionConstant,
    K_BoolConstant,
    K_Bool,
    K_Int,
    K_Add,
    K_Substract,
    K_And,
    K_Xor,
    K_Or,
    K_Not,
    K_Minus,
    K_If,
    K_Iff,
    K_Multiply,
    K_Power,
    K_Representor,
    K_PBNormalization,
    K_DistributiveCNF,
    K_SymbolicCNF,
    K_COUNT,
    K_FOREIGN = -1,
};

extern const char* const kind_names[K_COUNT];

// ---------------------------------------------------------------- references

inline py::object steal(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
inline py::object borrow(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }
[[noreturn]] inline void throw_pending() { throw py::error_already_set(); }
[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise_bare(PyObject* type);
// "<prefix><str(value)>" as the message of `type`.
[[noreturn]] void raise_with_text(PyObject* type, const char* prefix, py::handle value);
bool truthy(py::handle value);

// Interned attribute names.
struct Names {
    PyObject *_properties, *operands, *operand, *left, *right, *name, *constant, *constr, *force_parenthesis;
    PyObject *list_operands, *exactly_equals, *_exactly_equal_operands, *_exactly_equal_constant, *__hash__;
    PyObject *evaluate, *_evaluate_constant, *is_fully_boolean, *is_literal, *_check_name, *_unpack_args;
    PyObject *assert_boolean_operands, *find_exactly_equals, *name_pattern, *fullmatch, *uuid4, *hex;
    PyObject *deepcopy, *__deepcopy__, *__reduce_ex__, *__reduce__, *__getstate__, *__setstate__, *__copy__;
    PyObject *__init__, *__new__, *__getattribute__, *__getattr__, *__setattr__, *__class__;
    PyObject *can_unify, *can_unify_not_expression, *unify, *unify_not_expression, *is_primary;
    PyObject *map_tree, *operate, *try_flatten, *try_simplify_constants, *flatten, *is_clause, *tseytin;
    PyObject *True_Constant, *False_Constant, *copy, *uuid;
};
const Names& names();

// ------------------------------------------------------------- module state

// Everything the module keeps between calls. Reset at the start of every
// load, so that an import that failed half-way leaves nothing behind for the
// next attempt.
struct State {
    PyObject* module = nullptr;       // borrowed: the module owns us
    PyObject* globals = nullptr;      // the module's namespace (borrowed)
    PyObject* classes[K_COUNT] = {};  // owned
    PyObject* name_pattern = nullptr; // owned: the compiled pattern made at load
    bool ready = false;               // every class made and its members recorded
};
State& state();
void reset_state();
inline PyTypeObject* type_of(Kind k) { return reinterpret_cast<PyTypeObject*>(state().classes[k]); }
inline PyObject* class_of(Kind k) { return state().classes[k]; }

// The module-level binding of a name, looked up when a method runs (a method
// finds other classes by their module-level name). New reference.
py::object global(const char* name);
// The module-level class of `k`; when it is still our own class, `*ours` is set.
py::object global_class(Kind k, bool* ours = nullptr);

// Records the original members of every class once all classes are made.
void record_original_members();
// The kind of `obj` when its class is exactly one of ours and still has every
// member it had when the module was loaded; K_FOREIGN otherwise.
int own_kind(PyObject* obj);
inline bool is_node_kind(int k) { return k >= K_Expression && k <= K_Power; }
bool is_expression(PyObject* obj);  // isinstance(obj, Expression)
// isinstance(obj, <the module-level class of k>), by the class list when
// both are ours.
bool instance_of_kind(PyObject* obj, Kind k);

using native::CollectorPause;

// Counts nested calls from a native walk into a Python-level method.
class NestedCall {
public:
    NestedCall();
    ~NestedCall();
    NestedCall(const NestedCall&) = delete;
    NestedCall& operator=(const NestedCall&) = delete;
};

// ------------------------------------------------------------- raw methods

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS method whose first
// positional argument is self. `params` names the parameters after self;
// `out` receives borrowed references (defaults where not given; `nullptr`
// default means required). Raises the host's TypeError like a Python def.
void bind_arguments(const char* qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> params, PyObject** out,
                    std::initializer_list<PyObject*> defaults, bool has_self = true);
// Refuses any argument beyond self.
void no_arguments(const char* qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

using native::guarded;

using RawFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
// A method definition with static storage for ClassBuilder::raw_method.
PyMethodDef* raw_def(const char* name, RawFunction fn);
void add_raw(ClassBuilder& body, const char* name, RawFunction fn);
void add_raw_static(ClassBuilder& body, const char* name, RawFunction fn);

// ------------------------------------------------------- shared operations

// A new ExpressionProperties through the module-level class (False flag).
py::object new_properties();
// Sets the fields an Expression() constructor sets.
void init_expression(PyObject* self);
// The same, when the caller installs `preset` as the node's properties right
// after the constructor: the fresh record is skipped when making it has no
// other effect (our own ExpressionProperties at module level).
void init_expression(PyObject* self, PyObject* preset);
// The direct operands of a node as Python's list_operands() gives them (a
// new list); natively for our own classes.
py::object operands_of(PyObject* node);
// Value of an operand under an interpretation, as _evaluate_constant gives it.
py::object evaluate_value(PyObject* value, PyObject* interpretation);
// Calls the class of `k` found at module level with the given arguments.
py::object instantiate(Kind k, std::initializer_list<PyObject*> args);
py::object instantiate_list(Kind k, PyObject* list);

// ------------------------------------------------------------ class bodies

void body_expression_properties(ClassBuilder& b);
void body_expression(ClassBuilder& b);
void body_abelian_semigroup(ClassBuilder& b);
void body_unitary_expression(ClassBuilder& b);
void body_bi_expression(ClassBuilder& b);
void body_expression_variable(ClassBuilder& b);
void body_expression_constant(ClassBuilder& b);
void body_bool_constant(ClassBuilder& b);
void body_bool(ClassBuilder& b);
void body_int(ClassBuilder& b);
// connectives.cpp
void body_connective(Kind k, ClassBuilder& b);  // Add ... Power
// constraints.cpp
void body_constraint_class(Kind k, ClassBuilder& b);  // Constraint ... GreaterOrEqual
void body_problem_class(Kind k, ClassBuilder& b);     // TruthTable, Problem

// Members of Expression that operators.cpp provides, at their places.
void add_operator_members(ClassBuilder& b);         // members 10 to 33
void add_rewriting_members(ClassBuilder& b);        // members 35 to 37
void add_distribution_member(ClassBuilder& b);      // member 41
void add_folding_member(ClassBuilder& b);           // member 52
void add_abelian_merging_members(ClassBuilder& b);  // unify, flatten, try_flatten, try_simplify_constants
void add_leaf_map_tree(ClassBuilder& b);            // map_tree of the leaves
void add_operate(Kind k, ClassBuilder& b);          // static operate of an operator class

// ------------------------------------------------ hooks of other concerns

void add_tseitin_members(Kind k, ClassBuilder& b);       // tseitin.cpp
void add_rendering_members(Kind k, ClassBuilder& b);     // rendering.cpp
void add_translator_members(Kind k, ClassBuilder& b);    // translator.cpp
void add_distributive_members(Kind k, ClassBuilder& b);  // distributive.cpp
void add_pb_members(Kind k, ClassBuilder& b);            // pb.cpp
// The five module functions bound last (distributive.cpp).
void add_resolution_functions(py::module_& m);
// Called once all classes exist, before the module functions: a concern may
// keep references of its own here (reset at each load by its own code).
void prepare_tseitin();
void prepare_rendering();

}  // namespace quarvex::modelling
