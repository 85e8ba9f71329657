// The constraint classes (Constraint, ExplicitConstraint, the comparisons,
// ImplicitConstraint) and the problem classes (Problem, TruthTable).
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/walks.h"

namespace quarvex::modelling {

namespace {

// Slot args[0] holds the instance itself. It goes to init_expression, and None is returned because
// Python rejects an `__init__` that returns anything else.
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
        // constr is stored as an ordinary attribute, which `__str__`, tseytin and
        // Problem.represent later read back by the same name.
        if (PyObject_SetAttr(args[0], names().constr, constr)) throw_pending();
        // The operand is judged by what its is_fully_boolean method returns, not by its class. A
        // falsy answer raises an AssertionError without a message.
        py::object answer = steal(PyObject_CallMethodNoArgs(constr, names().is_fully_boolean));
        if (!truthy(answer)) raise_bare(PyExc_AssertionError);
        return borrow(Py_None);
    });
}

QUARVEX_RAW(implicit_str) {
    return guarded([&] {
        no_arguments("ImplicitConstraint.__str__", args, nargs, kwnames);
        py::object constr = steal(PyObject_GetAttr(args[0], names().constr));
        // A null format spec makes this equal to format(constr), as in a plain f-string, so a
        // custom `__format__` on the operand is honoured.
        return steal(PyObject_Format(constr.ptr(), nullptr));
    });
}

// Encodes this constraint through the environment's tseytin_encode and adds the result as a clause
// of one element. A clause with a single literal holds only if that literal is true, so this step
// asserts the constraint rather than merely defining it.
QUARVEX_RAW(constraint_to_cnf_dimacs) {
    return guarded([&] {
        PyObject* env;
        bind_arguments("Constraint.to_cnf_dimacs", args, nargs, kwnames, {"cnf_env"}, &env, {});
        // Both method names are interned on the first call and kept in static pointers that are
        // not released, so later calls reuse the same string objects.
        static PyObject* encode = PyUnicode_InternFromString("tseytin_encode");
        static PyObject* add_clause = PyUnicode_InternFromString("add_clause");
        py::object var = steal(PyObject_CallMethodOneArg(env, encode, args[0]));
        py::object clause = steal(PyList_New(1));
        // PyList_SET_ITEM takes over a reference, so var is increased first. Without that, both
        // the list and var would release the same reference. The macro also skips freeing an old
        // entry, which is fine because the slot of a new list is empty.
        PyList_SET_ITEM(clause.ptr(), 0, var.inc_ref().ptr());
        return steal(PyObject_CallMethodOneArg(env, add_clause, clause.ptr()));
    });
}

// The wrapper gets no encoding of its own: the environment encodes the inner constr, and that
// result stands for the wrapper too.
QUARVEX_RAW(implicit_tseytin) {
    return guarded([&] {
        PyObject* env;
        bind_arguments("ImplicitConstraint.tseytin", args, nargs, kwnames, {"cnf_env"}, &env, {});
        static PyObject* encode = PyUnicode_InternFromString("tseytin_encode");
        py::object constr = steal(PyObject_GetAttr(args[0], names().constr));
        return steal(PyObject_CallMethodOneArg(env, encode, constr.ptr()));
    });
}

// Shared body of the five comparison classes, which differ here in symbol and kind. Both branches
// call the same two helpers; only the order in which members reach the builder changes, with
// evaluate first for Equality and last for the others.
void comparison(ClassBuilder& b, Kind k, const char* text) {
    b.attr("symbol", py::str(text));
    add_raw(b, "__init__", raw_binary_init());
    if (k == K_Equality) {
        add_raw(b, "evaluate", raw_evaluate(k));
        add_pb_members(k, b);  // tseytin
    } else {
        add_pb_members(k, b);  // LessThan: _tseytin_without_norm, tseytin; the others: tseytin
        add_raw(b, "evaluate", raw_evaluate(k));
    }
}

}  // namespace

void body_constraint_class(Kind k, ClassBuilder& b) {
    switch (k) {
        case K_Constraint:
            add_raw(b, "__init__", constraint_init);
            // implicit_init asks its operand for this member, so the answer given here decides
            // whether a constraint may itself be wrapped.
            add_raw(b, "is_fully_boolean", raw_answer_true());
            add_raw(b, "to_cnf_dimacs", constraint_to_cnf_dimacs);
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
            add_raw(b, "__str__", implicit_str);
            add_raw(b, "list_operands", raw_list_operands(K_ImplicitConstraint));
            add_raw(b, "tseytin", implicit_tseytin);
            add_raw(b, "evaluate", raw_evaluate(K_ImplicitConstraint));
            add_raw(b, "is_unitary", raw_answer_false());
            break;
        // Any other kind gets no members from this function and causes no error.
        default:
            break;
    }
}

namespace {

// Follows Python's isinstance, so subclasses count. The call returns -1 with an exception set on
// failure; that must be thrown here, since the final comparison would otherwise turn it into a
// plain false.
bool isinstance_of(py::handle obj, Kind k) {
    py::object cls = global_class(k);
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw_pending();
    return r == 1;
}



// Gives str() of the object's type, not of the object: for 3 the text contains class 'int'. Used
// for the error messages of the truth table.
py::str type_text(py::handle obj) { return py::str(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))); }

void body_problem(ClassBuilder& b) {
    b.method("__init__",
             [](py::object self, py::object expr, py::object name) {
                 // All five attributes must exist before add_constr runs below, because it appends
                 // to constraints and writes to mapping and the found flags.
                 self.attr("mapping") = py::dict();
                 self.attr("found_true_constant") = py::bool_(false);
                 self.attr("found_false_constant") = py::bool_(false);
                 self.attr("constraints") = py::list();
                 self.attr("name") = name;
                 // With None the problem starts empty. Going through the attribute means that a
                 // subclass's add_constr is used.
                 if (!expr.is_none()) self.attr("add_constr")(expr);
             },
             py::arg("expr") = py::none(), py::arg("name") = py::none());
    b.method("add_var",
             [](py::object self, py::object var) {
                 py::object name = var.attr("name");
                 py::object mapping = self.attr("mapping");
                 // Variables are keyed by name, so a second variable with the same name replaces
                 // the first but keeps its place in the dict order. That order later sets the
                 // order of truth table columns.
                 if (PyObject_SetItem(mapping.ptr(), name.ptr(), var.ptr())) throw_pending();
             },
             py::arg("var"));
    b.static_method("_as_constr",
                    [](py::object constr) -> py::object {
                        // A Constraint passes through unchanged. Anything else is wrapped, and the
                        // wrapper's constructor raises AssertionError if the expression is not
                        // fully boolean.
                        if (isinstance_of(constr, K_Constraint)) return constr;
                        return global_class(K_ImplicitConstraint)(constr);
                    },
                    py::arg("constr"));
    b.method("evaluate",
             [](py::object self, py::object interpretation) {
                 // The conjunction is rebuilt from the current list on each call, so constraints
                 // added since the last evaluation are included.
                 py::object conjunction = global_class(K_And)(*py::tuple(self.attr("constraints")));
                 return conjunction.attr("evaluate")(interpretation);
             },
             py::arg("interpretation"));
    b.method("add_constr",
             [](py::object self, py::object constraint) {
                 // From here on constraint is the possibly wrapped object. It is what gets stored,
                 // walked and returned, so a caller that passed a bare expression receives its
                 // wrapper.
                 constraint = self.attr("_as_constr")(constraint);
                 self.attr("constraints").attr("append")(constraint);
                 py::object all = constraint.attr("rec_list_operands")();
                 py::object true_constant = global_class(K_BoolConstant).attr("True_Constant");
                 py::object false_constant = global_class(K_BoolConstant).attr("False_Constant");
                 py::object variable_class = global_class(K_ExpressionVariable);
                 py::object constant_class = global_class(K_ExpressionConstant);
                 py::object add_var = self.attr("add_var");
                 // The problem's own add_var, unless a subclass replaced it.
                 bool own_add_var = own_kind(self.ptr()) == K_Problem;
                 py::object mapping = own_add_var ? py::object(self.attr("mapping")) : py::object();
                 py::object fast = steal(PySequence_Fast(all.ptr(), "operands"));
                 for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
                     PyObject* op = PySequence_Fast_GET_ITEM(fast.ptr(), i);
                     int var = PyObject_IsInstance(op, variable_class.ptr());
                     if (var < 0) throw_pending();
                     if (var) {
                         // The direct branch repeats the body of add_var to save a Python call per
                         // variable. A change to add_var must be made here as well, or plain
                         // Problem objects and subclasses will record variables differently.
                         if (own_add_var) {
                             py::object name = steal(PyObject_GetAttr(op, names().name));
                             if (PyObject_SetItem(mapping.ptr(), name.ptr(), op)) throw_pending();
                         } else {
                             add_var(borrow(op));
                         }
                         continue;
                     }
                     int constant = PyObject_IsInstance(op, constant_class.ptr());
                     if (constant < 0) throw_pending();
                     if (!constant) continue;
                     // Constants are compared by identity, so only the two shared BoolConstant
                     // objects raise a flag and other constants are passed over. The flags are
                     // only ever set to true here; to_cnf_dimacs reads them.
                     if (op == true_constant.ptr())
                         self.attr("found_true_constant") = py::bool_(true);
                     else if (op == false_constant.ptr())
                         self.attr("found_false_constant") = py::bool_(true);
                 }
                 return constraint;
             },
             py::arg("constraint"));
    b.method("to_cnf_dimacs", [](py::object self) {
        py::object f = global_class(K_CNFTranslator)();
        py::object bool_class = global_class(K_Bool);
        // The values are copied into a list, so the loop does not depend on a live dict view while
        // var_method runs Python code.
        py::object values = steal(PySequence_List(py::object(self.attr("mapping").attr("values")()).ptr()));
        py::object var_method = f.attr("var");
        for (py::handle var : values) {
            int r = PyObject_IsInstance(var.ptr(), bool_class.ptr());
            if (r < 0) throw_pending();
            // A variable that is not a Bool ends the translation with a bare AssertionError,
            // before any constraint is handed over.
            if (!r) raise_bare(PyExc_AssertionError);
            var_method(var);
        }
        py::object constant_class = global_class(K_BoolConstant);
        // Constants are encoded only if add_constr met them, and before the constraints that refer
        // to them.
        if (truthy(self.attr("found_true_constant"))) f.attr("tseytin_encode")(constant_class.attr("True_Constant"));
        if (truthy(self.attr("found_false_constant")))
            f.attr("tseytin_encode")(constant_class.attr("False_Constant"));
        py::object add_constr = f.attr("add_constr");
        for (py::handle c : py::object(self.attr("constraints"))) add_constr(c);
        return py::object(f.attr("formula"));
    });
    b.method("represent", [](py::object self) -> py::object {
        py::object name = self.attr("name");
        // An explicit name wins over the constraints. Otherwise a single constraint represents
        // itself, and any other number is shown as one And.
        if (!name.is_none()) return name;
        py::object constraints = self.attr("constraints");
        if (py::len(constraints) == 1) return constraints[py::int_(0)].attr("represent")();
        py::list ops;
        // Implicit wrappers are replaced by their inner expression, so two wrapped expressions a
        // and b are represented as And(a, b) without the wrappers.
        for (py::handle c : constraints)
            ops.append(isinstance_of(c, K_ImplicitConstraint) ? py::object(c.attr("constr")) : borrow(c.ptr()));
        return global_class(K_And)(*ops).attr("represent")();
    });
    b.method("__repr__", [](py::object self) {
        py::str mapping = py::str(self.attr("mapping"));
        py::str constraints = py::str(self.attr("constraints"));
        return py::str("<Problem\nMapping: ") + mapping + py::str("\nConstraints: ") + constraints + py::str(">");
    });
}

void body_truth_table(ClassBuilder& b) {
    b.method("__init__",
             [](py::object self, py::object problems) {
                 // The caller's object is kept, not copied, so add_problem appends to that same
                 // object. It must support append for that, and be iterable more than once, since
                 // the type check already walks it.
                 self.attr("problems") = problems;
                 self.attr("_verify_types")();
             },
             py::arg("problems"));
    b.method("_verify_types", [](py::object self) {
        for (py::handle p : py::object(self.attr("problems")))
            if (!isinstance_of(p, K_Problem)) {
                py::object text = py::str("Unexpected type ") + type_text(p);
                PyErr_SetObject(PyExc_ValueError, text.ptr());
                throw_pending();
            }
    });
    b.method("add_problem",
             [](py::object self, py::object problem) {
                 self.attr("problems").attr("append")(problem);
                 self.attr("_verify_types")();
             },
             py::arg("problem"));
    b.method("print",
             [](py::object self, py::object variable_order) {
                 py::object text = self.attr("_truth_table")(py::arg("variable_order") = variable_order);
                 py::module_::import("builtins").attr("print")(text);
             },
             py::arg("variable_order") = py::list());
    b.method("_truth_table",
             [](py::object self, py::object variable_order) {
                 py::object problems = self.attr("problems");
                 py::dict all_vars;
                 py::object bool_class = global_class(K_Bool);
                 for (py::handle problem : problems) {
                     py::object mapping = problem.attr("mapping");
                     for (py::handle item : py::object(mapping.attr("items")())) {
                         py::object name = item[py::int_(0)], variable = item[py::int_(1)];
                         if (!isinstance_of(variable, K_Bool)) raise_bare(PyExc_AssertionError);
                         // Problems may share a variable name only if the variables are exactly
                         // equal; otherwise the table would put different variables in one column.
                         if (all_vars.contains(name)) {
                             py::object stored = all_vars[name];
                             if (!truthy(stored.attr("exactly_equals")(variable))) raise_bare(PyExc_AssertionError);
                         }
                         all_vars[name] = variable;
                     }
                 }
                 py::list rows, row, variables;
                 py::set seen_vars;
                 // Requested variables come first, in the given order, and the rest follow as
                 // first met in the mappings. For problems over a and b, an order of [b] gives
                 // columns b, a. A requested name gets a column even if no mapping contains it.
                 for (py::handle var : variable_order) {
                     if (!isinstance_of(var, K_ExpressionVariable)) {
                         py::object text = py::str("Expected VariableExpression not type ") + type_text(var);
                         PyErr_SetObject(PyExc_ValueError, text.ptr());
                         throw_pending();
                     }
                     py::object name = var.attr("name");
                     if (seen_vars.contains(name)) raise(PyExc_ValueError, "Repeated variable found");
                     row.append(name);
                     variables.append(name);
                     seen_vars.add(name);
                 }
                 for (auto entry : all_vars) {
                     py::handle name = entry.first;
                     // A variable without a name gets no column and no entry in the
                     // interpretation.
                     if (name.is_none() || seen_vars.contains(name)) continue;
                     row.append(name);
                     variables.append(name);
                 }
                 for (py::handle problem : problems) row.append(problem.attr("represent")());
                 row.append(py::str("Output"));
                 rows.append(row);
                 py::object product = global("itertools").attr("product");
                 py::list values;
                 values.append(py::bool_(false));
                 values.append(py::bool_(true));
                 py::object one = py::int_(1), zero = py::int_(0);
                 // Yields 2 to the power n assignments, with the last variable changing fastest:
                 // for two variables 00, 01, 10, 11. With no variables there is one empty
                 // assignment, hence one data row.
                 for (py::handle bin_interp : product(values, py::arg("repeat") = py::len(variables))) {
                     py::dict interp;
                     py::list data;
                     Py_ssize_t i = 0;
                     for (py::handle value : bin_interp) {
                         // Position i in the assignment belongs to variables[i], so that list must
                         // keep the same order as the start of the header row. Problems receive
                         // Python bools, while the table shows 1 or 0.
                         interp[variables[py::int_(i)]] = value;
                         data.append(truthy(value) ? one : zero);
                         ++i;
                     }
                     for (py::handle problem : problems)
                         data.append(truthy(problem.attr("evaluate")(interp)) ? one : zero);
                     rows.append(data);
                 }
                 py::object text = global("tabulate")(rows, py::arg("headers") = "firstrow",
                                                      py::arg("tablefmt") = "pretty");
                 py::list lines = text.attr("split")("\n");
                 // Drops the first and last lines, the outer borders of the pretty format. With
                 // two data rows and one-line headers there are six lines, and slice 1 to 5 keeps
                 // the header, its separator and both rows.
                 py::object kept = lines[py::slice(1, py::len(lines) - 1, 1)];
                 return py::str("\n").attr("join")(kept);
             },
             py::arg("variable_order") = py::list());
}

}  // namespace

// Every kind other than K_Problem gets the truth table body, so a further problem class needs its
// own branch here.
void body_problem_class(Kind k, ClassBuilder& b) {
    if (k == K_Problem) body_problem(b);
    else body_truth_table(b);
}

}  // namespace quarvex::modelling
