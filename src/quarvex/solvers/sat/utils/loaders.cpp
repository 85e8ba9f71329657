// quarvex.solvers.sat.utils.loaders: the run-log reader, the records of a
// SAT or MaxSAT solver's output, and the check of a reported model.
//
// The reader feeds every line of a log to every tag of a ParsingInfo. When
// every tag is one of the predefined tags of quarvex.running.parsing with its
// original `match`, the log is read in large chunks and the lines are
// recognised here, in place, without making a string or a call per line;
// otherwise each line goes through GeneralParser.process_line, which calls
// the tags' own methods.
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "native/classbuilder.h"
#include "native/module_init.h"
#include "quarvex/running/tag_lines.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;
namespace qr = quarvex::running;

namespace {

// Turns a solver's log into a mapping of parsed values, and that into named tuples that can check
// their own model against a formula. The load functions build a ParsingInfo from a template and
// hand it to general_parser, which creates a GeneralParser, opens the log and picks one of two
// readers; both fill the parser's parsed mapping by the same rules. Model tags carry a growing
// list from line to line, so these lists are replaced before and after a read. The objects held
// here are set during module init, which the functions using them depend on.
struct ModuleState {
    PyObject* wcnf = nullptr;
    PyObject* general_parser_type = nullptr;
    PyObject* process_line = nullptr;  // GeneralParser's own process_line
    PyObject* sat_output = nullptr;
    PyObject* maxsat_output = nullptr;
} state;

// Takes ownership of a new reference returned by a C API call and turns null into the pending
// Python exception. Handing it a borrowed reference would later drop a count that belongs to
// someone else.
py::object steal(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// PyObject_IsTrue may run Python code and fail with -1, which is thrown here instead of being read
// as true.
bool truthy(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Gives the key under which the time of a tag's latest match is kept: a tag named cost gets
// time_cost.
py::object time_key(py::handle name) { return steal(PyNumber_Add(py::str("time_").ptr(), name.ptr())); }

// ------------------------------------------------------------ model check

// Whether the literals (the items of a tuple the caller owns, so that the
// negation, hash and equality of an item cannot change or free them) hold
// some literal together with its negation. Such a model makes a variable
// true and false at once, so it satisfies every clause that mentions the
// variable either way, and it is no assignment at all. A repeated literal,
// or 0 (its own negation), is no contradiction. An item without a negation
// or a hash takes no part.
bool holds_literal_and_negation(py::handle literals) {
    // These macros read the object's storage without a type check, so the argument has to be a
    // list or tuple; verify makes one before it calls. The item pointers are borrowed from that
    // object.
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(literals.ptr());
    PyObject** items = PySequence_Fast_ITEMS(literals.ptr());

    // Ints of 64 bits: signs marked per variable, in a table when the
    // variables are about as many as the literals, in a hash set otherwise.
    std::vector<long long> values;
    values.reserve(static_cast<std::size_t>(size));
    unsigned long long largest = 0;
    bool small = true;
    for (Py_ssize_t i = 0; i < size; ++i) {
        // The flag starts at 1 so that an item which is neither an exact int nor a bool is treated
        // like an int too wide for 64 bits: both leave for the general path below.
        int overflow = 1;
        long long v = 0;
        if (PyLong_CheckExact(items[i]) || PyBool_Check(items[i])) v = PyLong_AsLongLongAndOverflow(items[i], &overflow);
        // The smallest 64-bit value has no positive counterpart in long long, so the negation that
        // follows would overflow. It goes to the general path, where Python ints have no such
        // limit.
        if (overflow || v == LLONG_MIN) {
            small = false;
            break;
        }
        unsigned long long variable = v < 0 ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v);
        if (variable > largest) largest = variable;
        values.push_back(v);
    }
    if (small) {
        // The table takes one byte per variable up to the largest, so it serves only while that
        // number stays near the size of the model. With 3 literals the limit is 4 * 3 + 64 = 76: a
        // largest variable of 76 uses the table, 77 the hash set.
        if (largest <= 4 * static_cast<unsigned long long>(size) + 64) {
            std::vector<unsigned char> signs(static_cast<std::size_t>(largest) + 1, 0);
            for (long long v : values) {
                if (v == 0) continue;
                unsigned char& seen = signs[static_cast<std::size_t>(v < 0 ? -v : v)];
                // The value 1 records the positive literal and 2 the negative one, so 3 means both
                // were seen. For 1, -2, -1 the mark of variable 1 goes from 1 to 3 and the answer
                // is true, while a repeated 1 leaves it at 1.
                seen |= v < 0 ? 2 : 1;
                if (seen == 3) return true;
            }
            return false;
        }
        std::unordered_set<long long> seen(values.size() * 2 + 1);
        for (long long v : values) {
            // Each literal looks for its negation among the earlier ones before it is stored, so a
            // pair is found at its second member whichever sign comes first. Zero is left out
            // because it would match an earlier zero.
            if (v != 0 && seen.count(-v)) return true;
            seen.insert(v);
        }
        return false;
    }

    // Any other items: the interpreter's negation, hash and equality.
    py::object seen = steal(PySet_New(nullptr));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = items[i];
        PyNumberMethods* number = Py_TYPE(item)->tp_as_number;
        // A type with hashing switched off carries PyObject_HashNotImplemented, and adding its
        // item to the set would raise. Such items are passed over, like those without a unary
        // minus, so they do not turn the check into an error.
        if (!number || !number->nb_negative || Py_TYPE(item)->tp_hash == PyObject_HashNotImplemented) continue;
        py::object negated = steal(PyNumber_Negative(item));
        int found = PySet_Contains(seen.ptr(), negated.ptr());
        if (found < 0) throw py::error_already_set();
        if (found) {
            // An item equal to its own negation, such as a repeated 0.0, also finds itself in the
            // set. Only a negation that differs from the item counts as a contradiction.
            int same = PyObject_RichCompareBool(negated.ptr(), item, Py_EQ);
            if (same < 0) throw py::error_already_set();
            if (!same) return true;
        }
        if (PySet_Add(seen.ptr(), item) < 0) throw py::error_already_set();
    }
    return false;
}

py::object verify(py::object model, py::object formula, py::object cost) {
    if (model.is_none()) return py::bool_(cost.is_none());
    // The model is read once, before any of its items is looked at, into a
    // tuple of this call's own: every check below, the formula's included,
    // gets that one reading, and nothing an item's methods do to the model
    // (emptying a list, say) can change or free the literals being checked.
    py::object literals = steal(PySequence_Tuple(model.ptr()));
    // Decided before the formula is looked at, so that no cost is computed
    // for a model that names a variable both ways.
    if (holds_literal_and_negation(literals)) return py::bool_(false);
    int is_wcnf = PyObject_IsInstance(formula.ptr(), state.wcnf);
    if (is_wcnf < 0) throw py::error_already_set();
    py::object checked = is_wcnf ? formula.attr("feasible")(literals) : formula.attr("satisfied")(literals);
    if (!truthy(checked)) return py::bool_(false);
    if (cost.is_none()) return py::bool_(true);
    py::object computed = formula.attr("cost")(literals);
    return steal(PyObject_RichCompare(computed.ptr(), cost.ptr(), Py_EQ));
}

// ------------------------------------------------------------- log reader

// The tag classes of the parsing module, when it is loaded.
const qr::PredefinedTags* predefined_tags() {
    // The module is looked up among those already loaded and is not imported. When it is absent,
    // no tag can belong to its classes, and both callers read null as having no predefined tags.
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* parsing = PyDict_GetItemString(modules, "quarvex.running.parsing");
    if (!parsing) return nullptr;
    PyObject* capsule = PyObject_GetAttrString(parsing, "_predefined_tags");
    if (!capsule) {
        PyErr_Clear();
        return nullptr;
    }
    // The capsule's name is compared first, so an unrelated object stored under the attribute
    // gives null instead of a pointer of the wrong type.
    void* pointer = PyCapsule_IsValid(capsule, qr::predefined_tags_capsule)
                        ? PyCapsule_GetPointer(capsule, qr::predefined_tags_capsule)
                        : nullptr;
    Py_DECREF(capsule);
    return static_cast<const qr::PredefinedTags*>(pointer);
}

// The model tags of the parsing module gather a model's literals in a list
// they hold between lines. Each log starts them on a new list of its own, so
// nothing of an earlier log joins its model, and the list a finished read
// returned is never extended again.
void start_model_lists(py::handle tags) {
    const qr::PredefinedTags* own = predefined_tags();
    if (!own) return;  // without the parsing module there are no model tags
    for (py::handle item : tags.attr("items")()) {
        py::object tag = py::reinterpret_borrow<py::tuple>(item)[1];
        // The instance test lets subclasses of the model tag through as well, so tags read by
        // their own match also get a new list. By contrast, own_match asks for the exact type.
        int model_tag = PyObject_IsInstance(tag.ptr(), own->model_type);
        if (model_tag < 0) throw py::error_already_set();
        if (model_tag) tag.attr("accumulator") = py::list();
    }
}

// Prepares results for tags that may not match at all: a tag with history starts with an empty
// list, another with None. A tag named cost with a timestamp and no history gets time_cost and
// cost, both None, so the keys are present even after an empty log.
void init_parser(py::object self, py::object info_parser) {
    self.attr("info_parser") = info_parser;
    py::dict parsed;
    py::object tags = info_parser.attr("tags");
    // The lists must be renewed before fast_tags runs, because that stores each model tag's
    // accumulator in its FastTag. Renewed later, the reader would extend a list the tag no longer
    // holds.
    start_model_lists(tags);
    for (py::handle item : tags.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object name = pair[0], tag = pair[1];
        if (truthy(tag.attr("save_history"))) {
            parsed[name] = py::list();
        } else {
            if (truthy(tag.attr("timestamp"))) parsed[time_key(name)] = py::none();
            parsed[name] = py::none();
        }
    }
    self.attr("parsed") = parsed;
}

// Offers the line to the tags in the order of their mapping; a match by one tag does not stop the
// others. None from match means no match, so a value of 0 or an empty list is still recorded. With
// history the values pile up in a list, without it a later match replaces the earlier one.
void process_line(py::object self, py::object line, py::object time) {
    py::object tags = self.attr("info_parser").attr("tags");
    py::object parsed = self.attr("parsed");
    for (py::handle item : tags.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object name = pair[0], tag = pair[1];
        py::object value = tag.attr("match")(line);
        if (value.is_none()) continue;
        if (truthy(tag.attr("save_history"))) {
            // The pair is made only when the line had a time, so one history may hold both forms:
            // 7 from a plain line and (12, 7) from a line stamped 12.
            if (!time.is_none() && truthy(tag.attr("timestamp"))) value = py::make_tuple(time, value);
            steal(PyObject_GetItem(parsed.ptr(), name.ptr())).attr("append")(value);
            continue;
        }
        if (truthy(tag.attr("timestamp"))) {
            // The time is written even when it is None, so that it belongs to the value stored
            // next and no time of an earlier match stays behind.
            if (PyObject_SetItem(parsed.ptr(), time_key(name).ptr(), time.ptr()) < 0) throw py::error_already_set();
        }
        if (PyObject_SetItem(parsed.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
}

// Closes the log on every way out of the read.
struct ClosingFile {
    py::object file;
    ~ClosingFile() {
        if (!file) return;
        // Leaving by an error: that error is the one reported, whatever
        // close() says.
        PyObject *type, *value, *traceback;
        // The pending error is set aside because Python code must not be run with one set, and it
        // is put back at the end. An error from close() is dropped here, since a destructor has no
        // caller to report it to.
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* result = PyObject_CallMethod(file.ptr(), "close", nullptr);
        if (result)
            Py_DECREF(result);
        else
            PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    void close() {
        // The handle is moved out before the call, which leaves file empty: if close() throws, the
        // destructor finds nothing to close a second time. On this path the error of close() does
        // reach the caller.
        py::object f = std::move(file);
        f.attr("close")();
    }
};

// The pieces of one log line: its time (when the line carries the timestamp
// prefix and a decimal time) and the text offered to the tags.
constexpr std::string_view stdout_prefix = "QUARVEX_STDOUT";

// Reads the time text as the interpreter's int() does; null (and no error)
// when it is not a decimal integer.
py::object parse_time(std::string_view text) {
    // Whatever read_integer declines goes on to the interpreter below, whose int() also takes
    // forms such as 1_000 or decimal digits outside ASCII.
    qr::IntegerToken token;
    if (qr::read_integer(text, token)) {
        PyObject* number = qr::integer_object(token);
        if (number) return py::reinterpret_steal<py::object>(number);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    // The text was cut at spaces, which are single bytes in UTF-8, so no character is split. The
    // surrogatepass handler mirrors the one in utf8_chunk; without it, text encoded there could be
    // refused here.
    py::object piece = steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
    PyObject* number = PyLong_FromUnicodeObject(piece.ptr(), 10);
    if (number) return py::reinterpret_steal<py::object>(number);
    // Only a ValueError means that the text is no number. Another error, such as running out of
    // memory, is passed on.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// ---- the in-place reader for the predefined tags

enum class Kind { answer, model, cost };

// Holds what the in-place reader needs of one tag, read once before the log so that matching a
// line needs no attribute lookups. The references are owned and keep the Python objects alive
// during the read.
struct FastTag {
    Kind kind;
    py::object name;
    py::object time_name;  // set for a tag with timestamp and without history
    bool save_history;
    bool timestamp;
    py::object tag;
    // The tuple owns the strings whose cached UTF-8 bytes the views below point into, so it has to
    // live as long as they do. Both have the same order: an index found among the views picks the
    // answer from the tuple.
    py::tuple answers;
    std::vector<std::string_view> answer_views;
    py::object accumulator;  // the model tag's current list
};

// Tells whether a call of tag.match would reach the original method: the type is exactly the
// predefined one, the class still holds that method, and the instance has no match of its own. The
// instance dictionary may not exist yet, hence the two null tests.
bool own_match(PyObject* tag, PyObject* type, PyObject* original) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(tag)) != type) return false;
    if (PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type)->tp_dict, "match") != original) return false;
    PyObject** dict = _PyObject_GetDictPtr(tag);
    return !(dict && *dict && PyDict_GetItemString(*dict, "match"));
}

// The in-place reader takes a flag once, whereas process_line asks for its truth at each match, so
// only a real bool is accepted. A flag of 1 or a missing one gives false, and out is to be used
// only after true.
bool exact_flag(py::handle tag, const char* name, bool& out) {
    PyObject* value = PyObject_GetAttrString(tag.ptr(), name);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    bool is_bool = PyBool_Check(value);
    out = value == Py_True;
    Py_DECREF(value);
    return is_bool;
}

// The tags of `info` as predefined tags, or false when the in-place reader
// cannot stand in for the tags' own methods.
bool fast_tags(py::handle info, py::handle parser, std::vector<FastTag>& out) {
    // A refusal comes before the file is read and leaves the tags unchanged, so the caller can
    // turn to read_lines. The output vector may then hold the tags accepted so far and must not be
    // used.
    const qr::PredefinedTags* own = predefined_tags();
    if (!own) return false;
    if (reinterpret_cast<PyObject*>(Py_TYPE(info.ptr())) != own->parsing_info_type) return false;
    // The lookup goes through the type and its bases, so a replaced class attribute or an override
    // in a subclass is noticed. It gives a borrowed reference, and there is nothing to release.
    if (_PyType_Lookup(Py_TYPE(parser.ptr()), py::str("process_line").ptr()) != state.process_line) return false;
    py::object parsed = parser.attr("parsed");
    // The reader stores its results with the C dictionary functions, which would go past the
    // overridden methods of a dict subclass. Hence only an exact dict will do.
    if (!PyDict_CheckExact(parsed.ptr())) return false;
    py::object tags = info.attr("tags");
    if (!PyDict_CheckExact(tags.ptr())) return false;
    PyObject *key, *value;
    Py_ssize_t position = 0;
    // PyDict_Next hands out borrowed references and needs the dictionary to keep its size during
    // the loop. It follows insertion order, so the tags are tried in the same order as in
    // process_line.
    while (PyDict_Next(tags.ptr(), &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        FastTag fast;
        if (own_match(value, own->answer_type, own->answer_match))
            fast.kind = Kind::answer;
        else if (own_match(value, own->model_type, own->model_match))
            fast.kind = Kind::model;
        else if (own_match(value, own->cost_type, own->cost_match))
            fast.kind = Kind::cost;
        else
            return false;
        fast.tag = py::reinterpret_borrow<py::object>(value);
        fast.name = py::reinterpret_borrow<py::object>(key);
        if (!exact_flag(value, "save_history", fast.save_history) || !exact_flag(value, "timestamp", fast.timestamp))
            return false;
        if (!fast.save_history && fast.timestamp) fast.time_name = time_key(key);
        if (fast.kind == Kind::answer) {
            py::object answers = fast.tag.attr("answers");
            if (!PyTuple_CheckExact(answers.ptr())) return false;
            fast.answers = py::reinterpret_borrow<py::tuple>(answers);
            for (py::handle answer : fast.answers) {
                if (!PyUnicode_CheckExact(answer.ptr())) return false;
                Py_ssize_t size = 0;
                // The bytes are cached inside the string object, so the view needs no copy. An
                // answer that cannot be encoded, such as one with a lone surrogate, sends the log
                // to the other reader.
                const char* data = PyUnicode_AsUTF8AndSize(answer.ptr(), &size);
                if (!data) {
                    PyErr_Clear();
                    return false;
                }
                fast.answer_views.emplace_back(data, static_cast<std::size_t>(size));
            }
        } else if (fast.kind == Kind::model) {
            // One model tag under two names shares its list through its own
            // attribute, which only its own `match` follows.
            for (const FastTag& other : out)
                if (other.tag.ptr() == fast.tag.ptr()) return false;
            fast.accumulator = fast.tag.attr("accumulator");
            if (!PyList_CheckExact(fast.accumulator.ptr())) return false;
        }
        out.push_back(std::move(fast));
    }
    return true;
}

class InPlaceReader {
public:
    InPlaceReader(std::vector<FastTag>& tags, py::object parsed) : tags_(tags), parsed_(std::move(parsed)) {}

    // Takes one line, with its newline if it has one. In "QUARVEX_STDOUT 12 s OK" the spaces are
    // at 14 and 17, so the time text is "12", and dropping 18 characters leaves "s OK" for the
    // tags. When the second piece is not a number, the line is offered whole and without a time.
    void line(std::string_view text) {
        py::object time;
        if (text.substr(0, stdout_prefix.size()) == stdout_prefix) {
            std::size_t first = text.find(' ');
            std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
            if (second != std::string_view::npos) {
                time = parse_time(text.substr(first + 1, second - first - 1));
                if (time) text.remove_prefix(second + 1);
            }
        }
        for (FastTag& tag : tags_) {
            py::object value = match(tag, text);
            if (value) record(tag, value, time);
        }
    }

private:
    // Returns an empty object for no match, where a tag's own match returns None.
    py::object match(FastTag& tag, std::string_view text) {
        switch (tag.kind) {
            case Kind::answer: {
                long index = qr::answer_index(text, tag.answer_views);
                if (index < 0) return py::object();
                return tag.answers[static_cast<std::size_t>(index)];
            }
            case Kind::model:
                switch (qr::model_line(text, literals_)) {
                    case qr::ModelLine::other:
                        return py::object();
                    case qr::ModelLine::restart:
                        // The new list goes to both the FastTag and the tag itself, which have to
                        // name the same object. A list recorded earlier is left as it was, and
                        // nothing is recorded for the restart itself.
                        tag.accumulator = py::list();
                        tag.tag.attr("accumulator") = tag.accumulator;
                        return py::object();
                    case qr::ModelLine::literals: {
                        PyObject* converted = qr::integer_list(literals_);
                        if (!converted) {
                            // Null without a pending error counts as no match, and the accumulator
                            // stays unchanged.
                            if (PyErr_Occurred()) throw py::error_already_set();
                            return py::object();
                        }
                        py::object owner = py::reinterpret_steal<py::object>(converted);
                        Py_ssize_t end = PyList_GET_SIZE(tag.accumulator.ptr());
                        // Assigning to the empty slice at the end extends the list in place. The
                        // mapping thus keeps holding the same growing object: [1, -2] followed by
                        // a line that yields [3] becomes [1, -2, 3].
                        if (PyList_SetSlice(tag.accumulator.ptr(), end, end, converted) < 0)
                            throw py::error_already_set();
                        return tag.accumulator;
                    }
                }
                return py::object();
            case Kind::cost: {
                qr::IntegerToken cost;
                if (!qr::cost_line(text, cost)) return py::object();
                PyObject* value = qr::integer_object(cost);
                if (!value && PyErr_Occurred()) throw py::error_already_set();
                // The pointer may still be null here, without an error; the empty object it makes
                // is then taken as no match.
                return py::reinterpret_steal<py::object>(value);
            }
        }
        return py::object();
    }

    // Applies the storing rules of process_line, with an empty object in place of None for a
    // missing time. Since time_name is set just for tags with a timestamp and no history, testing
    // it covers both flags.
    void record(const FastTag& tag, py::object value, const py::object& time) {
        if (tag.save_history) {
            if (time && tag.timestamp) value = py::make_tuple(time, value);
            PyObject* list = PyDict_GetItemWithError(parsed_.ptr(), tag.name.ptr());
            if (!list) {
                // A missing key gives null without an error, so the KeyError that ordinary
                // indexing would raise is set by hand before the throw.
                if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, tag.name.ptr());
                throw py::error_already_set();
            }
            // PyList_Append returns 0 or -1, so -2 is free to mark an object that is not an exact
            // list and whose own append method has to be called.
            int appended = PyList_CheckExact(list) ? PyList_Append(list, value.ptr()) : -2;
            if (appended == -2) py::handle(list).attr("append")(value);
            else if (appended < 0) throw py::error_already_set();
            return;
        }
        if (tag.time_name && PyDict_SetItem(parsed_.ptr(), tag.time_name.ptr(), time ? time.ptr() : Py_None) < 0)
            throw py::error_already_set();
        if (PyDict_SetItem(parsed_.ptr(), tag.name.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }

    // Kept by reference, so the caller's vector has to outlive the reader.
    std::vector<FastTag>& tags_;
    py::object parsed_;
    std::vector<qr::IntegerToken> literals_;
};

// The view points into the string's cached bytes, or into keep when lone surrogates force a
// separate encoding. Both the chunk and keep must therefore outlive the view.
std::string_view utf8_chunk(py::handle chunk, py::object& keep) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(chunk.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        keep = steal(PyUnicode_AsEncodedString(chunk.ptr(), "utf-8", "surrogatepass"));
        return {PyBytes_AS_STRING(keep.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(keep.ptr()))};
    }
    return {data, static_cast<std::size_t>(size)};
}

void read_in_place(py::handle file, std::vector<FastTag>& tags, py::object parsed) {
    InPlaceReader reader(tags, std::move(parsed));
    py::object read = file.attr("read");
    // A text file counts in characters, so this asks for up to 262144 of them per read, whatever
    // their size in bytes.
    py::object chunk_size = py::int_(1 << 18);
    std::string carry;  // a line that runs over the end of a chunk
    for (;;) {
        py::object chunk = read(chunk_size);
        if (!PyUnicode_Check(chunk.ptr())) throw py::type_error("the log reader expects text");
        // An empty string is how a text file reports its end; a short chunk does not end the loop.
        if (PyUnicode_GET_LENGTH(chunk.ptr()) == 0) break;
        py::object keep;
        std::string_view text = utf8_chunk(chunk, keep);
        std::size_t start = 0;
        // The newline stays part of the line, as it does when read_lines iterates over the file.
        // If one chunk holds ab, a newline and cd, and the next holds e, a newline and f, the
        // lines are ab, then cde joined through carry, then f after the loop.
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
            std::string_view line = text.substr(start, end + 1 - start);
            if (carry.empty()) {
                reader.line(line);
            } else {
                carry.append(line);
                reader.line(carry);
                carry.clear();
            }
        }
        // The unfinished rest is copied because the view is valid only as long as this chunk. A
        // line longer than a chunk simply grows by further appends.
        carry.append(text.substr(start));
    }
    // The last line of a log may lack a newline and would otherwise be lost.
    if (!carry.empty()) reader.line(carry);
}

// ---- the reader for any tags

void read_lines(py::handle file, py::object parser) {
    // When the type still has the original process_line, the loop calls the C++ function directly.
    // Otherwise the bound method is fetched once, and the override receives each line.
    bool own = _PyType_Lookup(Py_TYPE(parser.ptr()), py::str("process_line").ptr()) == state.process_line;
    py::object process = own ? py::object() : parser.attr("process_line");
    py::str prefix(stdout_prefix.data(), stdout_prefix.size());
    py::str blank(" ");
    py::object iterator = steal(PyObject_GetIter(file.ptr()));
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object line = py::reinterpret_steal<py::object>(next);
        py::object time = py::none();
        if (truthy(line.attr("startswith")(prefix))) {
            // At most two splits are made, so spaces in the message survive: "QUARVEX_STDOUT 12 c
            // a b" gives three pieces with "c a b" last. With fewer pieces the line stays whole
            // and its time None, as in the in-place reader.
            py::object pieces = steal(PyUnicode_Split(line.ptr(), blank.ptr(), 2));
            if (PyList_GET_SIZE(pieces.ptr()) == 3) {
                PyObject* number = PyLong_FromUnicodeObject(PyList_GET_ITEM(pieces.ptr(), 1), 10);
                if (number) {
                    time = py::reinterpret_steal<py::object>(number);
                    line = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(pieces.ptr(), 2));
                } else if (PyErr_ExceptionMatches(PyExc_ValueError)) {
                    PyErr_Clear();
                } else {
                    throw py::error_already_set();
                }
            }
        }
        if (own)
            process_line(parser, line, time);
        else
            process(line, time);
    }
    // PyIter_Next returns null both at the end and on failure; only the error indicator tells them
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
}

// The parser has to be created before fast_tags is asked, since its constructor renews the model
// lists and makes the parsed mapping. If the read throws, the lists stay with the tags until the
// next parser made for them renews them.
py::object general_parser(py::object path, py::object parsing_info) {
    py::object parser = steal(PyObject_CallOneArg(state.general_parser_type, parsing_info.ptr()));
    py::dict options;
    // Bytes that cannot be decoded become replacement characters, so stray bytes in a log do not
    // end the read with a decoding error.
    options["errors"] = py::str("replace");
    ClosingFile log{py::module_::import("io").attr("open")(path, "r", **options)};
    std::vector<FastTag> tags;
    if (fast_tags(parsing_info, parser, tags))
        read_in_place(log.file, tags, parser.attr("parsed"));
    else
        read_lines(log.file, parser);
    log.close();
    start_model_lists(parsing_info.attr("tags"));
    return parser.attr("parsed");
}

// ------------------------------------------------------- output records

py::object parsing_info_class() {
    py::module_ running = py::module_::import("quarvex.running");
    return running.attr("ParsingInfo");
}

// The chosen template decides which tags, and so which keys, the mapping has. The load functions
// read model and sat, and also cost for maxsat; a key that is not there raises in entry.
py::object load_output(py::object path, py::object model_format, const char* output_format) {
    py::dict options;
    options["output_format"] = py::str(output_format);
    options["model_format"] = model_format;
    py::object templ = parsing_info_class().attr("from_template")(**options);
    return general_parser(std::move(path), templ);
}

py::object entry(py::handle parsed, const char* key) { return steal(PyObject_GetItem(parsed.ptr(), py::str(key).ptr())); }

// A typed named tuple made as a class statement with field annotations
// would make it, with `verify_on` as its one method.
py::object output_record(py::module_& m, const char* name, py::dict annotations, py::object verify_on) {
    py::object types = py::module_::import("types");
    py::object named_tuple = py::module_::import("typing").attr("NamedTuple");
    std::string module_name = m.attr("__name__").cast<std::string>();
    // The body runs inside new_class, before the class exists, and fills the namespace from which
    // NamedTuple takes its fields. The order of the annotations is the order of the fields, and
    // the load functions pass their values by position in that order.
    py::object body = py::cpp_function([=](py::object ns) {
        ns["__module__"] = py::str(module_name);
        ns["__qualname__"] = py::str(name);
        ns["__annotations__"] = annotations;
        ns["verify_on"] = verify_on;
    });
    return types.attr("new_class")(name, py::make_tuple(named_tuple), py::dict(), body);
}

template <typename Func>
py::object method_function(py::module_& m, const char* name, Func&& f, const char* doc) {
    py::options options;
    options.disable_function_signatures();
    // With is_method the function binds its instance once it sits in a class body, and pybind11
    // supplies the name of the self argument, which is why only formula is named.
    return py::cpp_function(std::forward<Func>(f), py::name(name), py::is_method(m), py::arg("formula"), doc);
}

}  // namespace

QUARVEX_MODULE(loaders, m) {
    m.doc() = "The run-log reader, the records of a solver's output and the check of a reported model.";
    py::object wcnf = py::module_::import("quarvex.formulas").attr("WCNF");
    m.attr("WCNF") = wcnf;
    // The state takes a reference of its own and does not give it back, so the object stays alive
    // behind the raw pointer.
    state.wcnf = wcnf.inc_ref().ptr();
    py::module_ typing = py::module_::import("typing");
    m.attr("NamedTuple") = typing.attr("NamedTuple");
    m.attr("Optional") = typing.attr("Optional");
    m.attr("List") = typing.attr("List");

    {
        py::options options;
        options.disable_function_signatures();
        m.def("_verify", &verify, py::arg("model"), py::arg("formula"), py::arg("cost") = py::none(),
              "True when `model` satisfies `formula` (the hard clauses of a WCNF) and, when `cost`\n"
              "is given, the formula's cost of the model equals it. A model of None is verified\n"
              "only when no cost is given.");
    }

    py::object optional = typing.attr("Optional");
    py::object list_of_ints = typing.attr("List")[py::type::of(py::int_())];
    py::object optional_model = optional[list_of_ints];
    py::object optional_text = optional[py::type::of(py::str())];
    py::object optional_int = optional[py::type::of(py::int_())];

    py::dict sat_fields;
    sat_fields["model"] = optional_model;
    sat_fields["sat"] = optional_text;
    py::object sat_output = output_record(
        m, "SatSolverOutput", sat_fields,
        method_function(m, "verify_on",
                        [](py::object self, py::object formula) {
                            // A cost of None skips the cost check, and a record without a model
                            // verifies as true whatever the formula.
                            return verify(self.attr("model"), formula, py::none());
                        },
                        "Whether the reported model satisfies `formula`."));
    m.attr("SatSolverOutput") = sat_output;
    state.sat_output = sat_output.inc_ref().ptr();

    py::dict maxsat_fields;
    maxsat_fields["model"] = optional_model;
    maxsat_fields["sat"] = optional_text;
    maxsat_fields["cost"] = optional_int;
    py::object maxsat_output = output_record(
        m, "MaxSatSolverOutput", maxsat_fields,
        method_function(m, "verify_on",
                        [](py::object self, py::object formula) {
                            // A record with a cost but no model verifies as false; one with
                            // neither verifies as true.
                            return verify(self.attr("model"), formula, self.attr("cost"));
                        },
                        "Whether the reported model is feasible for `formula` with the reported cost."));
    m.attr("MaxSatSolverOutput") = maxsat_output;
    state.maxsat_output = maxsat_output.inc_ref().ptr();

    py::object general_parser_type =
        ClassBuilder(m, "GeneralParser")
            .doc("Reads one log: every line is offered to every tag of a ParsingInfo, and the matches\n"
                 "fill the mapping `parsed`.")
            .method("__init__", &init_parser, py::arg("info_parser"))
            .method("process_line", &process_line, py::arg("line"), py::arg("time") = py::none())
            .build();
    m.attr("GeneralParser") = general_parser_type;
    state.general_parser_type = general_parser_type.inc_ref().ptr();
    // The lookup gives a borrowed reference, so the count is raised below. Holding the function
    // keeps its address from being reused, which the identity tests in fast_tags and read_lines
    // need even after the class attribute is replaced.
    state.process_line =
        PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(general_parser_type.ptr())->tp_dict, "process_line");
    Py_XINCREF(state.process_line);

    py::options options;
    options.disable_function_signatures();
    m.def("general_parser", &general_parser, py::arg("path"), py::arg("parsing_info"),
          "The parsed mapping of the log at `path`, read through `parsing_info`.");
    m.def(
        "load_sat_output",
        [](py::object path, py::object model_format) {
            py::object parsed = load_output(std::move(path), std::move(model_format), "sat");
            // The temporaries made by entry live until the end of the whole expression, so the
            // borrowed pointers stay valid during the call.
            return steal(PyObject_CallFunctionObjArgs(state.sat_output, entry(parsed, "model").ptr(),
                                                      entry(parsed, "sat").ptr(), nullptr));
        },
        py::arg("path"), py::arg("model_format"), "The SatSolverOutput of the solver output file at `path`.");
    m.def(
        "load_maxsat_output",
        [](py::object path, py::object model_format) {
            py::object parsed = load_output(std::move(path), std::move(model_format), "maxsat");
            py::object model = entry(parsed, "model"), sat = entry(parsed, "sat"), cost = entry(parsed, "cost");
            return steal(
                PyObject_CallFunctionObjArgs(state.maxsat_output, model.ptr(), sat.ptr(), cost.ptr(), nullptr));
        },
        py::arg("path"), py::arg("model_format"), "The MaxSatSolverOutput of the solver output file at `path`.");
}
