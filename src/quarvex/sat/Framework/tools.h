// Converters between interpreter objects and native vectors.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

// Appends the ints of an iterable to `out`. Every item must be an int that
// fits a C int. On failure: false with TypeError "parameter must be
// iterable" or "parameter must be a list of int." (MemoryError when memory
// runs out).
bool Get_Int_Vect_Form_Python_To_C(PyObject* object, std::vector<int>& out);

// A list of clauses in one block: the literals of clause i are
// literals[starts[i] .. starts[i + 1]).
struct ClauseBlock {
    std::vector<int> literals;
    std::vector<std::size_t> starts{0};
    std::size_t size() const { return starts.size() - 1; }
};

// Converts an iterable of iterables of ints. On failure: false with
// TypeError "parameter must be iterable" (the outer object) or "parameter
// must be a int list." (an item), or MemoryError; `out` is then empty.
bool Get_Vector_Of_Ints_Vector_From_Python_To_C(PyObject* object, ClauseBlock& out);

// New lists from native vectors; null with TypeError on failure.
PyObject* Get_Vect_Int_From_C_To_Python(const std::vector<int>* vector);
PyObject* Get_Vect_Double_From_C_To_Python(const std::vector<double>* vector);
PyObject* Get_Vector_Of_Ints_Vector_From_C_To_Python(const std::vector<std::vector<int>>& vectors);

// True when the pending exception is a MemoryError (kept as it is by
// callers that replace the converters' messages with their own).
bool memory_error_pending();
