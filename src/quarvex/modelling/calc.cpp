// quarvex.modelling.calc: reading expressions written as text.
//
// `CalcLexer` and `CalcParser` are ordinary classes whose class bodies declare
// the language (token set, patterns, ignored characters, precedence table);
// the work is done by the expression engine (engines/expr): its scanner splits
// the text and its LALR(1) tables drive the parse, while the actions here build
// the tree with the host's operators over the modelling classes.
//
// What a script can change is honoured:
//   - newline runs and illegal characters go through the lexer's own
//     `ignore_newline` and `error`, looked up on the lexer at each call, and
//     scanning goes on from the lexer's `index` afterwards;
//   - `parse` takes any iterator of objects with `type` and `value` (and
//     `index` for the error report); only the lexer's own token iterator is
//     read without making token objects;
//   - the actions import the modelling classes each time they run.
#include "native/classbuilder.h"
#include "native/module_init.h"

#include <Python.h>
#include <structmember.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "expr/grammar.h"
#include "expr/lexer.h"
#include "expr/parser.h"
#include "expr/tokens.h"

namespace py = pybind11;
using quarvex::native::ClassBuilder;

namespace {

// ---------------------------------------------------------------------------
// Interned names and the classes made at module initialisation. Reassigned at
// every initialisation, so a re-import starts from its own objects.

struct ModuleState {
    // Indexed by the integer value of expr::TokenKind. The same strings are the keys of
    // `name_to_kind`, so a kind becomes its name by index and a name becomes its kind by lookup.
    PyObject* token_names[expr::token_kind_count];  // "NAME", ...
    // Null marks a kind whose text varies; `token_value` then cuts the text out of the source.
    PyObject* token_texts[expr::token_kind_count];  // fixed texts ("&", "AND", ...), or null
    PyObject* name_to_kind;                         // dict: token name -> int
    PyObject* newline_type;                         // "ignore_newline"
    PyObject* error_type;                           // "ERROR"
    PyObject* s_index;
    PyObject* s_lineno;
    PyObject* s_type;
    PyObject* s_value;
    PyObject* s_ignore_newline;
    PyObject* s_error;
    PyObject* s_expression;
    PyObject* s_name;
    PyObject* s_force_parenthesis;
    PyObject* s_with_properties;
    PyObject* s_True_Constant;
    PyObject* s_False_Constant;
    PyObject* s_write;
    PyObject* s_print;
    PyObject* package;        // "quarvex.modelling"
    PyObject* model_module;   // "quarvex.modelling.modelling"
    PyObject* s_Bool;
    PyObject* s_If;
    PyObject* s_Iff;
    PyObject* s_BoolConstant;
    PyObject* s_ExpressionProperties;
    PyObject* empty_tuple;
    PyObject* name_kwnames;   // ("name",)
    PyObject* force_kwnames;  // ("force_parenthesis",)
    PyObject* illegal_format; // "Illegal character '%s'"
    // An owned reference. `parse_boolean_environment` looks its classes up here at each call, so a
    // class rebound in the module takes effect; `import_from` passes it as the globals of the
    // import.
    PyObject* module_dict;    // the module's namespace (CalcLexer, CalcParser looked up there)
    PyTypeObject* token_type;
    // Byte offsets of the slots inside a Token, in this exact order: `make_token_class` reads them
    // from the slot descriptors and `make_token` writes through them.
    Py_ssize_t token_offsets[4];  // type, value, lineno, index
    PyTypeObject* iterator_type;
};

// `init_state` fills everything except the token class and its offsets, which `make_token_class`
// adds; both must have run before a token is made.
ModuleState S;

// Gives a new reference and throws on failure, so callers store the result unchecked.
PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;
}

// A view need not end in a zero byte, which the C call relies on, so the text goes through a
// std::string first.
PyObject* intern(std::string_view text) { return intern(std::string(text).c_str()); }

// ---------------------------------------------------------------------------
// Tokens: instances of a slotted class with the fields type, value, lineno
// and index, filled here without a call. A token made here holds only
// strings and ints, so it is left out of the cycle collector, as the host
// does with its own containers of atomic values: a long token list then
// costs no collection passes. (A script that stores a token inside itself
// would make a cycle nobody collects; nothing here does.)

PyObject* make_token(PyObject* type, PyObject* value, PyObject* lineno, Py_ssize_t index) {
    // Made before the token, so that once the token exists nothing else can fail and it is not
    // left with empty slots.
    PyObject* index_object = PyLong_FromSsize_t(index);
    if (!index_object) return nullptr;
    // Allocates without running `__new__` or `__init__`. The memory comes zeroed, so the slots
    // hold no old value that the stores below would have to release.
    PyObject* token = S.token_type->tp_alloc(S.token_type, 0);
    if (!token) {
        Py_DECREF(index_object);
        return nullptr;
    }
    // The first three arguments are borrowed from the caller and get a reference of their own;
    // `index_object` is already owned and simply moves into the token. The order must match
    // `token_offsets`.
    PyObject* fields[4] = {Py_NewRef(type), Py_NewRef(value), Py_NewRef(lineno), index_object};
    for (int i = 0; i < 4; ++i)
        *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(token) + S.token_offsets[i]) = fields[i];
    // The tracked test also answers no for an object without a collector header, so the untrack
    // call is reached only where there is something to untrack.
    if (PyObject_GC_IsTracked(token)) PyObject_GC_UnTrack(token);
    return token;
}

// ---------------------------------------------------------------------------
// The lexer's token iterator: the scanner's position over one text, and the
// line count, kept in step with the lexer's `index` and `lineno` around the
// lexer's own actions.

struct TokenIterator {
    PyObject_HEAD
    PyObject* lexer;
    // An owned reference that `iterator_clear` leaves alone; only the deallocator drops it.
    PyObject* text;
    PyObject* lineno;  // the line number given to the next token
    // Counted in code points, not bytes, and the start of the next scan; `resync` keeps it between
    // 0 and the text's length.
    Py_ssize_t position;
    // Once set, `next_token` answers 0 at once, without scanning or writing the lexer's `index`
    // again.
    bool finished;
};

// A token as a half-open range of code points: begin 2 and end 5 cover characters 2, 3 and 4. No
// string is made until `token_value` or the parser needs one.
struct Scanned {
    expr::TokenKind kind;
    Py_ssize_t begin;
    Py_ssize_t end;
};

// The digit test handed to the scanner. It accepts decimal digits of every script, the same
// characters that int() can read when the NUMBER rule converts the text.
struct UnicodeDigits {
    bool operator()(std::uint32_t c) const noexcept { return Py_UNICODE_ISDECIMAL(static_cast<Py_UCS4>(c)); }
};

// A str stores its characters in 1, 2 or 4 bytes each, so the scanner is instantiated once per
// width and reads the buffer without a copy. Positions are code points in each case and fit
// PyUnicode_Substring directly.
expr::Lexeme scan_text(PyObject* text, Py_ssize_t position) {
    const std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const std::size_t at = static_cast<std::size_t>(position);
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: return expr::scan(PyUnicode_1BYTE_DATA(text), length, at, UnicodeDigits());
    case PyUnicode_2BYTE_KIND: return expr::scan(PyUnicode_2BYTE_DATA(text), length, at, UnicodeDigits());
    default: return expr::scan(PyUnicode_4BYTE_DATA(text), length, at, UnicodeDigits());
    }
}

// After one of the lexer's actions: go on where its `index` says, with the
// line number its `lineno` holds.
bool resync(TokenIterator* it) {
    PyObject* index = PyObject_GetAttr(it->lexer, S.s_index);
    if (!index) return false;
    // Takes an int or anything with `__index__`; a number too large for the machine type raises
    // OverflowError instead of being cut off.
    const Py_ssize_t position = PyNumber_AsSsize_t(index, PyExc_OverflowError);
    Py_DECREF(index);
    // -1 is both the error mark and a value the script may have stored, so only a pending
    // exception counts as failure; a stored -1 goes on to the clamp below.
    if (position == -1 && PyErr_Occurred()) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(it->text);
    // Keeps the next scan inside the text: with a length of 5, an `index` of -3 becomes 0 and one
    // of 9 becomes 5.
    it->position = position < 0 ? 0 : (position > length ? length : position);
    PyObject* lineno = PyObject_GetAttr(it->lexer, S.s_lineno);
    if (!lineno) return false;
    // Stores the new object before releasing the old one, so code run by that release finds a
    // valid field.
    Py_SETREF(it->lineno, lineno);
    return true;
}

// Calls lexer.<method>(token) for the lexeme, with the lexer's `index` set to
// `index_before` first.
bool run_lexer_action(TokenIterator* it, PyObject* method, PyObject* type, PyObject* value, Py_ssize_t begin,
                      Py_ssize_t index_before) {
    PyObject* index = PyLong_FromSsize_t(index_before);
    if (!index) return false;
    // The action must find `index` already set, because the default `error` adds to it and
    // `resync` reads it back afterwards.
    const int set = PyObject_SetAttr(it->lexer, S.s_index, index);
    Py_DECREF(index);
    if (set < 0) return false;
    // The token carries the line number from before the action, so a newline token reports the
    // line it ends, not the one it opens.
    PyObject* token = make_token(type, value, it->lineno, begin);
    if (!token) return false;
    // The return value is dropped; an action influences the scan only through the lexer's `index`
    // and `lineno`, or by raising.
    PyObject* result = PyObject_CallMethodOneArg(it->lexer, method, token);
    Py_DECREF(token);
    if (!result) return false;
    Py_DECREF(result);
    return resync(it);
}

// The next token of the text: 1 and `out`, 0 at the end, -1 with an exception.
int next_token(TokenIterator* it, Scanned& out) {
    if (it->finished) return 0;
    // Newline runs and illegal characters yield no token, so the loop scans again from wherever
    // the action left the position. An `error` override has to move `index` forward: left where it
    // was, the same character comes up again.
    for (;;) {
        const expr::Lexeme lexeme = scan_text(it->text, it->position);
        const Py_ssize_t begin = static_cast<Py_ssize_t>(lexeme.begin);
        const Py_ssize_t end = static_cast<Py_ssize_t>(lexeme.end);
        switch (lexeme.kind) {
        case expr::LexemeKind::TOKEN:
            // An ordinary token moves only the iterator. The lexer's own `index` is written just
            // before an action and at the end of the text.
            it->position = end;
            out = {lexeme.token, begin, end};
            return 1;
        case expr::LexemeKind::END: {
            // Set before the attribute is stored, so that after a failing store the next call
            // reports the end and does not scan again.
            it->finished = true;
            it->position = end;
            PyObject* index = PyLong_FromSsize_t(end);
            if (!index) return -1;
            const int set = PyObject_SetAttr(it->lexer, S.s_index, index);
            Py_DECREF(index);
            return set < 0 ? -1 : 0;
        }
        case expr::LexemeKind::NEWLINES: {
            PyObject* value = PyUnicode_Substring(it->text, begin, end);
            if (!value) return -1;
            // `index` starts behind the run, so an action that only counts lines needs no move of
            // its own. For a run from 1 to 3 holding two line feeds, `lineno` goes from 1 to 3 and
            // scanning resumes at 3.
            const bool ok = run_lexer_action(it, S.s_ignore_newline, S.newline_type, value, begin, end);
            Py_DECREF(value);
            if (!ok) return -1;
            break;
        }
        case expr::LexemeKind::ILLEGAL: {
            PyObject* value = PyUnicode_Substring(it->text, begin, end);
            if (!value) return -1;
            // Here `index` stays on the illegal character: at position 4 the default `error` makes
            // it 5, skipping exactly one character, while an override may skip further.
            const bool ok = run_lexer_action(it, S.s_error, S.error_type, value, begin, begin);
            Py_DECREF(value);
            if (!ok) return -1;
            break;
        }
        }
    }
}

// The text of a scanned token: the shared fixed text, or a slice.
PyObject* token_value(TokenIterator* it, const Scanned& token) {
    PyObject* fixed = S.token_texts[static_cast<int>(token.kind)];
    if (fixed) return Py_NewRef(fixed);
    return PyUnicode_Substring(it->text, token.begin, token.end);
}

PyObject* iterator_next(PyObject* self) {
    TokenIterator* it = reinterpret_cast<TokenIterator*>(self);
    Scanned token;
    const int found = next_token(it, token);
    // A null result without a pending exception is how the iterator protocol says StopIteration,
    // so 0 and -1 can share this return.
    if (found <= 0) return nullptr;  // StopIteration, or the exception set
    PyObject* value = token_value(it, token);
    if (!value) return nullptr;
    // The token takes its own reference to the value, hence the release that follows.
    PyObject* result = make_token(S.token_names[static_cast<int>(token.kind)], value, it->lineno, token.begin);
    Py_DECREF(value);
    return result;
}

// A lexer may hold its own iterator, which closes a cycle through `lexer`; visiting it lets the
// collector find that. The type is visited because an instance of a heap type owns a reference to
// it.
int iterator_traverse(PyObject* self, visitproc visit, void* arg) {
    TokenIterator* it = reinterpret_cast<TokenIterator*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(it->lexer);
    Py_VISIT(it->lineno);
    return 0;
}

int iterator_clear(PyObject* self) {
    TokenIterator* it = reinterpret_cast<TokenIterator*>(self);
    Py_CLEAR(it->lexer);
    Py_CLEAR(it->lineno);
    return 0;
}

void iterator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Comes first, so that a collection triggered by the releases below does not walk a
    // half-emptied object.
    PyObject_GC_UnTrack(self);
    iterator_clear(self);
    Py_CLEAR(reinterpret_cast<TokenIterator*>(self)->text);
    type->tp_free(self);
    // The instance's reference to its heap type is given back last, since `tp_free` is still read
    // from the type.
    Py_DECREF(type);
}

PyTypeObject* make_iterator_type() {
    static PyType_Slot slots[] = {
        {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
        {Py_tp_traverse, reinterpret_cast<void*>(iterator_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(iterator_clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
        {0, nullptr},
    };
    // Instantiation from Python is disallowed because the fields would be unset; `tokenize` is
    // what creates and fills an iterator.
    static PyType_Spec spec = {
        "quarvex.modelling.calc.TokenIterator", sizeof(TokenIterator), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(type);
}

py::object tokenize(py::object self, py::object text) {
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error("tokenize() expects a string, not " +
                             std::string(Py_TYPE(text.ptr())->tp_name));
    self.attr(S.s_index) = py::int_(0);
    py::object lineno = self.attr(S.s_lineno);
    // The memory arrives with its fields uninitialised. Each is set before the object is tracked,
    // and nothing in between can raise, because `lineno` was read beforehand.
    TokenIterator* it = PyObject_GC_New(TokenIterator, S.iterator_type);
    if (!it) throw py::error_already_set();
    it->lexer = Py_NewRef(self.ptr());
    it->text = Py_NewRef(text.ptr());
    it->lineno = lineno.release().ptr();
    it->position = 0;
    it->finished = false;
    PyObject_GC_Track(it);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(it));
}

void ignore_newline(py::object self, py::object t) {
    py::object value = t.attr(S.s_value);
    // Counts the line feeds of the whole run, so a token of three raises `lineno` by 3. The sum is
    // stored on the instance and leaves the class's starting value alone.
    py::object count = value.attr("count")(py::str("\n"));
    self.attr(S.s_lineno) = py::reinterpret_steal<py::object>(
        [&] {
            PyObject* sum = PyNumber_Add(py::object(self.attr(S.s_lineno)).ptr(), count.ptr());
            if (!sum) throw py::error_already_set();
            return sum;
        }());
}

void error(py::object self, py::object t) {
    py::object value = t.attr(S.s_value);
    // The token's value may be longer than one character; only the first is reported, matching the
    // single step of `index` below.
    py::object first = value[py::int_(0)];
    PyObject* line = PyUnicode_Format(S.illegal_format, first.ptr());
    if (!line) throw py::error_already_set();
    py::object message = py::reinterpret_steal<py::object>(line);
    py::module_::import("builtins").attr(S.s_print)(message);
    // This step is what lets `next_token` go on, as it set `index` to the illegal character itself
    // before the call.
    PyObject* next = PyNumber_Add(py::object(self.attr(S.s_index)).ptr(), py::int_(1).ptr());
    if (!next) throw py::error_already_set();
    self.attr(S.s_index) = py::reinterpret_steal<py::object>(next);
}

// ---------------------------------------------------------------------------
// The parser.

// An owned reference, the parser's value type.
class Ref {
public:
    Ref() = default;
    // Takes over a reference without adding one: hand it a new reference, or wrap a borrowed
    // pointer in Py_NewRef first. Null is allowed and tests as false.
    explicit Ref(PyObject* owned) : object_(owned) {}
    Ref(Ref&& other) noexcept : object_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        Py_XSETREF(object_, other.release());
        return *this;
    }
    // Copying is disabled so that a second reference has to be asked for by name; values travel
    // between scanner, parser and actions by move.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    // Hands the reference to the caller, who must release it; the destructor then finds null and
    // does nothing.
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// `from <module> import <name>`, as a script runs it inside a function: the
// module as sys.modules holds it now, imported first when it is not there.
PyObject* import_from(PyObject* module_name, PyObject* name) {
    PyObject* module = PyImport_GetModule(module_name);
    if (module) {
        PyObject* value = PyObject_GetAttr(module, name);
        Py_DECREF(module);
        // A missing attribute is the one failure that falls through to the full import, which can
        // still load `name` as a submodule of a package. Other exceptions go to the caller.
        if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
        PyErr_Clear();
    } else if (PyErr_Occurred()) {
        return nullptr;
    }
    // The import must get a non-empty name list: without one, importing "quarvex.modelling"
    // returns the top package "quarvex" and the attribute would be looked up on the wrong module.
    Ref fromlist(PyTuple_Pack(1, name));
    if (!fromlist) return nullptr;
    Ref imported(PyImport_ImportModuleLevelObject(module_name, S.module_dict, nullptr, fromlist.get(), 0));
    if (!imported) return nullptr;
    PyObject* value = PyObject_GetAttr(imported.get(), name);
    // A from-import statement reports a missing name as ImportError, so the AttributeError is
    // exchanged for that.
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%U' from '%U'", name, module_name);
    }
    return value;
}

// Python's bool is a subclass of int and counts as a number here too.
bool host_number(PyObject* value) {
    return PyLong_Check(value) || PyFloat_Check(value) || PyComplex_Check(value);
}

// The rule actions. Token values are the tokens' texts.
struct TreeActions {
    using Value = Ref;
    // Borrowed; `parse` holds the object for as long as the actions live.
    PyObject* parser;

    static PyObject* call_with_keyword(PyObject* callable, PyObject* value, PyObject* kwnames) {
        // The empty slot in front lets the callee use the place before its arguments as scratch
        // space, which the offset flag announces. With a positional count of 0, `value` belongs to
        // the one keyword in `kwnames`.
        PyObject* args[2] = {nullptr, value};
        return PyObject_Vectorcall(callable, args + 1, 0 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    }

    static PyObject* make_node(PyObject* module, PyObject* class_name, PyObject* left, PyObject* right) {
        Ref cls(import_from(module, class_name));
        if (!cls) return nullptr;
        return PyObject_CallFunctionObjArgs(cls.get(), left, right, nullptr);
    }

    static PyObject* group(PyObject* inner) {
        // Plain numbers have no `with_properties`, so a parenthesised 3 + 4 is passed on as the
        // int 7; anything else is asked for a version that keeps its parentheses.
        if (host_number(inner)) return Py_NewRef(inner);
        Ref properties_class(import_from(S.model_module, S.s_ExpressionProperties));
        if (!properties_class) return nullptr;
        Ref properties(call_with_keyword(properties_class.get(), Py_True, S.force_kwnames));
        if (!properties) return nullptr;
        return PyObject_CallMethodOneArg(inner, S.s_with_properties, properties.get());
    }

    static PyObject* constant(PyObject* which) {
        Ref cls(import_from(S.model_module, S.s_BoolConstant));
        if (!cls) return nullptr;
        return PyObject_GetAttr(cls.get(), which);
    }

    static PyObject* variable(PyObject* text) {
        Ref cls(import_from(S.package, S.s_Bool));
        if (!cls) return nullptr;
        return call_with_keyword(cls.get(), text, S.name_kwnames);
    }

    bool reduce(expr::Rule rule, Ref* rhs, Ref& out) {
        using expr::Rule;
        // For prefix rules and GROUP this slot belongs to the operator or parenthesis and may be
        // empty, which is why those cases read `rhs[1]`.
        PyObject* a = rhs[0].get();
        // Only a rule of length 3 has an element at index 2; reading it for a shorter rule would
        // leave that rule's values.
        PyObject* b = expr::info(rule).length == 3 ? rhs[2].get() : nullptr;
        PyObject* result = nullptr;
        switch (rule) {
        case Rule::STATEMENT:
            // This is how the result leaves the parser: `parse` reads `expression` back from the
            // object at the end.
            if (PyObject_SetAttr(parser, S.s_expression, a) < 0) return false;
            result = Py_NewRef(a);
            break;
        // The host's operators decide what comes out: two ints give a number straight away, so 2 +
        // 3 becomes 5 and no node is built, while modelling objects answer through their own
        // methods.
        case Rule::PLUS: result = PyNumber_Add(a, b); break;
        case Rule::AND:
        case Rule::ANDAL: result = PyNumber_And(a, b); break;
        case Rule::XOR: result = PyNumber_Xor(a, b); break;
        case Rule::OR:
        case Rule::ORAL: result = PyNumber_Or(a, b); break;
        case Rule::MINUS: result = PyNumber_Subtract(a, b); break;
        case Rule::NOT: result = PyNumber_Invert(rhs[1].get()); break;
        case Rule::TIMES: result = PyNumber_Multiply(a, b); break;
        case Rule::DIVIDE: result = PyNumber_TrueDivide(a, b); break;
        case Rule::POWER: result = PyNumber_Power(a, b, Py_None); break;
        // The comparison's result is kept as an object and not turned into a truth value, so an
        // operand may answer with a node.
        case Rule::EQUALS: result = PyObject_RichCompare(a, b, Py_EQ); break;
        case Rule::LTEQ: result = PyObject_RichCompare(a, b, Py_LE); break;
        case Rule::LT: result = PyObject_RichCompare(a, b, Py_LT); break;
        case Rule::GTEQ: result = PyObject_RichCompare(a, b, Py_GE); break;
        case Rule::GT: result = PyObject_RichCompare(a, b, Py_GT); break;
        case Rule::IF:
        case Rule::IMPLIES: result = make_node(S.package, S.s_If, a, b); break;
        case Rule::IFF: result = make_node(S.package, S.s_Iff, a, b); break;
        case Rule::UMINUS: result = PyNumber_Negative(rhs[1].get()); break;
        case Rule::GROUP: result = group(rhs[1].get()); break;
        case Rule::NUMBER: result = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyLong_Type), a); break;
        case Rule::TRUE: result = constant(S.s_True_Constant); break;
        case Rule::FALSE: result = constant(S.s_False_Constant); break;
        case Rule::NAME: result = variable(a); break;
        }
        // False requires a pending Python exception, because `parse` rethrows whatever is set when
        // a step has FAILED.
        if (!result) return false;
        out = Ref(result);
        return true;
    }
};

// One line on the host's sys.stderr.
void report_syntax_error(PyObject* value, PyObject* index) {
    // A null `value` stands for the end of the input; `index` is then not looked at.
    Ref line(value ? PyUnicode_FromFormat("Syntax error at '%S' (index %S)\n", value, index)
                   : PyUnicode_FromString("Syntax error at end of input\n"));
    if (!line) throw py::error_already_set();
    PyObject* stream = PySys_GetObject("stderr");  // borrowed
    if (!stream || stream == Py_None) return;
    Ref written(PyObject_CallMethodOneArg(stream, S.s_write, line.get()));
    if (!written) throw py::error_already_set();
}

py::object parse(py::object self, py::object tokens) {
    TreeActions actions{self.ptr()};
    expr::Parser<TreeActions> parser(actions);
    expr::Step step = expr::Step::SHIFTED;

    // Tests for the exact type. Any other iterable takes the general branch below, which reads
    // attributes from real token objects.
    if (Py_TYPE(tokens.ptr()) == S.iterator_type) {
        // The lexer's own tokens: read straight from its scanner.
        TokenIterator* it = reinterpret_cast<TokenIterator*>(tokens.ptr());
        Scanned token;
        int found;
        while ((found = next_token(it, token)) == 1) {
            Ref value;
            // The actions use the text of these two kinds only, so operators are pushed with an
            // empty value and cost no string.
            if (token.kind == expr::TokenKind::NAME || token.kind == expr::TokenKind::NUMBER) {
                value = Ref(PyUnicode_Substring(it->text, token.begin, token.end));
                if (!value) throw py::error_already_set();
            }
            step = parser.push(token.kind, std::move(value));
            if (step == expr::Step::SHIFTED) continue;
            if (step == expr::Step::FAILED) throw py::error_already_set();
            // Operator text and index are made only now, for the report. A syntax error gives None
            // rather than an exception, and this path does not reset `expression`.
            Ref text(token_value(it, token));
            Ref index(PyLong_FromSsize_t(token.begin));
            if (!text || !index) throw py::error_already_set();
            report_syntax_error(text.get(), index.get());
            return py::none();
        }
        if (found < 0) throw py::error_already_set();
    } else {
        Ref iterator(PyObject_GetIter(tokens.ptr()));
        if (!iterator) throw py::error_already_set();
        while (Ref token{PyIter_Next(iterator.get())}) {
            Ref type(PyObject_GetAttr(token.get(), S.s_type));
            if (!type) throw py::error_already_set();
            Ref value(PyObject_GetAttr(token.get(), S.s_value));
            if (!value) throw py::error_already_set();
            // An unhashable `type` raises here; an unknown one leaves `kind` null without an
            // exception and is reported as a syntax error at that token.
            PyObject* kind = PyDict_GetItemWithError(S.name_to_kind, type.get());  // borrowed
            if (!kind && PyErr_Occurred()) throw py::error_already_set();
            step = kind ? parser.push(static_cast<expr::TokenKind>(PyLong_AsLong(kind)), Ref(Py_NewRef(value.get())))
                        : expr::Step::SYNTAX_ERROR;
            if (step == expr::Step::SHIFTED) continue;
            if (step == expr::Step::FAILED) throw py::error_already_set();
            // Read only for the report, so tokens without an `index` parse normally as long as no
            // syntax error occurs.
            Ref index(PyObject_GetAttr(token.get(), S.s_index));
            if (!index) throw py::error_already_set();
            report_syntax_error(value.get(), index.get());
            return py::none();
        }
        // PyIter_Next returns null both at the end and on failure; the pending exception tells
        // them apart.
        if (PyErr_Occurred()) throw py::error_already_set();
    }

    // Input that stops too early shows up only here, where there is no token left to name.
    step = parser.finish();
    if (step == expr::Step::FAILED) throw py::error_already_set();
    if (step == expr::Step::SYNTAX_ERROR) {
        report_syntax_error(nullptr, nullptr);
        return py::none();
    }
    return self.attr(S.s_expression);
}

// A new CalcLexer's tokens of `text`, parsed by a new CalcParser; the
// parser's `expression` afterwards.
py::object parse_boolean_environment(py::object text) {
    auto module_class = [](const char* name) {
        PyObject* cls = PyDict_GetItemString(S.module_dict, name);  // borrowed
        if (!cls) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
            throw py::error_already_set();
        }
        return py::reinterpret_borrow<py::object>(cls);
    };
    py::object lexer = module_class("CalcLexer")();
    py::object parser = module_class("CalcParser")();
    // The return value is not needed: after a syntax error the new parser's `expression` is still
    // the None its `__init__` stored, unless a rule has replaced it.
    parser.attr("parse")(lexer.attr("tokenize")(text));
    return parser.attr(S.s_expression);
}

// ---------------------------------------------------------------------------
// Module set-up.

void init_state(py::module_& m) {
    for (int k = 0; k < expr::token_kind_count; ++k) {
        // The table has to be in the order of expr::TokenKind, since `k` serves both as its row
        // and as the kind's value.
        const expr::TokenInfo& info = expr::token_table[k];
        S.token_names[k] = intern(info.name);
        S.token_texts[k] = info.text.empty() ? nullptr : intern(info.text);
    }
    S.name_to_kind = PyDict_New();
    if (!S.name_to_kind) throw py::error_already_set();
    for (int k = 0; k < expr::token_kind_count; ++k) {
        py::int_ kind(k);
        if (PyDict_SetItem(S.name_to_kind, S.token_names[k], kind.ptr()) < 0) throw py::error_already_set();
    }
    S.newline_type = intern("ignore_newline");
    S.error_type = intern("ERROR");
    S.s_index = intern("index");
    S.s_lineno = intern("lineno");
    S.s_type = intern("type");
    S.s_value = intern("value");
    S.s_ignore_newline = intern("ignore_newline");
    S.s_error = intern("error");
    S.s_expression = intern("expression");
    S.s_name = intern("name");
    S.s_force_parenthesis = intern("force_parenthesis");
    S.s_with_properties = intern("with_properties");
    S.s_True_Constant = intern("True_Constant");
    S.s_False_Constant = intern("False_Constant");
    S.s_write = intern("write");
    S.s_print = intern("print");
    S.package = intern("quarvex.modelling");
    S.model_module = intern("quarvex.modelling.modelling");
    S.s_Bool = intern("Bool");
    S.s_If = intern("If");
    S.s_Iff = intern("Iff");
    S.s_BoolConstant = intern("BoolConstant");
    S.s_ExpressionProperties = intern("ExpressionProperties");
    S.empty_tuple = PyTuple_New(0);
    // A vectorcall takes its keyword names as a tuple; these are built once and shared by every
    // call.
    S.name_kwnames = Py_BuildValue("(O)", S.s_name);
    S.force_kwnames = Py_BuildValue("(O)", S.s_force_parenthesis);
    S.illegal_format = intern("Illegal character '%s'");
    if (!S.empty_tuple || !S.name_kwnames || !S.force_kwnames) throw py::error_already_set();
    S.module_dict = Py_NewRef(PyModule_GetDict(m.ptr()));
    S.iterator_type = make_iterator_type();
}

py::object make_token_class(py::module_& m) {
    py::object cls = ClassBuilder(m, "Token")
        .attr("__slots__", py::make_tuple("type", "value", "lineno", "index"))
        .method("__repr__", [](py::object self) {
            return py::str("Token(type={!r}, value={!r}, lineno={}, index={})")
                .format(self.attr(S.s_type), self.attr(S.s_value), self.attr(S.s_lineno), self.attr(S.s_index));
        })
        .build();
    const char* fields[4] = {"type", "value", "lineno", "index"};
    // The class's `__dict__` is a read-only proxy, and the C dict lookup below needs a real dict,
    // hence the copy.
    py::dict members = cls.attr("__dict__").attr("copy")();
    for (int i = 0; i < 4; ++i) {
        PyObject* descriptor = PyDict_GetItemString(members.ptr(), fields[i]);
        // Checked before the cast, as only a slot's member descriptor carries the offset read
        // below.
        if (!descriptor || Py_TYPE(descriptor) != &PyMemberDescr_Type)
            throw py::type_error("token class without its slots");
        S.token_offsets[i] = reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member->offset;
    }
    // The state keeps a reference of its own, so `make_token` still has its type if the module's
    // `Token` is rebound or deleted.
    S.token_type = reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr());
    return cls;
}

}  // namespace

QUARVEX_MODULE(calc, m) {
    // Must come first: the token set below is built from the names interned here.
    init_state(m);
    make_token_class(m);

    py::set token_set;
    for (int k = 0; k < expr::token_kind_count; ++k) token_set.add(py::handle(S.token_names[k]));

    ClassBuilder lexer(m, "CalcLexer", py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))));
    // Lexer and parser classes share this one set object. The patterns added next describe the
    // language to scripts; `scan_text` hands the scanner only the text, position and digit test,
    // so changing a pattern does not change the scan.
    lexer.attr("tokens", token_set);
    for (const expr::TokenInfo& info : expr::token_table)
        lexer.attr(std::string(info.name).c_str(), py::str(std::string(info.pattern)));
    lexer.attr("ignore", py::str(std::string(expr::ignored_characters)))
        .method("ignore_newline", &ignore_newline, py::arg("t"))
        .method("error", &error, py::arg("t"))
        .method("tokenize", &tokenize, py::arg("text"))
        .attr("lineno", py::int_(1))
        .attr("index", py::int_(0));
    m.attr("CalcLexer") = lexer.build();

    py::list levels;
    // Each level becomes a tuple with its associativity first and the token names after it, in the
    // order of the engine's table.
    for (const expr::PrecedenceLevel& level : expr::precedence_table) {
        py::list entry;
        entry.append(py::str(level.associativity == expr::Associativity::LEFT    ? "left"
                             : level.associativity == expr::Associativity::RIGHT ? "right"
                                                                                 : "nonassoc"));
        for (int i = 0; i < level.size; ++i) entry.append(py::str(std::string(level.names[i])));
        levels.append(py::tuple(entry));
    }
    m.attr("CalcParser") = ClassBuilder(m, "CalcParser", py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))))
        .attr("tokens", token_set)
        .attr("precedence", py::tuple(levels))
        .method("__init__", [](py::object self) { self.attr(S.s_expression) = py::none(); })
        .method("parse", &parse, py::arg("tokens"))
        .build();

    py::options options;
    options.disable_function_signatures();
    m.def("parse_boolean_environment", &parse_boolean_environment, py::arg("text"));
}
