// The constraint classes (Constraint, ExplicitConstraint, the comparisons,
// ImplicitConstraint) and the problem classes (Problem, TruthTable).
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

namespace quarvex::modelling {

namespace {

QUARVEX_RAW(constraint_init) {
    return guarded([&] {
        no_arguments("Constraint.__init__", args, nargs, kwnames);
        init_expression(args[0]);
        return borrow(Py_None);
    });
}

QUARVEX_RAW(implicit_init) {
    return guarded([&] {
        PyObject* constr;
        bind_arguments("ImplicitConstraint.__init__", args, nargs, kwnames, {"constr"}, &constr, {});
        init_expression(args[0]);
        if (PyObject_SetAttr(args[0], names().constr, constr)) throw_pending();
        py::object answer = steal(PyObject_CallMethodNoArgs(constr, names().is_fully_boolean));
        if (!truthy(answer)) raise_bare(PyExc_AssertionError);
        return borrow(Py_None);
    });
}

QUARVEX_RAW(implicit_str) {
    return guarded([&] {
        no_arguments("ImplicitConstraint.__str__", args, nargs, kwnames);
        py::object constr = steal(PyObject_GetAttr(args[0], names().constr));
        return steal(PyObject_Format(constr.ptr(), nullptr));
    });
}

void comparison(ClassBuilder& b, Kind k, const char* text) {
    b.attr("symbol", py::str(text));
    add_raw(b, "__init__", raw_binary_init());
    add_raw(b, "evaluate", raw_evaluate(k));
    add_pb_members(k, b);
}

}  // namespace

void body_constraint_class(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_Constraint:
            add_raw(b, "__init__", constraint_init);
            add_raw(b, "is_fully_boolean", raw_answer_true());
            break;
        case K_ExplicitConstraint:
            add_raw(b, "list_operands", raw_list_operands(K_ExplicitConstraint));
            break;
        case K_Equality: comparison(b, k, "=="); break;
        case K_LessThan: comparison(b, k, "<"); break;
        case K_LessOrEqual: comparison(b, k, "<="); break;
        case K_GreaterThan: comparison(b, k, ">"); break;
        case K_GreaterOrEqual: comparison(b, k, ">="); break;
        case K_ImplicitConstraint:
            add_raw(b, "__init__", implicit_init);
            add_raw(b, "list_operands", raw_list_operands(K_ImplicitConstraint));
            add_raw(b, "__str__", implicit_str);
            add_raw(b, "__repr__", implicit_str);
            add_raw(b, "evaluate", raw_evaluate(K_ImplicitConstraint));
            add_raw(b, "is_unitary", raw_answer_false());
            break;
        default:
            break;
    }
}

void body_problem_class(Kind, ClassBuilder&) {}

}  // namespace quarvex::modelling
