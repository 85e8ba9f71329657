/*
 * Turns clauses of integers and named literals into integer lists, keeps the variable counter in
 * step, evaluates clauses against a model, renames and reorders them, and writes them as text
 * lines. A clause enters through intake_clause, gets numbers for its names from the variable
 * manager, and raises that manager's counter before the list is returned. register_clauseset has
 * to run first, because the registry it fills tells whether a class still uses the original
 * methods. If it does and the values are small plain ints, native shortcuts apply; otherwise the
 * same steps go through Python calls. Output gathers in TextSink's ASCII buffer, and other text is
 * sent to the stream directly after a flush. Interpreter errors travel through the C++ code as
 * py::error_already_set.
 */
#include "quarvex/formulas/support/formula_support.h"
#include "native/arguments.h"

#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace quarvex::formulas {

// ---------------------------------------------------------------- basics

void raise_with(PyObject* type, const std::string& message) {
    // The error has to be set first, because the C++ exception picks up the pending interpreter
    // error when it is constructed.
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Raises the exception without a message, as a bare assert statement does.
void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

void raise_cnf(const char* message) { raise_with(classes().cnf_exception, message); }

// Reads a Python int into out, or returns false and leaves out alone when the value does not fit.
// LLONG_MIN counts as not fitting, so callers can compute -v without overflow.
bool small_value(PyObject* o, long long& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // -1 is both a legitimate value and the error mark, so only a pending exception tells the two
    // apart.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow || v == LLONG_MIN) return false;
    out = v;
    return true;
}

// Returns a null object, with no error set, for a value that is not integer-like, such as 1.5.
// Objects with __index__ are converted, and a failure in that conversion is thrown.
py::object integer_value(PyObject* o) {
    if (PyLong_CheckExact(o)) return borrow(o);
    if (!PyIndex_Check(o)) return py::object();
    return steal(PyNumber_Index(o));
}

bool greater(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool equal(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// A tuple of the right length is returned as it is. Anything else is unpacked as an iterable, and
// a wrong number of items throws, so callers can index the result up to count - 1 without a check.
py::tuple unpack_exactly(py::handle value, Py_ssize_t count) {
    if (PyTuple_CheckExact(value.ptr()) && PyTuple_GET_SIZE(value.ptr()) == count)
        return py::reinterpret_borrow<py::tuple>(value);
    std::vector<PyObject*> items(static_cast<size_t>(count));
    if (!quarvex::native::unpack_exactly(value.ptr(), count, items.data())) throw py::error_already_set();
    py::tuple result(count);
    // The tuple slot takes over the reference held in items, so nothing is released here.
    for (Py_ssize_t i = 0; i < count; ++i) PyTuple_SET_ITEM(result.ptr(), i, items[static_cast<size_t>(i)]);
    return result;
}

// Gives something the PySequence_Fast macros can read. An exact list or tuple is returned itself,
// not copied; a set or a generator is drained into a new list, which can then be read more than
// once.
py::object as_sequence(py::handle value) {
    if (PyList_CheckExact(value.ptr()) || PyTuple_CheckExact(value.ptr())) return borrow(value.ptr());
    return steal(PySequence_List(value.ptr()));
}

// ----------------------------------------------------------- class registry

Classes& classes() {
    static Classes registry;
    return registry;
}

const Names& names() {
    static const Names* table = new Names();  // lives as long as the process
    return *table;
}

// Looks in the class's own dictionary, so inherited members are not found, and gets the raw stored
// object without binding. That is the object a type lookup yields, which lets resolves_to compare
// by identity.
static PyObject* class_member(PyObject* cls, const char* name) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
    PyObject* member = PyDict_GetItemString(dict, name);
    if (!member) raise_with(PyExc_RuntimeError, std::string("ClauseSet lacks ") + name);
    // The dictionary lookup gives a borrowed reference; the registry needs one of its own.
    Py_INCREF(member);
    return member;
}

// Stores the classes first and then three methods of ClauseSet in their original form. Code that
// asks whether a method is overridden compares against these, so they must be recorded before the
// first clause is taken in.
void register_clauseset(py::handle module) {
    Classes& c = classes();
    auto keep = [&](const char* name) {
        PyObject* value = checked(PyObject_GetAttrString(module.ptr(), name));
        return value;  // kept for the life of the process
    };
    c.var_manager = keep("VarManager");
    c.clause_set = keep("ClauseSet");
    c.cnf_exception = keep("CNFException");
    c.new_line_streamer = keep("NewLineStreamer");
    c.set_minimum_vars = class_member(c.clause_set, "set_minimum_vars");
    c.get_lit_clause = class_member(c.clause_set, "_get_lit_clause");
    c.extend_vars_literals = class_member(c.clause_set, "_extend_vars_literals");
}

// Searches the type and its bases for name and compares the result with the recorded method. A
// subclass that overrides the method makes this false, which sends callers to the road through
// Python calls. The lookup result is borrowed and is only compared.
bool resolves_to(PyTypeObject* type, py::handle name, PyObject* original) {
    return _PyType_Lookup(type, name.ptr()) == original;
}

// ---------------------------------------------------------- variable manager

py::object modelling_class(const char* module, const char* attr) {
    // Tries the already loaded modules first. Null without an error means the module is not loaded
    // yet, so the import is attempted. Callers get a null object when the modelling package is
    // absent.
    PyObject* found = PyImport_GetModule(py::str(module).ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        found = PyImport_ImportModule(module);
        if (!found) {
            // Only the absence of the modelling package itself counts as "no
            // expression classes"; errors raised inside it pass through.
            if (PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
                // The error is taken out of the interpreter so that the attribute lookup below
                // runs without one pending. Normalizing makes value a real exception instance,
                // which carries the name attribute.
                PyObject *type, *value, *trace;
                PyErr_Fetch(&type, &value, &trace);
                PyErr_NormalizeException(&type, &value, &trace);
                bool ours = false;
                if (value) {
                    PyObject* missing = PyObject_GetAttrString(value, "name");
                    if (missing && PyUnicode_Check(missing)) {
                        std::string text = PyUnicode_AsUTF8(missing);
                        // The rfind at position 0 is a prefix test: "quarvex.modelling.modelling"
                        // counts as the package itself, while a missing third-party module that
                        // the package imports does not, and its error is restored.
                        ours = text == "quarvex" || text.rfind("quarvex.modelling", 0) == 0;
                    }
                    Py_XDECREF(missing);
                    PyErr_Clear();
                }
                if (ours) {
                    Py_XDECREF(type);
                    Py_XDECREF(value);
                    Py_XDECREF(trace);
                    return py::object();
                }
                // Restoring hands the three references back to the interpreter, which is why they
                // are released only on the branch that swallows the error.
                PyErr_Restore(type, value, trace);
            }
            throw py::error_already_set();
        }
    }
    py::object mod = steal(found);
    return mod.attr(attr);
}

static bool is_instance(py::handle value, const py::object& cls) {
    // A null class stands for an absent modelling package, and then no value is an expression.
    if (!cls) return false;
    int r = PyObject_IsInstance(value.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The stored field is the greatest number in use, so a counter at 4 becomes 5 and 5 is returned.
// The arithmetic stays on Python ints and has no upper limit.
py::object var_manager_new_var(py::handle vm) {
    const Names& n = names();
    py::object current = steal(PyObject_GetAttr(vm.ptr(), n.max_var_field.ptr()));
    py::object next = steal(PyNumber_Add(current.ptr(), py::int_(1).ptr()));
    if (PyObject_SetAttr(vm.ptr(), n.max_var_field.ptr(), next.ptr())) throw py::error_already_set();
    return next;
}

void var_manager_set_minimum(py::handle vm, py::handle minimum) {
    const Names& n = names();
    py::object current = steal(PyObject_GetAttr(vm.ptr(), n.max_var_field.ptr()));
    // max(current, minimum): the minimum wins only when strictly greater.
    if (greater(minimum, current)) {
        if (PyObject_SetAttr(vm.ptr(), n.max_var_field.ptr(), minimum.ptr())) throw py::error_already_set();
    }
}

// Does the work of var_manager_set_minimum for a native minimum. With an exact int counter at 10
// and a minimum of 7 it returns without creating an object or writing the attribute; other counter
// types take the general comparison.
void var_manager_raise_to(py::handle vm, long long minimum) {
    const Names& n = names();
    py::object current = steal(PyObject_GetAttr(vm.ptr(), n.max_var_field.ptr()));
    if (PyLong_CheckExact(current.ptr())) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(current.ptr(), &overflow);
        // Positive overflow means the counter is beyond 64 bits and so above any native minimum.
        // Negative overflow falls through and is raised.
        if (overflow > 0 || (!overflow && value >= minimum)) return;
        py::object raised = steal(PyLong_FromLongLong(minimum));
        if (PyObject_SetAttr(vm.ptr(), n.max_var_field.ptr(), raised.ptr())) throw py::error_already_set();
        return;
    }
    var_manager_set_minimum(vm, steal(PyLong_FromLongLong(minimum)));
}

// An exact manager is handled natively. A subclass is called through its method, so an override
// takes effect; call_add_var follows the same rule.
static py::object call_new_var(py::handle vm) {
    if (is_exact_var_manager(vm)) return var_manager_new_var(vm);
    return vm.attr(names().new_var)();
}

static py::object call_add_var(py::handle vm, py::handle lit) {
    if (is_exact_var_manager(vm)) return var_manager_add_var(vm, lit);
    return vm.attr(names().add_var)(lit);
}

// Gives the variable a fresh number without looking for an existing entry, so callers must check
// the mapping first, as var_manager_get_lit does. Without the modelling package no value passes
// the instance test, and the assertion error is raised.
py::object var_manager_add_var(py::handle vm, py::handle lit) {
    py::object expression = modelling_class("quarvex.modelling.modelling", "Expression");
    if (!is_instance(lit, expression)) raise_bare(PyExc_AssertionError);
    const Names& n = names();
    py::object name = lit.attr(n.name);
    py::object number = call_new_var(vm);
    py::object mapping = vm.attr(n.mapping);
    // Both directions are written: name "x" with number 5 becomes "x" to 5 here and 5 to "x"
    // below. var_manager_decode depends on the second one.
    if (PyObject_SetItem(mapping.ptr(), name.ptr(), number.ptr())) throw py::error_already_set();
    py::object inverse = vm.attr(n.inverse_mapping);
    if (PyObject_SetItem(inverse.ptr(), number.ptr(), name.ptr())) throw py::error_already_set();
    return number;
}

static std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// Integers come back unchanged, and 0 is not rejected here; the later validation does that. For
// named literals, Not(x) with x stored as 5 gives -5. An unknown name is registered when insert is
// set and raises KeyError otherwise.
py::object var_manager_get_lit(py::handle vm, py::handle lit, bool insert) {
    if (PyLong_Check(lit.ptr())) return borrow(lit.ptr());
    const Names& n = names();
    py::object expression = modelling_class("quarvex.modelling.modelling", "Expression");
    if (!is_instance(lit, expression) || !truthy(lit.attr(n.is_literal)()))
        raise_with(PyExc_ValueError, "Unexpected literal " + text_of(lit));
    py::object negation = modelling_class("quarvex.modelling.modelling", "Not");
    bool negated = is_instance(lit, negation);
    // The negation is stripped before the lookup, so x and Not(x) share one number and the sign is
    // put back at the end.
    py::object variable = negated ? py::object(lit.attr(n.operand)) : borrow(lit.ptr());
    py::object name = variable.attr(n.name);
    py::object mapping = vm.attr(n.mapping);
    int present = PySequence_Contains(mapping.ptr(), name.ptr());
    if (present < 0) throw py::error_already_set();
    py::object number;
    if (present) {
        number = steal(PyObject_GetItem(mapping.ptr(), name.ptr()));
    } else {
        if (!insert) {
            py::object message = py::str("Literal " + text_of(variable) + " not found");
            PyErr_SetObject(PyExc_KeyError, message.ptr());
            throw py::error_already_set();
        }
        number = call_add_var(vm, variable);
    }
    if (negated) number = steal(PyNumber_Negative(number.ptr()));
    return number;
}

// Turns model integers back into expressions. With names for 1 and 2 only, the model [1, -2, 3]
// gives the literal for 1 and the negated literal for 2; 3 has no name and is left out.
py::list var_manager_decode(py::handle vm, py::handle model) {
    py::list result;
    py::object inverse = vm.attr(names().inverse_mapping);
    py::object bool_class, not_class;
    py::object zero = py::int_(0);
    for (py::handle lit : model) {
        py::object variable = steal(PyNumber_Absolute(lit.ptr()));
        int present = PySequence_Contains(inverse.ptr(), variable.ptr());
        if (present < 0) throw py::error_already_set();
        if (!present) continue;
        py::object name = steal(PyObject_GetItem(inverse.ptr(), variable.ptr()));
        // The classes are fetched at the first literal that has a name, so a model without named
        // variables decodes even when the modelling package is absent.
        if (!bool_class) {
            bool_class = modelling_class("quarvex.modelling", "Bool");
            not_class = modelling_class("quarvex.modelling", "Not");
            if (!bool_class || !not_class)
                raise_with(PyExc_ImportError, "No module named 'quarvex.modelling'");
        }
        py::object literal = bool_class(name);
        int negative = PyObject_RichCompareBool(lit.ptr(), zero.ptr(), Py_LT);
        if (negative < 0) throw py::error_already_set();
        if (negative) literal = not_class(literal);
        result.append(literal);
    }
    return result;
}

// ------------------------------------------------------------ clause intake

static py::object get_lit_through(py::handle vm, bool exact_vm, py::handle lit) {
    // Insertion is on here, so a clause that mentions an unknown name registers it.
    if (exact_vm) return var_manager_get_lit(vm, lit, true);
    return vm.attr(names().get_lit)(lit);
}

// Whether converting `element` would register a name in `vm`. Any failure
// answers no: the conversion itself then reports it.
static bool would_register(py::handle vm, py::handle element) {
    if (PyLong_Check(element.ptr())) return false;
    try {
        const Names& n = names();
        py::object expression = modelling_class("quarvex.modelling.modelling", "Expression");
        if (!is_instance(element, expression) || !truthy(element.attr(n.is_literal)())) return false;
        py::object negation = modelling_class("quarvex.modelling.modelling", "Not");
        py::object variable =
            is_instance(element, negation) ? py::object(element.attr(n.operand)) : borrow(element.ptr());
        py::object name = variable.attr(n.name);
        py::object mapping = vm.attr(n.mapping);
        int present = PySequence_Contains(mapping.ptr(), name.ptr());
        if (present < 0) throw py::error_already_set();
        return present == 0;
    } catch (py::error_already_set&) {
        // The exception object already took the interpreter error with it, so none is left pending
        // when this returns.
        return false;
    }
}

// Builds a new list of integers from the clause. Take [x, 4] with the counter at 3 and x unknown:
// without the bound, x would get 4 and clash with the literal. With raise_before_names the counter
// first rises to 4, so x gets 5 and the result is [5, 4].
static py::list convert_items(py::handle self, py::handle clause_items, bool raise_before_names) {
    const Names& n = names();
    // Conversion calls back into the interpreter: read a snapshot.
    py::object items = private_items(clause_items);
    py::object vm = self.attr(n.var_manager);
    bool exact_vm = is_exact_var_manager(vm);
    Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** elements = PySequence_Fast_ITEMS(items.ptr());

    // The greatest absolute integer before the first 0: numbering a new name
    // starts above it, so a name never takes the number of an integer literal
    // of the same clause.
    py::object bound;
    bool any_name = false;
    if (raise_before_names) {
        long long small_bound = 0;
        py::object big_bound;
        // Names after the first 0 are still numbered above the bound.
        bool zero_seen = false;
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* e = elements[i];
            if (!PyLong_Check(e)) {
                any_name = true;
                continue;
            }
            // Integers after the first 0 do not count, in line with the validation, which raises
            // the counter up to that point and then rejects the clause. The loop still runs on to
            // find out whether there are names.
            if (zero_seen) continue;
            long long v;
            if (is_plain_int(e) && small_value(e, v)) {
                if (v == 0) zero_seen = true;
                if (v < 0) v = -v;
                if (v > small_bound) small_bound = v;
                continue;
            }
            py::object magnitude = steal(PyNumber_Absolute(e));
            if (!truthy(magnitude)) {
                zero_seen = true;
                continue;
            }
            if (!big_bound || greater(magnitude, big_bound)) big_bound = magnitude;
        }
        if (big_bound) bound = big_bound;
        else if (small_bound > 0) bound = steal(PyLong_FromLongLong(small_bound));
    }

    py::list out(size);
    // Starting as true means there is nothing to raise: either no bound or no name. Otherwise the
    // counter is raised once, just before the first element that would register a name, so a
    // clause whose names are all known does not trigger it here.
    bool raised = !bound || !any_name;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* e = elements[i];
        py::object converted;
        if (exact_vm && PyLong_Check(e)) {
            converted = borrow(e);
        } else {
            if (!raised && would_register(vm, e)) {
                raised = true;
                // Called through the object, so a class with its own set_minimum_vars keeps its
                // bookkeeping.
                self.attr(n.set_minimum_vars)(bound);
            }
            converted = get_lit_through(vm, exact_vm, e);
        }
        // The list was created with empty slots; each one takes over the reference it is given.
        PyList_SET_ITEM(out.ptr(), i, converted.release().ptr());
    }
    return out;
}

static py::object clause_items(py::handle clause) {
    // The truth test catches None and empty containers. An iterator is true even when it yields
    // nothing, so an empty one gets past this point.
    if (!truthy(clause)) raise_cnf("Clause without literals.");
    return steal(PySequence_Fast(clause.ptr(), "clause must be iterable"));
}

// Converts without raising the counter first, unlike get_lit_clause, which puts it above the
// clause's integers before it numbers a new name.
py::list convert_clause(py::handle self, py::handle clause) {
    py::object items = clause_items(clause);
    return convert_items(self, items, false);
}

py::list get_lit_clause(py::handle self, py::handle clause) {
    py::object items = clause_items(clause);
    return convert_items(self, items, true);
}

// Validation with the counter raised natively: only for exact managers
// when the formula keeps the original set_minimum_vars.
static void validate_native(py::handle vm, py::handle literals) {
    PyObject* seq = literals.ptr();
    Py_ssize_t size = PySequence_Fast_GET_SIZE(seq);
    PyObject** items = PySequence_Fast_ITEMS(seq);
    long long best = 0;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* lit = items[i];
        long long v;
        if (is_plain_int(lit) && small_value(lit, v)) {
            if (v < 0) v = -v;
            if (v == 0) {
                // The literals before the 0 still count: [3, -8, 0] leaves the counter at 8 or
                // more and then raises. The loop in extend_vars_literals, which raises it literal
                // by literal, ends in the same state.
                var_manager_raise_to(vm, best);
                raise_cnf("Clause cannot contain variable 0.");
            }
            if (v > best) best = v;
            continue;
        }
        py::object magnitude = steal(PyNumber_Absolute(lit));
        if (equal(magnitude, py::int_(0))) {
            var_manager_raise_to(vm, best);
            raise_cnf("Clause cannot contain variable 0.");
        }
        // A literal outside the small range is compared as a Python object. best is written first,
        // so the counter rises in the order of the literals.
        var_manager_raise_to(vm, best);
        var_manager_set_minimum(vm, magnitude);
    }
    var_manager_raise_to(vm, best);
}

// Rejects an empty clause and the variable 0, and raises the counter to cover the literals. The
// native road needs an exact manager and the original set_minimum_vars; otherwise that method is
// called for each literal in turn, so an override sees them all.
void extend_vars_literals(py::handle self, py::handle literals) {
    if (!truthy(literals)) raise_cnf("Clause without literals.");
    const Names& n = names();
    py::object seq = private_items(literals);
    py::object vm = self.attr(n.var_manager);
    if (is_exact_var_manager(vm) && resolves_to(Py_TYPE(self.ptr()), n.set_minimum_vars, classes().set_minimum_vars)) {
        validate_native(vm, seq);
        return;
    }
    py::object set_minimum = self.attr(n.set_minimum_vars);
    py::object zero = py::int_(0);
    Py_ssize_t size = PySequence_Fast_GET_SIZE(seq.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
        py::object magnitude = steal(PyNumber_Absolute(PySequence_Fast_GET_ITEM(seq.ptr(), i)));
        if (equal(magnitude, zero)) raise_cnf("Clause cannot contain variable 0.");
        set_minimum(magnitude);
    }
}

// Converts a clause to integers, validates it and raises the counter, then returns a list that is
// not the caller's. If any of the three methods involved is overridden, the two main steps are
// called through the object instead, in the same order.
py::list intake_clause(py::handle self, py::handle clause) {
    const Names& n = names();
    PyTypeObject* type = Py_TYPE(self.ptr());
    const Classes& c = classes();
    bool original = resolves_to(type, n.get_lit_clause, c.get_lit_clause) &&
                    resolves_to(type, n.extend_vars_literals, c.extend_vars_literals) &&
                    resolves_to(type, n.set_minimum_vars, c.set_minimum_vars);
    if (!original) {
        py::object literals = self.attr(n.get_lit_clause)(clause);
        self.attr(n.extend_vars_literals)(literals);
        return literals;
    }
    py::object items = clause_items(clause);
    py::object vm = self.attr(n.var_manager);
    if (is_exact_var_manager(vm)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
        PyObject** elements = PySequence_Fast_ITEMS(items.ptr());
        bool plain = true;
        // One literal that is not a plain int, such as a name, sends the whole clause to the
        // general conversion below.
        for (Py_ssize_t i = 0; i < size && plain; ++i) plain = is_plain_int(elements[i]);
        if (plain) {
            // Integers only: the clause is stored as a new list of the same
            // int objects, and the counter rises to its greatest variable.
            PyObject* out = checked(PyList_New(size));
            for (Py_ssize_t i = 0; i < size; ++i) {
                Py_INCREF(elements[i]);
                PyList_SET_ITEM(out, i, elements[i]);
            }
            py::list literals = py::reinterpret_steal<py::list>(out);
            // Reached by an iterable that is true but yields nothing, such as an exhausted
            // generator, which clause_items lets through.
            if (size == 0) raise_cnf("Clause without literals.");
            validate_native(vm, literals);
            return literals;
        }
    }
    py::list literals = convert_items(self, items, true);
    // Validation follows the conversion because it needs integers. It rejects a 0 and raises the
    // counter for the literals that came in as integers.
    extend_vars_literals(self, literals);
    return literals;
}

// ------------------------------------------------------------ model checks

py::object verify_clause(py::handle clause, py::handle model) {
    // Answers True as soon as one literal is in the model, None when neither a literal nor a
    // negation of one is there, and False otherwise. For the clause [1, -2], the model {-2} gives
    // True, {-1, 2} gives False and {3} gives None.
    bool undefined_clause = true;
    for (py::handle lit : clause) {
        int in = PySequence_Contains(model.ptr(), lit.ptr());
        if (in < 0) throw py::error_already_set();
        if (in) return py::bool_(true);
        if (undefined_clause) {
            py::object negated = steal(PyNumber_Negative(lit.ptr()));
            int neg_in = PySequence_Contains(model.ptr(), negated.ptr());
            if (neg_in < 0) throw py::error_already_set();
            if (neg_in) undefined_clause = false;
        }
    }
    if (undefined_clause) return py::none();
    return py::bool_(false);
}

namespace {

// 0 false, 1 true, 2 undecided; -1: an item the native set cannot answer for.
int verify_clause_native(PyObject* clause, const std::unordered_set<long long>& model) {
    if (!PyList_CheckExact(clause) && !PyTuple_CheckExact(clause)) return -1;
    PyObject** items = PySequence_Fast_ITEMS(clause);
    Py_ssize_t size = PySequence_Fast_GET_SIZE(clause);
    bool undefined_clause = true;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* lit = items[i];
        if (!is_plain_int(lit)) return -1;
        long long v;
        if (!small_value(lit, v)) continue;  // no model literal is that large
        if (model.count(v)) return 1;
        // Negating v cannot overflow, because small_value refuses LLONG_MIN. Once one negation is
        // found, the remaining literals are tested for membership only.
        if (undefined_clause && model.count(-v)) undefined_clause = false;
    }
    return undefined_clause ? 2 : 0;
}

}  // namespace

// Stops at the first false clause; otherwise one undecided clause makes the answer None. With the
// model [1], the clauses [[1], [2]] give None, and with [1, -2] they give False. No clauses at all
// give True.
py::object verify(py::handle clauses, py::handle model) {
    py::object items = as_sequence(model);
    Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** elements = PySequence_Fast_ITEMS(items.ptr());
    std::unordered_set<long long> native_model;
    bool native = true;
    native_model.reserve(static_cast<std::size_t>(size) * 2 + 1);
    for (Py_ssize_t i = 0; i < size && native; ++i) {
        long long v;
        // One item that is not a small plain int turns the native set off for the whole model, and
        // a Python set takes its place.
        native = is_plain_int(elements[i]) && small_value(elements[i], v);
        if (native) native_model.insert(v);
    }
    py::object python_model;
    if (!native) {
        native_model.clear();
        python_model = steal(PySet_New(items.ptr()));
    }
    bool undefined_model = false;
    for (py::handle clause : clauses) {
        int answer = -1;
        if (native) answer = verify_clause_native(clause.ptr(), native_model);
        if (answer < 0) {
            // A native model can still meet a clause it cannot answer for. The Python set is then
            // built once and kept for later clauses of that kind.
            if (!python_model) python_model = steal(PySet_New(items.ptr()));
            py::object result = verify_clause(clause, python_model);
            answer = result.is_none() ? 2 : (result.ptr() == Py_True ? 1 : 0);
        }
        if (answer == 0) return py::bool_(false);
        if (answer == 2) undefined_model = true;
    }
    if (undefined_model) return py::none();
    return py::bool_(true);
}

// ----------------------------------------------------------------- shuffling

static std::string format_number(py::handle value) { return text_of(value); }

// Checks the arguments before gen_shuffle_vars changes anything. A mapping that is not a list or
// tuple passes, since the caller then draws a random one. For n = 3, [2, 1, 3] passes, while [1,
// 1, 3] and [1, 2, 4] are refused.
void check_vars_mapping(py::handle n, py::handle mapping, py::handle polarity) {
    bool mapping_list = is_list_or_tuple(mapping);
    bool polarity_list = is_list_or_tuple(polarity);
    auto length_differs = [&](py::handle seq) { return !equal(py::int_(PyObject_Length(seq.ptr())), n); };
    if ((mapping_list && length_differs(mapping)) || (polarity_list && length_differs(polarity)))
        raise_with(PyExc_ValueError,
                   "Expected list mapping variables and polarities to have length " + format_number(n));
    py::object one = py::int_(1);
    if (mapping_list) {
        py::object seq = private_items(mapping);
        Py_ssize_t size = PySequence_Fast_GET_SIZE(seq.ptr());
        for (Py_ssize_t i = 0; i < size; ++i) {
            // Values below 1 are looked for in a pass of their own, so a negative entry gets the
            // message about polarities before the permutation test can report it.
            int below = PyObject_RichCompareBool(PySequence_Fast_GET_ITEM(seq.ptr(), i), one.ptr(), Py_LT);
            if (below < 0) throw py::error_already_set();
            if (below)
                raise_with(PyExc_ValueError,
                           "Expected polarities to be described by the polarity parameter. Variables in the vars "
                           "list should all be positive");
        }
        // Every variable must get a number of its own.
        std::vector<bool> seen(static_cast<std::size_t>(size), false);
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* entry = PySequence_Fast_GET_ITEM(seq.ptr(), i);
            py::object value = integer_value(entry);
            bool fine = static_cast<bool>(value);
            if (fine) {
                int overflow = 0;
                long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
                if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
                // As many entries as there are numbers, each within 1..size and none repeated, is
                // enough to prove a permutation. Entries that are not integers arrive as a null
                // value and fail earlier.
                fine = !overflow && v >= 1 && v <= size && !seen[static_cast<std::size_t>(v - 1)];
                if (fine) seen[static_cast<std::size_t>(v - 1)] = true;
            }
            if (!fine)
                raise_with(PyExc_ValueError,
                           "Expected the vars mapping to be a permutation of 1.." + format_number(n));
        }
    }
    // True asks for random signs and a false value for none, so neither has entries to check.
    // Other values are read by index from 0 to n - 1, and each sign must equal -1 or 1.
    if (truthy(polarity) && polarity.ptr() != Py_True) {
        py::object minus_one = py::int_(-1);
        for (py::object i = py::int_(0); greater(n, i); i = steal(PyNumber_Add(i.ptr(), one.ptr()))) {
            py::object sign = steal(PyObject_GetItem(polarity.ptr(), i.ptr()));
            if (!equal(sign, minus_one) && !equal(sign, one))
                raise_with(PyExc_ValueError, "Expected polarities to be -1 or 1, found " + text_of(sign));
        }
    }
}

// Positions count from 0 here, unlike the variables mapping, which counts from 1: for m = 3, [2,
// 0, 1] passes. A mapping that is not a list or tuple is ignored, as shuffle_clauses then shuffles
// at random.
void check_clauses_mapping(Py_ssize_t m, py::handle mapping) {
    if (!is_list_or_tuple(mapping)) return;
    py::object seq = private_items(mapping);
    Py_ssize_t size = PySequence_Fast_GET_SIZE(seq.ptr());
    if (size != m) raise_with(PyExc_ValueError, "Expected list mapping clauses to index of size " + std::to_string(m));
    py::object count = py::int_(m), zero = py::int_(0);
    std::vector<Py_ssize_t> targets(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* t = PySequence_Fast_GET_ITEM(seq.ptr(), i);
        // The range test comes before the type test, so for m = 3 the value 7.5 is reported as out
        // of range and 1.5 as a wrong type.
        int ge = PyObject_RichCompareBool(t, count.ptr(), Py_GE);
        if (ge < 0) throw py::error_already_set();
        int lt = ge ? 0 : PyObject_RichCompareBool(t, zero.ptr(), Py_LT);
        if (lt < 0) throw py::error_already_set();
        if (ge || lt) raise_with(PyExc_ValueError, "Unexpected shuffle index clause: " + text_of(t));
        if (!PyIndex_Check(t))
            raise_with(PyExc_TypeError,
                       std::string("list indices must be integers or slices, not ") + Py_TYPE(t)->tp_name);
        targets[static_cast<std::size_t>(i)] = PyNumber_AsSsize_t(t, PyExc_IndexError);
        if (targets[static_cast<std::size_t>(i)] == -1 && PyErr_Occurred()) throw py::error_already_set();
    }
    // Duplicates are looked for after the whole mapping has been read, so a range or type error
    // further along is reported first.
    std::vector<bool> seen(static_cast<std::size_t>(size), false);
    for (Py_ssize_t target : targets) {
        if (seen[static_cast<std::size_t>(target)])
            raise_with(PyExc_ValueError,
                       "Expected the clauses mapping to be a permutation of 0.." + std::to_string(m - 1));
        seen[static_cast<std::size_t>(target)] = true;
    }
}

// Returns a sequence whose entry i is the new number of variable i + 1, negative when its polarity
// flips. The mapping [2, 3, 1] with polarity [1, -1, 1] gives [2, -3, 1]. A mapping passed in is
// used directly, without a copy, so the signs are written into that same object.
py::object gen_shuffle_vars(py::handle n, py::handle mapping, py::handle polarity, py::handle rnd) {
    check_vars_mapping(n, mapping, polarity);
    py::object shuffle;
    if (is_list_or_tuple(mapping)) {
        shuffle = borrow(mapping.ptr());
    } else {
        py::object builtins_range = py::module_::import("builtins").attr("range");
        // Starts from 1..n in order; range excludes its end, hence n + 1.
        shuffle = steal(PySequence_List(builtins_range(1, steal(PyNumber_Add(n.ptr(), py::int_(1).ptr()))).ptr()));
        rnd.attr(names().shuffle)(shuffle);
    }
    if (!truthy(polarity)) return shuffle;
    Py_ssize_t count = PyObject_Length(shuffle.ptr());
    if (count < 0) throw py::error_already_set();
    // One sign is drawn per variable, after the shuffle. A seeded generator gives the same result
    // only while this order and number of draws stay the same.
    if (polarity.ptr() == Py_True) {
        py::object choice = rnd.attr(names().choice);
        py::list signs;
        signs.append(py::int_(-1));
        signs.append(py::int_(1));
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::object sign = choice(signs);
            py::object entry = steal(PySequence_GetItem(shuffle.ptr(), i));
            py::object product = steal(PyNumber_Multiply(entry.ptr(), sign.ptr()));
            if (PySequence_SetItem(shuffle.ptr(), i, product.ptr())) throw py::error_already_set();
        }
    } else {
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::object sign = steal(PySequence_GetItem(polarity.ptr(), i));
            py::object entry = steal(PySequence_GetItem(shuffle.ptr(), i));
            py::object product = steal(PyNumber_Multiply(entry.ptr(), sign.ptr()));
            if (PySequence_SetItem(shuffle.ptr(), i, product.ptr())) throw py::error_already_set();
        }
    }
    return shuffle;
}

// Renames the literals in place: a literal takes entry |lit| - 1 of the mapping, negated if the
// literal is negative. With [2, -3, 1], the clause [-2, 3] becomes [3, 1], because -2 picks -3 and
// flips it, and 3 picks 1.
void shuffle_vars(py::handle clause, py::handle mapping, py::handle literals, py::handle shuffle_fn) {
    if (PyList_CheckExact(clause.ptr()) && PyList_CheckExact(mapping.ptr())) {
        PyObject* c = clause.ptr();
        PyObject* m = mapping.ptr();
        // The length is read again in each round, as the branch for unusual literals can run
        // interpreter code that changes the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c); ++i) {
            PyObject* lit = PyList_GET_ITEM(c, i);
            long long v;
            if (!(is_plain_int(lit) && small_value(lit, v))) {
                py::object held = borrow(lit);  // kept alive across interpreter code
                // An unusual literal: the general rule for this position.
                py::object magnitude = steal(PyNumber_Absolute(lit));
                py::object index = steal(PyNumber_Subtract(magnitude.ptr(), py::int_(1).ptr()));
                py::object renamed = steal(PyObject_GetItem(m, index.ptr()));
                int negative = PyObject_RichCompareBool(lit, py::int_(0).ptr(), Py_LT);
                if (negative < 0) throw py::error_already_set();
                if (negative) renamed = steal(PyNumber_Negative(renamed.ptr()));
                if (PyList_SetItem(c, i, renamed.release().ptr())) throw py::error_already_set();
                continue;
            }
            long long index = (v < 0 ? -v : v) - 1;
            Py_ssize_t size = PyList_GET_SIZE(m);
            if (index < 0) index += size;  // as list indexing does for -1
            if (index < 0 || index >= size) raise_with(PyExc_IndexError, "list index out of range");
            PyObject* renamed = PyList_GET_ITEM(m, index);
            // PyList_SetItem takes over a reference, and the mapping keeps its own, so one is
            // added here. For a negative literal it is given up again once the negated object
            // exists.
            Py_INCREF(renamed);
            if (v < 0) {
                PyObject* negated = PyNumber_Negative(renamed);
                Py_DECREF(renamed);
                renamed = checked(negated);
            }
            if (PyList_SetItem(c, i, renamed)) throw py::error_already_set();
        }
    } else {
        // Other types, such as a tuple as mapping or a list subclass, go through the sequence
        // protocol under the same rule, so their own item methods are used.
        Py_ssize_t size = PyObject_Length(clause.ptr());
        if (size < 0) throw py::error_already_set();
        py::object one = py::int_(1), zero = py::int_(0);
        for (Py_ssize_t i = 0; i < size; ++i) {
            py::object lit = steal(PySequence_GetItem(clause.ptr(), i));
            py::object magnitude = steal(PyNumber_Absolute(lit.ptr()));
            py::object index = steal(PyNumber_Subtract(magnitude.ptr(), one.ptr()));
            py::object renamed = steal(PyObject_GetItem(mapping.ptr(), index.ptr()));
            int negative = PyObject_RichCompareBool(lit.ptr(), zero.ptr(), Py_LT);
            if (negative < 0) throw py::error_already_set();
            if (negative) renamed = steal(PyNumber_Negative(renamed.ptr()));
            if (PySequence_SetItem(clause.ptr(), i, renamed.ptr())) throw py::error_already_set();
        }
    }
    // The order of literals is shuffled after the renaming, and only on request.
    if (truthy(literals)) shuffle_fn(clause);
}

// With a list or tuple as mapping, the result is a new list whose entry i is clauses[mapping[i]]:
// [a, b, c] with [2, 0, 1] gives [c, a, b]. The clause objects themselves are shared with the
// input.
py::object shuffle_clauses(py::handle clauses, py::handle mapping, py::handle rnd) {
    if (is_list_or_tuple(mapping)) {
        Py_ssize_t m = PyObject_Length(clauses.ptr());
        if (m < 0) throw py::error_already_set();
        check_clauses_mapping(m, mapping);
        py::object seq = private_items(mapping);
        py::list reordered(m);
        for (Py_ssize_t i = 0; i < m; ++i) {
            py::object item = steal(PyObject_GetItem(clauses.ptr(), PySequence_Fast_GET_ITEM(seq.ptr(), i)));
            PyList_SET_ITEM(reordered.ptr(), i, item.release().ptr());
        }
        return reordered;
    }
    // Without a mapping the given sequence is shuffled in place and returned itself, so the
    // caller's order changes.
    rnd.attr(names().shuffle)(clauses);
    return borrow(clauses.ptr());
}

// -------------------------------------------------------------------- output

void append_integer(std::string& out, PyObject* integer) {
    long long v;
    if (small_value(integer, v)) {
        char digits[LineBuffer::kMaxDigits];
        out.append(digits, LineBuffer::write_decimal(digits, v));
        return;
    }
    // Beyond 64 bits: from the hexadecimal text, which the interpreter writes
    // at any length (its digit limit holds for decimal text only). An int
    // subclass is read by its value, without a call of its own methods.
    py::object hex = steal(PyNumber_ToBase(integer, 16));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(hex.ptr(), &size);
    if (!data) throw py::error_already_set();
    std::string_view digits(data, static_cast<std::size_t>(size));
    // The hexadecimal text of a negative number starts with "-0x", so the sign goes out first and
    // the prefix is cut afterwards: "-0xff" leaves "ff" and ends as "-255". digits points into
    // hex, which has to stay alive until the end.
    if (digits.front() == '-') {
        out.push_back('-');
        digits.remove_prefix(1);
    }
    digits.remove_prefix(2);  // "0x"
    LineBuffer::append_hex_as_decimal(out, digits);
}

// An ASCII text as an interpreter string, without a decoding pass.
static py::str ascii_text(std::string_view text) {
    // The limit 127 selects the compact one-byte layout, which makes the plain memory copy valid.
    // The caller must pass ASCII only.
    PyObject* result = checked(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
    std::memcpy(PyUnicode_1BYTE_DATA(result), text.data(), text.size());
    return py::reinterpret_steal<py::str>(result);
}

// Turns an exact int into its decimal text by append_integer, which is not bound by the
// interpreter's digit limit. Other values come back unchanged.
py::object printable_number(py::handle value) {
    if (!PyLong_CheckExact(value.ptr())) return borrow(value.ptr());
    std::string text;
    append_integer(text, value.ptr());
    return ascii_text(text);
}

TextSink::TextSink(py::handle stream) {
    if (stream.is_none()) {
        // None stands for the current sys.stdout, looked up now. If that is missing or None as
        // well, target_ stays null and write_text drops the output.
        PyObject* out = PySys_GetObject("stdout");  // borrowed
        if (out && out != Py_None) target_ = borrow(out);
    } else {
        target_ = borrow(stream.ptr());
    }
}

void TextSink::write_text(py::handle text) {
    if (target_) target_.attr(names().write)(text);
}

void TextSink::flush() {
    if (buffer_.empty()) return;
    // The buffer only ever holds ASCII (digits, blanks, line feeds and ASCII
    // text forms), so it is copied as is, without a decoding pass.
    py::str chunk = ascii_text(buffer_.view());
    // The buffer is emptied before the stream is called, so if the write raises, a later flush
    // does not send the same text twice.
    buffer_.clear();
    write_text(chunk);
}

void TextSink::flush_after_failure() noexcept {
    // The failure being handled travels with its C++ exception; an
    // interpreter error still pending is put aside meanwhile. When the stream
    // fails now as well, the first failure is the one reported.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    try {
        flush();
    } catch (...) {
    }
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
}

// Appends str(value). ASCII text joins the buffer; other text is written directly after a flush,
// which keeps the output in order.
void TextSink::append_text(py::handle value) {
    py::object text = steal(PyObject_Str(value.ptr()));
    if (PyUnicode_IS_ASCII(text.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (!data) throw py::error_already_set();
        buffer_.append(std::string_view(data, static_cast<std::size_t>(size)));
        return;
    }
    // Keep the buffer ASCII: other text goes to the stream as it is.
    flush();
    write_text(text);
}

void TextSink::append_number(PyObject* value) {
    if (PyLong_CheckExact(value)) {
        long long v;
        // Tries the cheapest reader first, then the 64-bit conversion; larger ints go through
        // append_integer. Anything that is not an exact int is written by its own text form.
        if (read_small_exact(value, v) || small_value(value, v)) {
            buffer_.append_decimal(v);
            return;
        }
        std::string digits;
        append_integer(digits, value);
        buffer_.append(digits);
        return;
    }
    append_text(value);
}

// Writes the items of an exact list or tuple at `at` when every one of them
// is a small exact int: no interpreter call, no object made. Returns the end,
// or null when the clause needs the general road. The caller has claimed
// room for `size * (LineBuffer::kMaxDigits + 1)` characters.
[[gnu::always_inline]] static inline char* write_small_items(char* at, PyObject* clause) {
    Py_ssize_t size = PySequence_Fast_GET_SIZE(clause);
    PyObject** items = PySequence_Fast_ITEMS(clause);
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = items[i];
        long long v;
        // Returning null may leave characters behind at the start position. They do no harm as
        // long as the caller neither commits nor keeps them.
        if (!PyLong_CheckExact(item) || !read_small_exact(item, v)) return nullptr;
        if (i) *at++ = ' ';
        at = LineBuffer::write_decimal(at, v);
    }
    return at;
}

static inline bool is_exact_list_or_tuple(PyObject* clause) {
    return PyList_CheckExact(clause) || PyTuple_CheckExact(clause);
}

static inline std::size_t room_for_items(PyObject* clause) {
    // Each literal gets room for the widest number plus one separating blank.
    return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(clause)) * (LineBuffer::kMaxDigits + 1);
}

// The whole line in one claim when it follows another line and the clause
// holds small exact ints only; nothing counts until it is committed.
bool TextSink::direct_line(std::string_view head, PyObject* clause) {
    // A line here starts with the line feed that ends the previous one, so the first line of the
    // output has to take the general road, where begin_line decides.
    if (!is_exact_list_or_tuple(clause) || !buffer_.printed_before()) return false;
    // Besides the head and the items, this counts one blank after the head and three characters
    // for the line feed and the closing " 0".
    char* at = buffer_.claim(head.size() + 1 + room_for_items(clause) + 3);
    *at++ = '\n';
    if (!head.empty()) {
        std::memcpy(at, head.data(), head.size());
        at += head.size();
        *at++ = ' ';
    }
    char* end = write_small_items(at, clause);
    // Leaving without a commit drops what was written into the claimed room, so clause_line can
    // start the line afresh.
    if (!end) return false;
    std::memcpy(end, " 0", 2);
    buffer_.commit(end + 2);
    line_done();
    return true;
}

// Writes one clause with its closing 0: [1, -2] gives "1 -2 0", with head and a blank in front
// when head is not empty. In the general case the literals are turned into text before the line is
// begun, so an error in a text form leaves no partial line.
void TextSink::clause_line(std::string_view head, PyObject* clause) {
    if (direct_line(head, clause)) return;
    // The clause is held: making its text runs interpreter code.
    py::object held = borrow(clause);
    prepare_literals(held);
    begin_line();
    if (!head.empty()) {
        buffer_.append(head);
        buffer_.append(' ');
    }
    append_literals();
    buffer_.append(" 0");
    line_done();
}

void TextSink::clause_line_after(PyObject* head, PyObject* clause) {
    py::object held_head = borrow(head), held = borrow(clause);
    // The literals' text is made before the head's text form runs, as the
    // line writer joins them before it prints: interpreter code run by the
    // head's text form cannot change what the line holds.
    char* end = nullptr;
    if (is_exact_list_or_tuple(clause)) {
        std::string& run = literals_.run;
        // run serves as scratch space: it is sized for the widest case, filled, and then cut to
        // the length used. If the quick writer gives up, prepare_literals clears it and starts
        // again.
        run.resize(room_for_items(clause));
        end = write_small_items(run.data(), clause);
        if (end) {
            run.resize(static_cast<std::size_t>(end - run.data()));
            // A null text tells append_literals to take the characters from run.
            literals_.text = py::object();
        }
    }
    if (!end) prepare_literals(held);
    begin_line();
    append_text(head);
    buffer_.append(' ');
    append_literals();
    buffer_.append(" 0");
    line_done();
}

// Puts the text of the literals of `clause`, joined by single blanks, into
// `run` and returns a null object while every piece is ASCII; once a
// literal's text form is not, returns the whole text as a string instead.
static py::object join_literals_into(std::string& run, py::handle clause) {
    run.clear();
    py::object pieces;  // made once a piece is not ASCII
    auto add = [&](PyObject* lit, bool first) {
        if (!first) run.push_back(' ');
        // Integers, including int subclasses, are written by value, so their own text form is not
        // called.
        if (PyLong_Check(lit)) {
            append_integer(run, lit);
            return;
        }
        py::object text = steal(PyObject_Str(lit));
        if (PyUnicode_IS_ASCII(text.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
            if (!data) throw py::error_already_set();
            run.append(data, static_cast<std::size_t>(size));
            return;
        }
        if (!pieces) pieces = steal(PyList_New(0));
        // The ASCII run so far and the new piece are set aside, and the run starts empty. The
        // literals 1, é, 2 give the pieces "1 " and "é", then the run " 2", which join to "1 é 2".
        if (PyList_Append(pieces.ptr(), ascii_text(run).ptr()) || PyList_Append(pieces.ptr(), text.ptr()))
            throw py::error_already_set();
        run.clear();
    };
    if (is_exact_list_or_tuple(clause.ptr())) {
        // The size is read again each time: a literal's text form may run
        // interpreter code that changes the clause.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(clause.ptr()); ++i) {
            // The literal is held by a reference of its own, because its text form may remove it
            // from the clause while it is still in use.
            py::object lit = borrow(PySequence_Fast_GET_ITEM(clause.ptr(), i));
            add(lit.ptr(), i == 0);
        }
    } else {
        bool first = true;
        for (py::handle lit : clause) {
            add(lit.ptr(), first);
            first = false;
        }
    }
    if (!pieces) return py::object();
    // The characters after the last non-ASCII piece are still in run and have to be added before
    // the join.
    if (PyList_Append(pieces.ptr(), ascii_text(run).ptr())) throw py::error_already_set();
    return steal(PyUnicode_Join(py::str("").ptr(), pieces.ptr()));
}

py::str join_literals(py::handle clause) {
    // The characters sit in run when everything was ASCII; otherwise the joined string is ready
    // and its reference is handed on.
    std::string run;
    py::object text = join_literals_into(run, clause);
    if (text) return py::reinterpret_steal<py::str>(text.release().ptr());
    return ascii_text(run);
}

void TextSink::append_literals() {
    if (literals_.text) {
        append_text(literals_.text);
        // The text is dropped after use, so it is released and cannot end up in a later line.
        literals_.text = py::object();
    } else {
        buffer_.append(literals_.run);
    }
}

// Leaves the result in one of two places: run with a null text for pure ASCII, or text otherwise.
// append_literals must follow before the next clause is prepared, because both are overwritten.
void TextSink::prepare_literals(py::handle clause) { literals_.text = join_literals_into(literals_.run, clause); }

}  // namespace quarvex::formulas
