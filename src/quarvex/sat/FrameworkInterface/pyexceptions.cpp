/*
 * Builds the texts that the exception classes return from what(). Most constructors compose the
 * message once and keep it in msg, so what() only hands out a pointer and has nothing left to
 * allocate or throw. That pointer stays valid only as long as the exception object does. The base
 * class and IllegalSolverState return fixed literals instead.
 */
#include "pyexceptions.h"

#include <sstream>

namespace {

// Streams the pieces into one string; a null piece adds nothing.
std::string join(const char* head, const char* tail) {
    std::ostringstream text;
    text << head;
    if (tail != nullptr) text << tail;
    return text.str();
}

}  // namespace

QuarvexException::~QuarvexException() = default;
const char* QuarvexException::what() const noexcept { return "Quarvex exception"; }

// The name is appended as given: "clone" yields "Not implemented exception: clone".
NotImplementedException::NotImplementedException(const char* name)
    : msg(join("Not implemented exception: ", name)) {}
NotImplementedException::~NotImplementedException() = default;
const char* NotImplementedException::what() const noexcept { return msg.c_str(); }

// Without a detail the text ends before the colon; the overload below keeps the colon even when
// the detail is null.
PythonAPIException::PythonAPIException() : msg("Unexpected Python API Error") {}
PythonAPIException::PythonAPIException(const char* detail)
    : msg(join("Unexpected Python API Error: ", detail)) {}
PythonAPIException::~PythonAPIException() = default;
const char* PythonAPIException::what() const noexcept { return msg.c_str(); }

ParsingException::ParsingException() : msg("Parsing Error") {}
// The character goes in raw, so '%' gives "Parsing Error. Unexpected character: %".
ParsingException::ParsingException(char c) : msg("Parsing Error. Unexpected character: ") {
    msg.push_back(c);
}
ParsingException::~ParsingException() = default;
const char* ParsingException::what() const noexcept { return msg.c_str(); }

FileException::FileException(const char* path) : msg(join("Could not open file: ", path)) {}
FileException::~FileException() = default;
const char* FileException::what() const noexcept { return msg.c_str(); }

// The key sits in the middle of the sentence, which the two-piece join() cannot do. A null key is
// skipped, because streaming a null char pointer is undefined behaviour.
ParameterNotFoundException::ParameterNotFoundException(const char* key) {
    std::ostringstream text;
    text << "Key ";
    if (key != nullptr) text << key;
    text << " not found in parameters list.";
    msg = text.str();
}
ParameterNotFoundException::~ParameterNotFoundException() = default;
const char* ParameterNotFoundException::what() const noexcept { return msg.c_str(); }

IllegalSolverState::IllegalSolverState() = default;
IllegalSolverState::~IllegalSolverState() = default;
const char* IllegalSolverState::what() const noexcept {
    return "Illegal method call on solver on this state";
}
