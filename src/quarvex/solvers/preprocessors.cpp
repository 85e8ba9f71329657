// quarvex.solvers.preprocessors: simplifying a CNF formula by unit propagation
// under assumptions, and `PreProcessor`, a pipeline of such steps.
//
// Propagation itself happens in a fresh `Glucose41` solver; this module loads
// the clauses into it, asks which literals propagation makes true, and
// rewrites every clause with that set. `Glucose41`, `CNF` and
// `_propagate_clause` are read from the module's namespace at each call, so a
// script may replace them. The clause rewriting runs natively while
// `_propagate_clause` is this module's own function; the reduced clauses go
// into the result in one `add_clauses` call while the result is a plain `CNF`
// with its own clause intake.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "native/arguments.h"
#include "native/classbuilder.h"
#include "native/imports.h"
#include "native/module_init.h"

namespace py = pybind11;
using quarvex::native::bind_arguments;
using quarvex::native::ClassBuilder;

namespace {

// Owned references for the life of the process.
PyObject* module_dict = nullptr;
PyObject* own_propagate_clause = nullptr;  // the function object this module made
PyObject* cnf_class = nullptr;             // CNF as imported, and its clause intake
PyObject* cnf_add_clause = nullptr;
PyObject* cnf_add_clauses = nullptr;

struct Names {
    PyObject* add_clauses = PyUnicode_InternFromString("add_clauses");
    PyObject* add_clause = PyUnicode_InternFromString("add_clause");
    PyObject* propagate = PyUnicode_InternFromString("propagate");
    PyObject* clauses = PyUnicode_InternFromString("clauses");
    PyObject* formula = PyUnicode_InternFromString("formula");
    PyObject* steps = PyUnicode_InternFromString("steps");
    PyObject* call_step = PyUnicode_InternFromString("call_step");
    PyObject* add_call = PyUnicode_InternFromString("add_call");
};
Names* names = nullptr;

// A module-level name, read now (NameError when a script deleted it).
PyObject* global(const char* name) {
    PyObject* found = PyDict_GetItemString(module_dict, name);
    if (!found) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        return nullptr;
    }
    Py_INCREF(found);
    return found;
}

// ------------------------------------------------------- propagated literals

// What the solver reported, for the reduction of one clause: the host set, and
// beside it (once `build` ran) a table by variable that answers for exact int literals when every
// reported literal is an exact non-zero int of machine size.
struct Propagated {
    PyObject* set = nullptr;  // borrowed from the caller
    bool table_usable = false;
    std::vector<int8_t> sign_by_variable;  // +1: v reported, -1: -v reported, 2: both, 0: neither

    bool build(PyObject* reported_set) {
        set = reported_set;
        table_usable = true;
        Py_ssize_t position = 0;
        PyObject* key;
        Py_hash_t hash;
        std::vector<long> values;
        values.reserve(static_cast<size_t>(PySet_GET_SIZE(reported_set)));
        long greatest = 0;
        while (_PySet_NextEntry(reported_set, &position, &key, &hash)) {
            if (!PyLong_CheckExact(key)) {
                table_usable = false;
                return true;
            }
            int overflow = 0;
            long value = PyLong_AsLongAndOverflow(key, &overflow);
            if (overflow || value == 0 || value == LONG_MIN || value > INT_MAX || value < -INT_MAX) {
                table_usable = false;
                return true;
            }
            values.push_back(value);
            long variable = value < 0 ? -value : value;
            if (variable > greatest) greatest = variable;
        }
        sign_by_variable.assign(static_cast<size_t>(greatest) + 1, 0);
        for (long value : values) {
            int8_t& slot = sign_by_variable[static_cast<size_t>(value < 0 ? -value : value)];
            int8_t sign = value < 0 ? -1 : 1;
            slot = slot == 0 ? sign : (slot == sign ? sign : 2);
        }
        return true;
    }

    // `value in set`: natively for an exact set, else through its own `in`.
    int contains(PyObject* value) const {
        return PyAnySet_CheckExact(set) ? PySet_Contains(set, value) : PySequence_Contains(set, value);
    }

    // 1 when `literal` is reported, -1 when its negation is, 0 otherwise; 2
    // on an error. Literal first, as the membership tests are made.
    int state(PyObject* literal) const {
        if (table_usable && PyLong_CheckExact(literal)) {
            int overflow = 0;
            long value = PyLong_AsLongAndOverflow(literal, &overflow);
            if (overflow) return 0;  // far outside every reported value
            if (value == 0) return 0;
            unsigned long variable = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
            if (variable >= sign_by_variable.size()) return 0;
            int8_t slot = sign_by_variable[variable];
            if (slot == 0) return 0;
            if (slot == 2) return 1;
            return (slot > 0) == (value > 0) ? 1 : -1;
        }
        int found = contains(literal);
        if (found < 0) return 2;
        if (found) return 1;
        PyObject* negation = PyNumber_Negative(literal);
        if (!negation) return 2;
        found = contains(negation);
        Py_DECREF(negation);
        if (found < 0) return 2;
        return found ? -1 : 0;
    }
};

// Whether a clause would come out of the reduction unchanged: an exact list
// of exact ints none of which, nor their negation, is reported. Such a clause
// may be handed to an intake that copies it, instead of a copy of our own.
// 1 unchanged, 0 not (or not sure), -1 error.
int untouched(PyObject* clause, const Propagated& propagated) {
    if (!propagated.table_usable || !PyList_CheckExact(clause)) return 0;
    Py_ssize_t size = PyList_GET_SIZE(clause);
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* literal = PyList_GET_ITEM(clause, i);
        if (!PyLong_CheckExact(literal) || propagated.state(literal) != 0) return 0;
    }
    return 1;
}

// The reduced clause: None (new reference) when a literal is reported, else a
// new list of the literals whose negation is not reported. Null on an error.
PyObject* reduce_clause(PyObject* clause, const Propagated& propagated) {
    PyObject* reduced = PyList_New(0);
    if (!reduced) return nullptr;
    auto one = [&](PyObject* literal) -> int {  // 0 go on, 1 satisfied, -1 error
        int state = propagated.state(literal);
        if (state == 2) return -1;
        if (state == 1) return 1;
        if (state == -1) return 0;
        return PyList_Append(reduced, literal) < 0 ? -1 : 0;
    };
    int outcome = 0;
    if (PyList_CheckExact(clause) || PyTuple_CheckExact(clause)) {
        // Indexed each time: a literal's own methods may change a list.
        for (Py_ssize_t i = 0; outcome == 0 && i < PySequence_Fast_GET_SIZE(clause); ++i) {
            PyObject* literal = PySequence_Fast_GET_ITEM(clause, i);
            Py_INCREF(literal);
            outcome = one(literal);
            Py_DECREF(literal);
        }
    } else {
        PyObject* iterator = PyObject_GetIter(clause);
        if (!iterator) outcome = -1;
        while (outcome == 0) {
            PyObject* literal = PyIter_Next(iterator);
            if (!literal) {
                if (PyErr_Occurred()) outcome = -1;
                break;
            }
            outcome = one(literal);
            Py_DECREF(literal);
        }
        Py_XDECREF(iterator);
    }
    if (outcome == 0) return reduced;
    Py_DECREF(reduced);
    if (outcome < 0) return nullptr;
    Py_RETURN_NONE;
}

// _propagate_clause(clause, propagated)
PyObject* propagate_clause(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"clause", "propagated"};
    PyObject* bound[2];
    if (!bind_arguments("_propagate_clause", parameter_names, 2, args, nargs, kwnames, bound)) return nullptr;
    Propagated propagated;
    propagated.set = bound[1];
    return reduce_clause(bound[0], propagated);
}

PyObject* call_method(PyObject* object, PyObject* name, PyObject* argument) {
    PyObject* stack[2] = {object, argument};
    return PyObject_VectorcallMethod(name, stack, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

bool resolves_to(PyObject* type, PyObject* name, PyObject* original) {
    return original && _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type), name) == original;
}

// Where the reduced clauses go: straight into the result's own `add_clause`,
// or gathered and handed over with one `add_clauses` call when the result is a
// plain CNF whose intake is the original one (the same clauses, in the same
// order, through the same checks).
class ResultSink {
public:
    explicit ResultSink(PyObject* result) : result_(result) {
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(result));
        gathered_ = type == cnf_class && resolves_to(type, names->add_clause, cnf_add_clause) &&
                    resolves_to(type, names->add_clauses, cnf_add_clauses);
        if (gathered_) pending_ = PyList_New(0);
    }
    ~ResultSink() { Py_XDECREF(pending_); }
    bool ready() const { return !gathered_ || pending_; }

    // Whether the clauses handed over are copied by the result's own intake.
    bool copies() const { return gathered_; }

    bool add(PyObject* clause) {
        if (gathered_) return PyList_Append(pending_, clause) == 0;
        PyObject* answer = call_method(result_, names->add_clause, clause);
        Py_XDECREF(answer);
        return answer != nullptr;
    }

    bool flush() {
        if (!gathered_ || PyList_GET_SIZE(pending_) == 0) return true;
        PyObject* answer = call_method(result_, names->add_clauses, pending_);
        Py_XDECREF(answer);
        Py_SETREF(pending_, PyList_New(0));
        return answer != nullptr && pending_ != nullptr;
    }

private:
    PyObject* result_;
    bool gathered_ = false;
    PyObject* pending_ = nullptr;
};

// propagate(formula, assumptions)
PyObject* propagate_formula(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"formula", "assumptions"};
    PyObject* bound[2];
    if (!bind_arguments("propagate", parameter_names, 2, args, nargs, kwnames, bound)) return nullptr;
    PyObject* formula = bound[0];
    PyObject* assumptions = bound[1];

    py::object solver_class = py::reinterpret_steal<py::object>(global("Glucose41"));
    if (!solver_class) return nullptr;
    py::object solver = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(solver_class.ptr()));
    if (!solver) return nullptr;

    {
        py::object load = py::reinterpret_steal<py::object>(PyObject_GetAttr(solver.ptr(), names->add_clauses));
        if (!load) return nullptr;
        py::object clauses = py::reinterpret_steal<py::object>(PyObject_GetAttr(formula, names->clauses));
        if (!clauses) return nullptr;
        PyObject* loaded = PyObject_CallOneArg(load.ptr(), clauses.ptr());
        if (!loaded) return nullptr;
        Py_DECREF(loaded);
    }
    py::object answer = py::reinterpret_steal<py::object>(call_method(solver.ptr(), names->propagate, assumptions));
    if (!answer) return nullptr;
    solver = py::object();  // the solver is done with: its memory goes back now
    PyObject* pair[2];
    if (!quarvex::native::unpack_exactly(answer.ptr(), 2, pair)) return nullptr;
    py::object sat = py::reinterpret_steal<py::object>(pair[0]);
    py::object reported = py::reinterpret_steal<py::object>(pair[1]);
    int no_conflict = PyObject_IsTrue(sat.ptr());
    if (no_conflict < 0) return nullptr;
    if (!no_conflict) Py_RETURN_FALSE;

    py::object reported_set = py::reinterpret_steal<py::object>(PySet_New(reported.ptr()));
    if (!reported_set) return nullptr;
    reported = py::object();

    py::object result_class = py::reinterpret_steal<py::object>(global("CNF"));
    if (!result_class) return nullptr;
    py::object result = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(result_class.ptr()));
    if (!result) return nullptr;
    ResultSink sink(result.ptr());
    if (!sink.ready()) return nullptr;

    py::object clauses = py::reinterpret_steal<py::object>(PyObject_GetAttr(formula, names->clauses));
    if (!clauses) return nullptr;
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(clauses.ptr()));
    if (!iterator) return nullptr;

    Propagated propagated;
    bool table_built = false;
    bool all_sat = true;
    for (;;) {
        py::object clause = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
        if (!clause) {
            if (PyErr_Occurred()) return nullptr;
            break;
        }
        py::object reducer = py::reinterpret_steal<py::object>(global("_propagate_clause"));
        if (!reducer) return nullptr;
        py::object reduced;
        if (reducer.ptr() == own_propagate_clause) {
            if (!table_built) {
                if (!propagated.build(reported_set.ptr())) return nullptr;
                table_built = true;
            }
            if (sink.copies() && untouched(clause.ptr(), propagated) == 1) {
                if (PyList_GET_SIZE(clause.ptr()) == 0) {
                    if (!sink.flush()) return nullptr;
                    PyErr_SetNone(PyExc_AssertionError);
                    return nullptr;
                }
                if (!sink.add(clause.ptr())) return nullptr;
                all_sat = false;
                continue;
            }
            reduced = py::reinterpret_steal<py::object>(reduce_clause(clause.ptr(), propagated));
        } else {
            PyObject* call_args[2] = {clause.ptr(), reported_set.ptr()};
            reduced = py::reinterpret_steal<py::object>(PyObject_Vectorcall(reducer.ptr(), call_args, 2, nullptr));
        }
        if (!reduced) return nullptr;
        if (reduced.is_none()) continue;
        Py_ssize_t length = PyObject_Size(reduced.ptr());
        if (length < 0) return nullptr;
        if (length == 0) {
            // Clauses before this one go in first, so that their own errors
            // come out ahead of this one as they would one by one.
            if (!sink.flush()) return nullptr;
            PyErr_SetNone(PyExc_AssertionError);
            return nullptr;
        }
        if (!sink.add(reduced.ptr())) return nullptr;
        all_sat = false;
    }
    if (!sink.flush()) return nullptr;
    if (all_sat) Py_RETURN_TRUE;
    return result.release().ptr();
}

// ------------------------------------------------------------ PreProcessor

// The text the interpreter uses for a callable in its call errors.
PyObject* callable_description(PyObject* fn) { return _PyObject_FunctionStr(fn); }

// The positional arguments of fn(formula, *args): a new tuple.
PyObject* positional_arguments(PyObject* fn, PyObject* formula, PyObject* extra) {
    if (!Py_TYPE(extra)->tp_iter && !PySequence_Check(extra)) {
        PyObject* description = callable_description(fn);
        if (!description) return nullptr;
        PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s", description,
                     Py_TYPE(extra)->tp_name);
        Py_DECREF(description);
        return nullptr;
    }
    PyObject* items = PySequence_Tuple(extra);
    if (!items) return nullptr;
    Py_ssize_t count = PyTuple_GET_SIZE(items);
    PyObject* all = PyTuple_New(count + 1);
    if (!all) {
        Py_DECREF(items);
        return nullptr;
    }
    Py_INCREF(formula);
    PyTuple_SET_ITEM(all, 0, formula);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items, i);
        Py_INCREF(item);
        PyTuple_SET_ITEM(all, i + 1, item);
    }
    Py_DECREF(items);
    return all;
}

// The keyword arguments of fn(..., **mapping): a new dict, merged as the
// interpreter merges them (a dict directly, any other object through its
// keys() and item lookup, a repeated key refused).
PyObject* keyword_arguments(PyObject* fn, PyObject* mapping) {
    PyObject* merged = PyDict_New();
    if (!merged) return nullptr;
    bool ok = true;
    if (PyDict_Check(mapping) && Py_TYPE(mapping)->tp_iter == PyDict_Type.tp_iter) {
        ok = PyDict_Update(merged, mapping) == 0;
    } else {
        PyObject* keys = PyMapping_Keys(mapping);
        ok = keys != nullptr;
        for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(keys); ++i) {
            PyObject* key = PyList_GET_ITEM(keys, i);
            int present = PyDict_Contains(merged, key);
            if (present > 0) {
                PyObject* description = callable_description(fn);
                if (description) {
                    PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'", description,
                                 key);
                    Py_DECREF(description);
                }
                ok = false;
                break;
            }
            PyObject* value = present < 0 ? nullptr : PyObject_GetItem(mapping, key);
            ok = value && PyDict_SetItem(merged, key, value) == 0;
            Py_XDECREF(value);
        }
        Py_XDECREF(keys);
    }
    if (ok) return merged;
    Py_DECREF(merged);
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyObject* description = callable_description(fn);
        if (!description) return nullptr;
        PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s", description,
                     Py_TYPE(mapping)->tp_name);
        Py_DECREF(description);
    }
    return nullptr;
}

// call_step(step, formula)
PyObject* call_step(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"step", "formula"};
    PyObject* bound[2];
    if (!bind_arguments("PreProcessor.call_step", parameter_names, 2, args, nargs, kwnames, bound)) return nullptr;
    PyObject* parts[3];
    if (!quarvex::native::unpack_exactly(bound[0], 3, parts)) return nullptr;
    py::object fn = py::reinterpret_steal<py::object>(parts[0]);
    py::object extra = py::reinterpret_steal<py::object>(parts[1]);
    py::object mapping = py::reinterpret_steal<py::object>(parts[2]);
    py::object positional =
        py::reinterpret_steal<py::object>(positional_arguments(fn.ptr(), bound[1], extra.ptr()));
    if (!positional) return nullptr;
    py::object keywords = py::reinterpret_steal<py::object>(keyword_arguments(fn.ptr(), mapping.ptr()));
    if (!keywords) return nullptr;
    return PyObject_Call(fn.ptr(), positional.ptr(), PyDict_GET_SIZE(keywords.ptr()) ? keywords.ptr() : nullptr);
}

// __init__(self, formula)
PyObject* preprocessor_init(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"self", "formula"};
    PyObject* bound[2];
    if (!bind_arguments("PreProcessor.__init__", parameter_names, 2, args, nargs, kwnames, bound)) return nullptr;
    if (PyObject_SetAttr(bound[0], names->formula, bound[1]) < 0) return nullptr;
    PyObject* steps = PyList_New(0);
    if (!steps) return nullptr;
    int failed = PyObject_SetAttr(bound[0], names->steps, steps);
    Py_DECREF(steps);
    if (failed < 0) return nullptr;
    Py_RETURN_NONE;
}

// add_call(self, fn, args, kwargs)
PyObject* preprocessor_add_call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"self", "fn", "args", "kwargs"};
    PyObject* bound[4];
    if (!bind_arguments("PreProcessor.add_call", parameter_names, 4, args, nargs, kwnames, bound)) return nullptr;
    py::object steps = py::reinterpret_steal<py::object>(PyObject_GetAttr(bound[0], names->steps));
    if (!steps) return nullptr;
    py::object step = py::reinterpret_steal<py::object>(PyTuple_Pack(3, bound[1], bound[2], bound[3]));
    if (!step) return nullptr;
    if (PyList_CheckExact(steps.ptr())) {
        if (PyList_Append(steps.ptr(), step.ptr()) < 0) return nullptr;
    } else {
        PyObject* appended = PyObject_CallMethod(steps.ptr(), "append", "(O)", step.ptr());
        if (!appended) return nullptr;
        Py_DECREF(appended);
    }
    Py_RETURN_NONE;
}

// propagate(self, assumptions): queues the module's propagate.
PyObject* preprocessor_propagate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"self", "assumptions"};
    PyObject* bound[2];
    if (!bind_arguments("PreProcessor.propagate", parameter_names, 2, args, nargs, kwnames, bound)) return nullptr;
    py::object fn = py::reinterpret_steal<py::object>(global("propagate"));
    if (!fn) return nullptr;
    py::object extra = py::reinterpret_steal<py::object>(PyList_New(1));
    if (!extra) return nullptr;
    Py_INCREF(bound[1]);
    PyList_SET_ITEM(extra.ptr(), 0, bound[1]);
    py::object mapping = py::reinterpret_steal<py::object>(PyDict_New());
    if (!mapping) return nullptr;
    PyObject* stack[4] = {bound[0], fn.ptr(), extra.ptr(), mapping.ptr()};
    PyObject* queued =
        PyObject_VectorcallMethod(names->add_call, stack, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!queued) return nullptr;
    Py_DECREF(queued);
    Py_RETURN_NONE;
}

// process(self)
PyObject* preprocessor_process(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameter_names[] = {"self"};
    PyObject* bound[1];
    if (!bind_arguments("PreProcessor.process", parameter_names, 1, args, nargs, kwnames, bound)) return nullptr;
    PyObject* self = bound[0];
    py::object current = py::reinterpret_steal<py::object>(PyObject_GetAttr(self, names->formula));
    if (!current) return nullptr;
    py::object steps = py::reinterpret_steal<py::object>(PyObject_GetAttr(self, names->steps));
    if (!steps) return nullptr;
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(steps.ptr()));
    if (!iterator) return nullptr;
    for (;;) {
        py::object step = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
        if (!step) {
            if (PyErr_Occurred()) return nullptr;
            break;
        }
        PyObject* stack[3] = {self, step.ptr(), current.ptr()};
        current = py::reinterpret_steal<py::object>(
            PyObject_VectorcallMethod(names->call_step, stack, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (!current) return nullptr;
        if (PyBool_Check(current.ptr())) break;
    }
    return current.release().ptr();
}

#define QUARVEX_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef propagate_clause_def = {"_propagate_clause", QUARVEX_FASTCALL(propagate_clause),
                                    METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef propagate_def = {"propagate", QUARVEX_FASTCALL(propagate_formula), METH_FASTCALL | METH_KEYWORDS,
                             nullptr};
PyMethodDef init_def = {"__init__", QUARVEX_FASTCALL(preprocessor_init), METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef add_call_def = {"add_call", QUARVEX_FASTCALL(preprocessor_add_call), METH_FASTCALL | METH_KEYWORDS,
                            nullptr};
PyMethodDef call_step_def = {"call_step", QUARVEX_FASTCALL(call_step), METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef propagate_method_def = {"propagate", QUARVEX_FASTCALL(preprocessor_propagate),
                                    METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef process_def = {"process", QUARVEX_FASTCALL(preprocessor_process), METH_FASTCALL | METH_KEYWORDS,
                           nullptr};

py::object module_function(py::module_& m, PyMethodDef* def) {
    py::object module_name = m.attr("__name__");
    PyObject* fn = PyCFunction_NewEx(def, m.ptr(), module_name.ptr());
    if (!fn) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fn);
}

py::object build_preprocessor(py::module_& m) {
    return ClassBuilder(m, "PreProcessor")
        .raw_method(&init_def)
        .raw_method(&add_call_def)
        .raw_static_method(&call_step_def)
        .raw_method(&propagate_method_def)
        .raw_method(&process_def)
        .build();
}

}  // namespace

QUARVEX_MODULE(preprocessors, m) {
    names = new Names();
    py::object solver_class = quarvex::native::import_from("quarvex.solvers.sat", "Glucose41");
    m.attr("Glucose41") = solver_class;
    py::object formula_class = quarvex::native::import_from("quarvex.formulas", "CNF");
    m.attr("CNF") = formula_class;
    cnf_class = formula_class.inc_ref().ptr();
    PyObject* type_dict = reinterpret_cast<PyTypeObject*>(cnf_class)->tp_dict;
    cnf_add_clause = PyDict_GetItem(type_dict, names->add_clause);
    cnf_add_clauses = PyDict_GetItem(type_dict, names->add_clauses);
    Py_XINCREF(cnf_add_clause);
    Py_XINCREF(cnf_add_clauses);

    module_dict = py::object(m.attr("__dict__")).inc_ref().ptr();
    py::object reducer = module_function(m, &propagate_clause_def);
    own_propagate_clause = reducer.inc_ref().ptr();
    m.attr("_propagate_clause") = reducer;
    m.attr("propagate") = module_function(m, &propagate_def);
    m.attr("PreProcessor") = build_preprocessor(m);
}
