// Line recognition of the predefined run-log tags (answer, model, cost).
//
// Shared by quarvex.running.parsing, whose tag classes expose these as their
// `match` methods, and quarvex.solvers.sat.utils.loaders, whose log reader
// applies them to the lines of a log without a call per line when every tag
// of a ParsingInfo is one of the predefined tags with its original `match`.
//
// Lines are UTF-8 text with their line end (if any). Only ASCII bytes decide
// a match, so any byte of a multi-byte character simply makes the line fail
// to match where a digit or a letter is expected.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvex::running {

inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The line without its line end.
inline std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

inline std::string_view strip_spaces(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// True when `line` is the letter `key` alone or followed by white space.
inline bool keyed_line(std::string_view line, char key) {
    return !line.empty() && line[0] == key && (line.size() == 1 || is_ascii_space(line[1]));
}

// An integer token: optional sign and decimal digits. `small` holds its value
// when it fits 64 bits (`fits` true); otherwise the token is kept for the
// interpreter's arbitrary-size conversion.
struct IntegerToken {
    std::string_view text;
    std::int64_t small = 0;
    bool fits = true;
};

inline bool read_integer(std::string_view token, IntegerToken& out) {
    out.text = token;
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (i == token.size()) return false;
    std::uint64_t magnitude = 0;
    out.fits = true;
    for (; i < token.size(); ++i) {
        char c = token[i];
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (out.fits && magnitude > (UINT64_C(9223372036854775807) - d) / 10) out.fits = false;
        if (out.fits) magnitude = magnitude * 10 + d;
    }
    if (out.fits) out.small = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A new interpreter int for the token. Null with no error set when the
// interpreter refuses the text, as int() refuses one longer than its limit on
// decimal digits (such a token is no integer here); null with an error set on
// any other failure.
inline PyObject* integer_object(const IntegerToken& token) {
    if (token.fits) return PyLong_FromLongLong(token.small);
    std::string text(token.text);
    PyObject* value = PyLong_FromString(text.c_str(), nullptr, 10);
    if (!value && PyErr_ExceptionMatches(PyExc_ValueError)) PyErr_Clear();
    return value;
}

// A new list of the ints of `tokens`; null as integer_object says when one
// of them is refused (no error set) or fails (error set).
inline PyObject* integer_list(const std::vector<IntegerToken>& tokens) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(tokens.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        PyObject* value = integer_object(tokens[i]);
        if (!value) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

// ------------------------------------------------------------------ answer

// The answer of an "s " line: the index in `answers` of the text after "s "
// (trailing white space ignored), or -1 when the line is no such answer.
template <typename Answers>
inline long answer_index(std::string_view line, const Answers& answers) {
    if (line.size() < 2 || line[0] != 's' || line[1] != ' ') return -1;
    std::string_view rest = line.substr(2);
    while (!rest.empty() && is_ascii_space(rest.back())) rest.remove_suffix(1);
    long index = 0;
    for (std::string_view answer : answers) {
        if (rest == answer) return index;
        ++index;
    }
    return -1;
}

// ------------------------------------------------------------------- model

enum class ModelLine { other, restart, literals };

// Lines that end a model: an answer line, and the first header line of a
// run log (so every log read through one tag object starts afresh).
constexpr std::string_view input_file_tag = "c ____QUARVEX_INPUT_FILE____: ";

// Classifies one line for the model tag. For a "v" line whose tokens are all
// integers, `literals` receives them up to the first 0 (which ends the model
// line); a "v" line holding anything else is `other`.
inline ModelLine model_line(std::string_view line, std::vector<IntegerToken>& literals) {
    if (line.size() >= 2 && line[0] == 's' && line[1] == ' ') return ModelLine::restart;
    if (line.substr(0, input_file_tag.size()) == input_file_tag) return ModelLine::restart;
    if (!keyed_line(line, 'v')) return ModelLine::other;
    literals.clear();
    bool ended = false;
    std::size_t i = 1;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (start == i) break;
        IntegerToken token;
        if (!read_integer(line.substr(start, i - start), token)) return ModelLine::other;
        if (token.fits && token.small == 0) ended = true;
        if (!ended) literals.push_back(token);
    }
    return ModelLine::literals;
}

// -------------------------------------------------------------------- cost

// The cost of an "o <integer>" line; false for any other line.
inline bool cost_line(std::string_view line, IntegerToken& cost) {
    if (!keyed_line(line, 'o')) return false;
    return read_integer(strip_spaces(line.substr(1)), cost);
}

// ----------------------------------------------------- shared with loaders

// What the parsing module publishes (as the capsule `_predefined_tags`) so
// that the log reader can recognise its tag classes and their original
// `match` functions.
struct PredefinedTags {
    PyObject* parsing_info_type;
    PyObject* answer_type;
    PyObject* model_type;
    PyObject* cost_type;
    PyObject* answer_match;  // the functions stored under "match" in each class
    PyObject* model_match;
    PyObject* cost_match;
};

constexpr const char* predefined_tags_capsule = "quarvex.running.parsing._predefined_tags";

}  // namespace quarvex::running
