#include "ParseAbstract.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// operation(left, right), taking over both operands (either may be null
// after a failure, which the result then reports).
PyObject* combine(PyObject* left, PyObject* right, PyObject* (*operation)(PyObject*, PyObject*)) {
    PyObject* result = left != nullptr && right != nullptr ? operation(left, right) : nullptr;
    Py_XDECREF(left);
    Py_XDECREF(right);
    return result;
}

// The int of a non-negative integral value in extended precision, exactly:
// its 64 mantissa bits shifted to their place.
PyObject* int_of_integral(long double value) {
    if (value < 0x1p63L) return PyLong_FromLongLong(static_cast<long long>(value));
    int exponent = 0;
    const long double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent
    return combine(PyLong_FromUnsignedLongLong(static_cast<std::uint64_t>(std::ldexp(mantissa, 64))),
                   PyLong_FromLong(exponent - 64), PyNumber_Lshift);
}

// The int that decimal `digits` spell, at any length: the interpreter's own
// text conversion refuses texts beyond its digit limit, so longer ones are
// put together 18 digits at a time.
PyObject* int_of_digits(const std::string& digits) {
    constexpr std::size_t chunk = 18;
    if (digits.size() <= 4000) return PyLong_FromString(digits.c_str(), nullptr, 10);
    PyObject* scale = PyLong_FromLongLong(1000000000000000000LL);
    if (scale == nullptr) return nullptr;
    std::size_t head = digits.size() % chunk;
    if (head == 0) head = chunk;
    PyObject* result = PyLong_FromString(digits.substr(0, head).c_str(), nullptr, 10);
    for (std::size_t at = head; result != nullptr && at < digits.size(); at += chunk) {
        PyObject* shifted = PyNumber_Multiply(result, scale);
        Py_DECREF(result);
        result = shifted == nullptr
                     ? nullptr
                     : combine(shifted, PyLong_FromString(digits.substr(at, chunk).c_str(), nullptr, 10), PyNumber_Add);
    }
    Py_DECREF(scale);
    return result;
}

PyObject* exact_int(const dimacs::ExactSum& sum) {
    if (sum.fits64()) return PyLong_FromUnsignedLongLong(sum.low64());
    return int_of_digits(sum.decimal());
}

// The int or float of a value read in extended precision.
PyObject* number_of(long double value) {
    const rounded_value_t reading(value);
    return reading.isInteger() ? int_of_integral(reading.rounded) : PyFloat_FromDouble(static_cast<double>(value));
}

}  // namespace

PyObject* weight_object(const weight_t& weight) {
    if (!weight.integral) return number_of(weight.value);
    if (weight.wide()) return int_of_digits(weight.digits);
    return PyLong_FromUnsignedLongLong(weight.exact);
}

PyObject* soft_weight_sum(const dimacs::ReadCounts& counts) {
    if (!counts.anyPointWeight) return exact_int(counts.integralSoftWeights);
    const rounded_value_t point(counts.pointSoftWeights);
    if (!point.isInteger()) return PyFloat_FromDouble(static_cast<double>(counts.sumSoftWeights));
    return combine(exact_int(counts.integralSoftWeights), int_of_integral(point.rounded), PyNumber_Add);
}

void ParseAbstract::addSoftClause(const weight_t& weight, const std::vector<int>& literals) {
    if (formula_t->softClauses == nullptr) return;
    PyObject* value = weight_object(weight);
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
