// What the Tseitin encodings (tseitin.cpp) and the translation environment
// (translator.cpp) give each other.
#pragma once

#include "quarvex/modelling/modelling/modelling.h"

namespace quarvex::modelling {

// translator.tseytin_encode(expr) as CNFTranslator defines it: the cached
// literal, or the node encoded (natively for trees of our own connectives
// when the translator is a plain CNFTranslator) and cached.
py::object tseytin_encode(PyObject* translator, PyObject* expr);

// The translator's own methods, which the native walk stands in for while a
// translator keeps them; and the formula classes' clause intake as the module
// found it at load. Both are given while CNFTranslator is being built.
void register_translator_methods(RawFunction tseytin_encode, RawFunction new_var, RawFunction add_clause,
                                 RawFunction add_clauses, RawFunction index_var);
void record_formula_originals();

// translator.var(var): formula.var_manager.add_var(var), natively while the
// manager is a plain VarManager.
py::object register_variable(PyObject* translator, PyObject* var);

// Reads of the translator's state, as its methods make them.
py::object translator_index_of(PyObject* translator, PyObject* name);  // formula.var_manager.mapping[name]
py::object translator_cache(PyObject* translator);                      // encoding_cache
py::object translator_formula(PyObject* translator);                    // formula

}  // namespace quarvex::modelling
