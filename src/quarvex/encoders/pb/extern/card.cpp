// Cardinality encodings for scripts: EncType, CardEnc and ITotalizer over the
// engine in engines/card.
//
// Literals arrive as interpreter ints and are checked one by one (an int, not
// 0, within the engine's 32-bit range); bounds may be ints of any size, since
// every bound beyond the number of literals means the same. Clauses go back
// as fresh lists of ints.
#include <pybind11/pybind11.h>

#include "card/card.h"
#include "native/classbuilder.h"
#include "native/module_init.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace py = pybind11;
using quarvex::native::ClassBuilder;

namespace {

// Sets the interpreter's error indicator and then throws the C++ exception that picks it up, so a
// check fits in one statement and nothing after it runs.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string text_of(py::handle value) { return py::repr(value).cast<std::string>(); }

// An int that is not a bool.
bool is_integer(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

// A variable number within the engine's range, for `what` in messages.
std::int64_t checked_value(py::handle item, const char* what) {
    if (!is_integer(item))
        raise(PyExc_TypeError, std::string(what) + " must be an int, not " + Py_TYPE(item.ptr())->tp_name + " " +
                                   text_of(item));
    // An int that is too large is reported through `overflow` with a return value of -1 and no
    // error set. A result of -1 therefore proves nothing alone, as it may also be the literal -1.
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The range is symmetric, which lets literals_of negate a value and narrow it to card::Literal
    // without loss. A value such as 2**70 sets `overflow` and gets the same message as one just
    // past the limit.
    if (overflow != 0 || value > card::max_variable || value < -card::max_variable)
        raise(PyExc_OverflowError, std::string(what) + " " + text_of(item) + " is beyond the greatest variable " +
                                       std::to_string(card::max_variable));
    return value;
}

// The checked literals with the highest variable among them, which top_of needs to place the fresh
// variables. For an empty list it stays 0.
struct Literals {
    std::vector<card::Literal> values;
    std::int64_t greatest_variable = 0;
};

Literals literals_of(py::handle lits) {
    // A list or tuple is used as it is, while another iterable is first read into a new list, so a
    // generator works too. A value that cannot be iterated gives a TypeError with this message.
    py::object sequence = py::reinterpret_steal<py::object>(
        PySequence_Fast(lits.ptr(), "lits must be a list of integer literals"));
    if (!sequence) throw py::error_already_set();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.ptr());
    PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
    Literals result;
    result.values.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        // `items` points into the storage of the sequence. That holds through the loop because
        // checked_value runs interpreter code (repr) only when it is about to raise.
        const std::int64_t value = checked_value(items[i], "literal");
        if (value == 0) raise(PyExc_ValueError, "0 is not a literal");
        result.values.push_back(static_cast<card::Literal>(value));
        // Compares variables, not signed values: [2, -7, 3] gives 7.
        result.greatest_variable = std::max<std::int64_t>(result.greatest_variable, value < 0 ? -value : value);
    }
    return result;
}

// The variable above which fresh ones are numbered: `top_id`, or the
// greatest variable of the literals when that is higher (fresh variables
// never take the number of an input).
std::int64_t top_of(py::handle top_id, const Literals& literals) {
    if (top_id.is_none()) return literals.greatest_variable;
    const std::int64_t top = checked_value(top_id, "top_id");
    if (top < 0) raise(PyExc_ValueError, "top_id must not be negative, got " + text_of(top_id));
    // With literals [1, -5], a top_id of 3 gives 5 and a top_id of 9 gives 9.
    return std::max(top, literals.greatest_variable);
}

// Any int: the engine sees it clamped far beyond every list length.
std::int64_t bound_of(py::handle bound) {
    // Bools pass here, unlike in is_integer, and count as 0 or 1.
    if (!PyLong_Check(bound.ptr()))
        raise(PyExc_TypeError, std::string("bound must be an int, not ") + Py_TYPE(bound.ptr())->tp_name);
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(bound.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    constexpr long long far = std::int64_t{1} << 40;
    // After an overflow `value` is -1, so the direction has to come from `overflow`: 2**100
    // becomes far and -2**100 becomes -far, while values within 2**40 pass unchanged.
    if (overflow > 0 || value > far) return far;
    if (overflow < 0 || value < -far) return -far;
    return value;
}

card::Encoding encoding_of(py::handle encoding) {
    // Refusing bools keeps True from being read as encoding 1, pairwise.
    if (!is_integer(encoding))
        raise(PyExc_TypeError, "encoding must be an EncType member, not " + text_of(encoding));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(encoding.ptr(), &overflow);
    if (overflow != 0 || value < 0 || value >= card::encoding_count)
        raise(PyExc_ValueError, "no such encoding: " + text_of(encoding));
    return static_cast<card::Encoding>(value);
}

// Int objects for the literals of one hand-over: each literal of the window
// [first, last] of variables is made once and shared by every clause that
// holds it (ints are immutable); literals outside the window are made each
// time.
class LiteralObjects {
public:
    // Each variable has two slots, positive then negative. When there are no fresh variables and
    // the inputs are left out, last is below first, the table is empty and get makes each int
    // anew.
    LiteralObjects(std::int64_t first, std::int64_t last)
        : first_(first), objects_(last >= first ? static_cast<std::size_t>(2 * (last - first + 1)) : 0, nullptr) {}
    // The table owns one reference to each object it made. Slots that were not asked for are still
    // null, hence Py_XDECREF.
    ~LiteralObjects() {
        for (PyObject* object : objects_) Py_XDECREF(object);
    }
    // A copy would drop the same references a second time.
    LiteralObjects(const LiteralObjects&) = delete;
    LiteralObjects& operator=(const LiteralObjects&) = delete;

    // A new reference.
    PyObject* get(card::Literal literal) {
        const std::int64_t variable = literal < 0 ? -std::int64_t{literal} : literal;
        // With first_ at 1, literal 3 has slot 4 and literal -3 has slot 5. A variable below
        // first_ gives a negative slot, so it is ruled out before the slot becomes an index.
        const std::int64_t slot = 2 * (variable - first_) + (literal < 0);
        if (variable < first_ || slot >= static_cast<std::int64_t>(objects_.size()))
            return PyLong_FromLong(literal);
        PyObject*& object = objects_[static_cast<std::size_t>(slot)];
        if (!object) {
            object = PyLong_FromLong(literal);
            if (!object) return nullptr;
        }
        // The reference from creation stays with the table; this one goes to the caller.
        Py_INCREF(object);
        return object;
    }

private:
    std::int64_t first_;
    std::vector<PyObject*> objects_;
};

// The clauses as a new list of lists of ints. Fresh variables lie in
// (top, nv]; the window reaches down to variable 1 when the inputs' numbers
// are not far beyond the size of the output.
py::list to_python(const card::ClauseSet& clauses, std::int64_t top, std::int64_t nv) {
    const auto output_size = static_cast<std::int64_t>(clauses.literal_count());
    // With 10 literals in the output the limit is 1044: a top of 1044 starts the window at
    // variable 1, a top of 1045 starts it at 1046. Without the limit, a huge top_id would allocate
    // a huge table for a small output.
    const std::int64_t first = top <= 2 * output_size + 1024 ? 1 : top + 1;
    LiteralObjects objects(first, nv);
    PyObject* outer = PyList_New(static_cast<Py_ssize_t>(clauses.size()));
    if (!outer) throw py::error_already_set();
    // From here `result` owns the outer list, so a throw below frees it together with the clauses
    // already placed in it.
    py::list result = py::reinterpret_steal<py::list>(outer);
    for (std::size_t c = 0; c < clauses.size(); ++c) {
        std::span<const card::Literal> clause = clauses[c];
        PyObject* inner = PyList_New(static_cast<Py_ssize_t>(clause.size()));
        if (!inner) throw py::error_already_set();
        // The slot takes over the reference. Placing the list before its literals are made leaves
        // nothing to free by hand when one of them fails.
        PyList_SET_ITEM(outer, static_cast<Py_ssize_t>(c), inner);
        for (std::size_t i = 0; i < clause.size(); ++i) {
            PyObject* literal = objects.get(clause[i]);
            if (!literal) throw py::error_already_set();
            // Takes over the new reference that get returned, so no decref follows.
            PyList_SET_ITEM(inner, static_cast<Py_ssize_t>(i), literal);
        }
    }
    return result;
}

// The class of the results, made at import and kept for the life of the process.
PyObject* result_type = nullptr;
py::object result_class(py::object clauses, py::object nv) {
    return py::reinterpret_borrow<py::object>(result_type)(clauses, nv);
}

// Does the work of all three CardEnc methods: the arguments become plain C++ values, the engine
// builds the clauses, and these go back as lists. With several bad arguments, the order of the
// checks below decides which error is raised. The literals come first also because top_of needs
// their greatest variable.
py::object encode(card::Comparator comparator, py::handle lits, py::handle bound, py::handle top_id,
                  py::handle encoding) {
    Literals literals = literals_of(lits);
    const std::int64_t k = bound_of(bound);
    const std::int64_t top = top_of(top_id, literals);
    const card::Encoding kind = encoding_of(encoding);
    card::Encoded encoded;
    {
        // The engine gets C++ values alone, so other threads may run meanwhile. The block must end
        // before to_python, which creates interpreter objects and needs the lock again.
        py::gil_scoped_release unlocked;
        encoded = card::encode(comparator, literals.values, k, top, kind);
    }
    py::list clauses = to_python(encoded.clauses, top, encoded.top);
    return result_class(clauses, py::int_(encoded.top));
}

}  // namespace

QUARVEX_MODULE(card, m) {
    m.doc() = "Cardinality constraints (at most, at least, exactly k of a list of literals) as clauses.";

    // The position of a name is the number published in EncType, and encoding_of casts that number
    // straight to card::Encoding. The order must therefore match the engine's enumeration:
    // pairwise is 1, totalizer is 6.
    static const char* const names[card::encoding_count] = {"seqcounter", "pairwise",  "sortnetwrk",
                                                           "cardnetwrk", "bitwise",   "ladder",
                                                           "totalizer",  "mtotalizer", "kmtotalizer"};
    ClassBuilder enc_type(m, "EncType");
    enc_type.doc("Names of the cardinality encodings, given as the `encoding` argument of CardEnc.");
    for (int i = 0; i < card::encoding_count; ++i) enc_type.attr(names[i], py::int_(i));
    py::object EncType = enc_type.build();
    m.attr("EncType") = EncType;

    py::object result = ClassBuilder(m, "EncodedClauses")
                       .doc("Clauses of an encoding (`clauses`) and the greatest variable after it (`nv`).")
                       .method("__init__",
                               [](py::object self, py::object clauses, py::object nv) {
                                   // With None as the default, each object gets a new list; a list
                                   // as the default would be shared by all of them.
                                   self.attr("clauses") = clauses.is_none() ? py::list() : clauses;
                                   self.attr("nv") = nv;
                               },
                               py::arg("clauses") = py::none(), py::arg("nv") = 0)
                       .method("__repr__",
                               [](py::object self) {
                                   return py::str("EncodedClauses(clauses={!r}, nv={!r})")
                                       .format(self.attr("clauses"), self.attr("nv"));
                               })
                       .build();
    m.attr("EncodedClauses") = result;
    // Gives up the local reference without dropping it, so the class stays alive even if the
    // module attribute is deleted.
    result_type = result.release().ptr();

    // Read once, so reassigning EncType.seqcounter later does not change the defaults below.
    const py::object seqcounter = EncType.attr("seqcounter");
    // Makes one function per comparator. The inner lambda copies the comparator, since it is
    // called after this setup function has returned.
    auto at = [&](card::Comparator comparator) {
        return [comparator](py::object lits, py::object bound, py::object top_id, py::object encoding) {
            return encode(comparator, lits, bound, top_id, encoding);
        };
    };
    m.attr("CardEnc") =
        ClassBuilder(m, "CardEnc")
            .doc("At most, at least and exactly `bound` of the literals `lits`, fresh variables above `top_id`.")
            .static_method("atmost", at(card::Comparator::at_most), py::arg("lits"), py::arg("bound") = 1,
                           py::arg("top_id") = py::none(), py::arg("encoding") = seqcounter,
                           "Clauses stating that at most `bound` of `lits` are true.")
            .static_method("atleast", at(card::Comparator::at_least), py::arg("lits"), py::arg("bound") = 1,
                           py::arg("top_id") = py::none(), py::arg("encoding") = seqcounter,
                           "Clauses stating that at least `bound` of `lits` are true.")
            .static_method("equals", at(card::Comparator::exactly), py::arg("lits"), py::arg("bound") = 1,
                           py::arg("top_id") = py::none(), py::arg("encoding") = seqcounter,
                           "Clauses stating that exactly `bound` of `lits` are true.")
            .build();

    m.attr("ITotalizer") =
        ClassBuilder(m, "ITotalizer")
            .doc("Totalizer over `lits` whose outputs `rhs[k]`, k from 0 to min(`ubound`, len(lits) - 1), "
                 "bound the count: the unit clause [-rhs[k]] means at most k. Its clauses (`cnf.clauses`) "
                 "state no bound; `cnf.nv` is the greatest variable after it.")
            .method("__init__",
                    [](py::object self, py::object lits, py::object ubound, py::object top_id) {
                        Literals literals = literals_of(lits);
                        const std::int64_t upper = bound_of(ubound);
                        const std::int64_t top = top_of(top_id, literals);
                        card::IncrementalTotalizer built;
                        {
                            py::gil_scoped_release unlocked;
                            built = card::build_incremental_totalizer(literals.values, upper, top);
                        }
                        py::list rhs;
                        for (card::Literal output : built.outputs) rhs.append(py::int_(output));
                        self.attr("cnf") = result_class(to_python(built.clauses, top, built.top), py::int_(built.top));
                        self.attr("rhs") = rhs;
                        // Keeps the caller's own object, not the clamped value: an ubound of 2**50
                        // reads back as given, though the engine saw 2**40.
                        self.attr("ubound") = ubound;
                    },
                    py::arg("lits"), py::arg("ubound") = 1, py::arg("top_id") = py::none())
            .build();
}
