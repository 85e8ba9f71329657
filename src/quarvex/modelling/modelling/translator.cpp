// The translation environment: ExactDictionaryComparator and CNFTranslator.
//
// add_translator_members(kind, body) fills the whole body of
// ExactDictionaryComparator and of CNFTranslator.
//
// The encoding cache is a dict from id(node) to the pair (node, literal). The
// pair keeps the node alive as long as the translator, so no id is reused
// while it is a key, and a lookup costs one int hash whatever the size of the
// tree under the node. tseytin_encode walks trees of our own connectives
// natively (tseitin.cpp); every other object is asked for its own tseytin.
#include "quarvex/modelling/modelling/modelling.h"
#include "quarvex/modelling/modelling/tseitin.h"
#include "quarvex/modelling/modelling/walks.h"

namespace quarvex::modelling {

namespace {

// Interned attribute names for every lookup here. The references are never released, so the
// pointers stay valid for as long as the process needs them.
struct TranslatorNames {
    PyObject* formula = PyUnicode_InternFromString("formula");
    PyObject* encoding_cache = PyUnicode_InternFromString("encoding_cache");
    PyObject* var_manager = PyUnicode_InternFromString("var_manager");
    PyObject* mapping = PyUnicode_InternFromString("mapping");
    PyObject* max_var = PyUnicode_InternFromString("max_var");
    PyObject* add_clause = PyUnicode_InternFromString("add_clause");
    PyObject* add_clauses = PyUnicode_InternFromString("add_clauses");
    PyObject* set_minimum_vars = PyUnicode_InternFromString("set_minimum_vars");
    PyObject* new_var = PyUnicode_InternFromString("new_var");
    PyObject* add_var = PyUnicode_InternFromString("add_var");
    PyObject* to_cnf_dimacs = PyUnicode_InternFromString("to_cnf_dimacs");
    PyObject* obj = PyUnicode_InternFromString("obj");
};

// The function-local static delays creating the strings until the first call, when the interpreter
// is running; a namespace-scope object would be built at library load.
const TranslatorNames& tnames() {
    static TranslatorNames n;
    return n;
}

// Returns a borrowed reference. The check matters to forward, which goes on to use args + 1 and
// nargs - 1: with nargs 0 the cast to size_t would turn -1 into a huge count.
PyObject* self_of(const char* qualname, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1) {
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: 'self'", qualname);
        throw_pending();
    }
    return args[0];
}

// ------------------------------------------------- ExactDictionaryComparator

QUARVEX_RAW(comparator_init) {
    return guarded([&] {
        PyObject* obj;
        bind_arguments("ExactDictionaryComparator.__init__", args, nargs, kwnames, {"obj"}, &obj, {});
        if (PyObject_SetAttr(args[0], tnames().obj, obj)) throw_pending();
        return borrow(Py_None);
    });
}

QUARVEX_RAW(comparator_eq) {
    return guarded([&] {
        PyObject* other;
        bind_arguments("ExactDictionaryComparator.__eq__", args, nargs, kwnames, {"o"}, &other, {});
        PyObject* self = args[0];
        // Identical types pass without a Python call; distinct ones must compare equal through
        // their metaclass. Comparing with an unwrapped object therefore raises instead of
        // answering False, which exposes a dict that mixes wrapped and bare keys once their hashes
        // collide.
        if (Py_TYPE(self) != Py_TYPE(other)) {
            py::object same = steal(PyObject_RichCompare(reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                                         reinterpret_cast<PyObject*>(Py_TYPE(other)), Py_EQ));
            if (!truthy(same))
                raise(PyExc_AssertionError, "ExactDictionaryComparator is only intended to be used as a dict wrapper");
        }
        py::object mine = steal(PyObject_GetAttr(self, tnames().obj));
        py::object theirs = steal(PyObject_GetAttr(other, tnames().obj));
        // Identity decides, not value: two separately built tuples (1, 2) hash alike, yet their
        // wrappers are unequal and take two dict entries. Wrappers of one object share its hash,
        // as a dict requires.
        return borrow(mine.ptr() == theirs.ptr() ? Py_True : Py_False);
    });
}

QUARVEX_RAW(comparator_hash) {
    return guarded([&] {
        no_arguments("ExactDictionaryComparator.__hash__", args, nargs, kwnames);
        py::object obj = steal(PyObject_GetAttr(args[0], tnames().obj));
        Py_hash_t hash = PyObject_Hash(obj.ptr());
        // An unhashable obj surfaces its own error here, so the wrapper is hashable only if what
        // it wraps is.
        if (hash == -1 && PyErr_Occurred()) throw_pending();
        return steal(PyLong_FromSsize_t(hash));
    });
}

// ------------------------------------------------------------ CNFTranslator

QUARVEX_RAW(translator_init) {
    return guarded([&] {
        no_arguments("CNFTranslator.__init__", args, nargs, kwnames);
        // The class is looked up at each construction, so a rebinding of the module-level name
        // takes effect. The encoding walk compares the formula's exact type before writing into it
        // directly, and otherwise calls its methods.
        py::object formula_class = global("DimacsCNF");
        py::object formula = steal(PyObject_CallNoArgs(formula_class.ptr()));
        if (PyObject_SetAttr(args[0], tnames().formula, formula.ptr())) throw_pending();
        // Each translator needs its own cache, since the stored literals are variable numbers of
        // its own formula. An exact dict also lets cached_literal and store use the dict API
        // directly.
        py::object cache = steal(PyDict_New());
        if (PyObject_SetAttr(args[0], tnames().encoding_cache, cache.ptr())) throw_pending();
        return borrow(Py_None);
    });
}

// self.<path...>.<method>(*args, **kwargs): the call forwarded as it came.
py::object forward(const char* qualname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::initializer_list<PyObject*> path, PyObject* method) {
    // An owned reference is held at each step, because assigning the next attribute releases the
    // object it was read from.
    py::object target = borrow(self_of(qualname, args, nargs));
    for (PyObject* step : path) target = steal(PyObject_GetAttr(target.ptr(), step));
    py::object bound = steal(PyObject_GetAttr(target.ptr(), method));
    // Skipping self shifts only the positionals: keyword values follow them in the same array and
    // are not part of nargs. For add_clause(self, c), nargs 2 becomes 1 and args + 1 points at c.
    return steal(PyObject_Vectorcall(bound.ptr(), args + 1, static_cast<size_t>(nargs - 1), kwnames));
}

QUARVEX_RAW(translator_max_var) {
    return guarded([&] {
        return forward("CNFTranslator.max_var", args, nargs, kwnames, {tnames().formula}, tnames().max_var);
    });
}

QUARVEX_RAW(translator_add_clause) {
    return guarded([&] {
        return forward("CNFTranslator.add_clause", args, nargs, kwnames, {tnames().formula}, tnames().add_clause);
    });
}

QUARVEX_RAW(translator_add_clauses) {
    return guarded([&] {
        return forward("CNFTranslator.add_clauses", args, nargs, kwnames, {tnames().formula},
                       tnames().add_clauses);
    });
}

QUARVEX_RAW(translator_set_minimum_vars) {
    return guarded([&] {
        // Two steps in the path, so the call lands on formula.var_manager and not on a method of
        // the formula.
        return forward("CNFTranslator.set_minimum_vars", args, nargs, kwnames,
                       {tnames().formula, tnames().var_manager}, tnames().set_minimum_vars);
    });
}

QUARVEX_RAW(translator_new_var) {
    return guarded([&] {
        no_arguments("CNFTranslator.new_var", args, nargs, kwnames);
        py::object formula = steal(PyObject_GetAttr(args[0], tnames().formula));
        return steal(PyObject_CallMethodNoArgs(formula.ptr(), tnames().new_var));
    });
}

QUARVEX_RAW(translator_index_var) {
    return guarded([&] {
        PyObject* name;
        bind_arguments("CNFTranslator.index_var", args, nargs, kwnames, {"name"}, &name, {});
        // Allots no number itself; an unknown name ends in whatever error the mapping raises, so
        // var must have registered it first.
        return translator_index_of(args[0], name);
    });
}

QUARVEX_RAW(translator_var) {
    return guarded([&] {
        PyObject* var;
        bind_arguments("CNFTranslator.var", args, nargs, kwnames, {"var"}, &var, {});
        // With the original manager and _max_var at 4, the variable gets 5, mapping[name] becomes
        // 5 and inverse_mapping[5] the name. Registering the name again takes a further number and
        // remaps it.
        return register_variable(args[0], var);
    });
}

QUARVEX_RAW(translator_tseytin_encode) {
    return guarded([&] {
        PyObject* expr;
        bind_arguments("CNFTranslator.tseytin_encode", args, nargs, kwnames, {"expr"}, &expr, {});
        // The methods of nodes call back into this entry for their operands, so both the native
        // walk and the per-node route share one cache, and a node met twice yields the same
        // literal without new clauses.
        return tseytin_encode(args[0], expr);
    });
}

QUARVEX_RAW(translator_add_constr) {
    return guarded([&] {
        PyObject* constraint;
        bind_arguments("CNFTranslator.add_constr", args, nargs, kwnames, {"c"}, &constraint, {});
        // The constraint receives the translator as its environment and writes its clauses through
        // it; its return value is dropped.
        steal(PyObject_CallMethodOneArg(constraint, tnames().to_cnf_dimacs, args[0]));
        return borrow(Py_None);
    });
}

}  // namespace

// self.formula.var_manager.mapping[name]
py::object translator_index_of(PyObject* translator, PyObject* name) {
    py::object formula = steal(PyObject_GetAttr(translator, tnames().formula));
    py::object manager = steal(PyObject_GetAttr(formula.ptr(), tnames().var_manager));
    py::object mapping = steal(PyObject_GetAttr(manager.ptr(), tnames().mapping));
    return steal(PyObject_GetItem(mapping.ptr(), name));
}

// Returns a new reference read through the attribute, so a replaced cache is honoured. The walk
// holds on to the result and reads it again after foreign code has run.
py::object translator_cache(PyObject* translator) {
    return steal(PyObject_GetAttr(translator, tnames().encoding_cache));
}

py::object translator_formula(PyObject* translator) {
    return steal(PyObject_GetAttr(translator, tnames().formula));
}

void add_translator_members(Kind k, ClassBuilder& b) {
    if (k == K_ExactDictionaryComparator) {
        add_raw(b, "__init__", comparator_init);
        add_raw(b, "__eq__", comparator_eq);
        add_raw(b, "__hash__", comparator_hash);
        return;
    }
    if (k != K_CNFTranslator) return;
    // These must be the same functions as those added below: plain_translator compares the class
    // members with them by pointer, and a single mismatch sends encoding through the per-node
    // methods. Members the walk does not stand in for, such as max_var, are not registered.
    register_translator_methods(translator_tseytin_encode, translator_new_var, translator_add_clause,
                                translator_add_clauses, translator_index_var);
    // Needs DimacsCNF in the module globals and the clauseset module already imported. If either
    // is absent the originals stay null, and clauses and variables go through the formula's and
    // manager's own methods.
    record_formula_originals();
    add_raw(b, "__init__", translator_init);
    add_raw(b, "max_var", translator_max_var);
    add_raw(b, "add_clause", translator_add_clause);
    add_raw(b, "add_clauses", translator_add_clauses);
    add_raw(b, "set_minimum_vars", translator_set_minimum_vars);
    add_raw(b, "new_var", translator_new_var);
    add_raw(b, "index_var", translator_index_var);
    add_raw(b, "var", translator_var);
    add_raw(b, "tseytin_encode", translator_tseytin_encode);
    add_raw(b, "add_constr", translator_add_constr);
}

}  // namespace quarvex::modelling
