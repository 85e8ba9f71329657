// The operand views and the iterative walks shared by the files of the module.
#pragma once

#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

// The direct operands of one node: a list (live `operands`, or a list made
// for the walk), or up to two fields. Every access checks the bounds again,
// since a callback may shrink a live list.
struct Children {
    py::object seq;
    py::object a, b;
    int fixed = -1;  // number of fields, or -1 for `seq`
    Py_ssize_t size() const { return fixed >= 0 ? fixed : PyList_GET_SIZE(seq.ptr()); }
    PyObject* at(Py_ssize_t i) const { return fixed >= 0 ? (i == 0 ? a.ptr() : b.ptr()) : PyList_GET_ITEM(seq.ptr(), i); }
};

// The operand fields of a node of class `k` (what that class's own
// list_operands reads).
void fields_of(PyObject* node, int k, Children& out);
// The operands as the node's list_operands() gives them: natively for our
// own classes, through the method otherwise.
void children_of(PyObject* node, Children& out);

bool call_exactly_equals(PyObject* node, PyObject* o);
py::object structural_hash(PyObject* root);
py::object copy_with_properties(PyObject* self, PyObject* properties);
// Evaluation of a node with the semantics of class `k`.
py::object evaluate_tree(PyObject* root, int k, PyObject* interpretation);
// Whether class `k` of ours has an evaluate of its own (or inherits one).
inline bool has_evaluate(int k) {
    return is_node_kind(k) && k != K_Expression && k != K_Constraint && k != K_AbelianSemiGroup &&
           k != K_UnitaryExpression && k != K_BiExpression && k != K_ExplicitConstraint;
}
void add_unpack_args(ClassBuilder& b);
RawFunction raw_evaluate(Kind k);
RawFunction raw_binary_init();
// cls(*items), natively when cls is one of our node classes with its
// original members; make_node looks the class up by its module-level name.
// `preset`: the properties the caller installs on the node right after.
py::object make_node_of(PyObject* cls, PyObject* const* items, Py_ssize_t n, PyObject* preset = nullptr);
py::object make_node(Kind k, PyObject* const* items, Py_ssize_t n);
bool call_is_fully_boolean(PyObject* op);
void check_boolean_operands(PyObject* self);
// self.assert_boolean_operands(), natively for our own classes.
void assert_boolean(PyObject* self);
int own_kind_of_type(PyTypeObject* type);

RawFunction raw_answer_true();
RawFunction raw_answer_false();
RawFunction raw_list_operands(Kind k);

#define QUARVEX_RAW(fn) PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

}  // namespace quarvex::modelling
