#include "ParseAbstract.h"

void ParseAbstract::addSoftClause(const rounded_value_t& weight, const std::vector<int>& literals) {
    if (formula_t->softClauses == nullptr) return;
    PyObject* value = weight.isInteger() ? PyLong_FromLongLong(weight.rounded)
                                         : PyFloat_FromDouble(static_cast<double>(weight.origin));
    if (value == nullptr) throw api_error("error parsing C vector");
    PyObject* clause;
    try {
        clause = literal_list(literals);
    } catch (...) {
        Py_DECREF(value);
        throw;
    }
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) {
        Py_DECREF(value);
        Py_DECREF(clause);
        throw api_error("error parsing C vector");
    }
    PyTuple_SET_ITEM(pair, 0, value);
    PyTuple_SET_ITEM(pair, 1, clause);
    const int failed = PyList_Append(formula_t->softClauses, pair);
    Py_DECREF(pair);
    if (failed) throw api_error("error creating soft clauses");
}

void ParseAbstract::addComment(const unsigned char* bytes, std::size_t length) {
    if (formula_t->comments == nullptr) return;
    // The cut at 255 bytes never splits a UTF-8 sequence; bytes that are not
    // UTF-8 at all are kept visible as \xNN escapes.
    PyObject* text = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes),
                                          static_cast<Py_ssize_t>(length), "backslashreplace");
    if (text == nullptr) throw api_error("error creating comments");
    const int failed = PyList_Append(formula_t->comments, text);
    Py_DECREF(text);
    if (failed) throw api_error("error creating comments");
}
