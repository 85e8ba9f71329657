// The exception family shared by the native solver core and the plug-ins.
//
// A plug-in reports every failure of an iSAT operation by throwing one of
// these classes. The core catches them by type at the interpreter boundary:
//
//   NotImplementedException    -> NotImplementedError
//   ParameterNotFoundException -> KeyError in get, set and constructor
//                                 keywords; TypeError elsewhere
//   any other QuarvexException -> TypeError
//
// Each carries its full text in what(), which becomes the message of the
// interpreter exception unchanged. Never throw anything outside this family
// from an operation: any other exception ends the interpreter process
// (status 255) after printing
//   "Unexpected Unrecoverable error on Quarvex solver: <display name>".
//
// All texts are built once, in the constructor; a null argument contributes
// nothing to them.
#pragma once

#include <exception>
#include <string>

class QuarvexException : public std::exception {
public:
    ~QuarvexException() override;
    const char* what() const noexcept override;
};

// "Not implemented exception: <name>". Thrown by every default of iSAT,
// with the operation's name.
class NotImplementedException : public QuarvexException {
public:
    explicit NotImplementedException(const char* name);
    ~NotImplementedException() override;
    const char* what() const noexcept override;

private:
    std::string msg;
};

// "Unexpected Python API Error", or "Unexpected Python API Error: <detail>".
class PythonAPIException : public QuarvexException {
public:
    PythonAPIException();
    explicit PythonAPIException(const char* detail);
    ~PythonAPIException() override;
    const char* what() const noexcept override;

private:
    std::string msg;
};

// "Parsing Error", or "Parsing Error. Unexpected character: <c>".
class ParsingException : public QuarvexException {
public:
    ParsingException();
    explicit ParsingException(char c);
    ~ParsingException() override;
    const char* what() const noexcept override;

private:
    std::string msg;
};

// "Could not open file: <path>".
class FileException : public QuarvexException {
public:
    explicit FileException(const char* path);
    ~FileException() override;
    const char* what() const noexcept override;

private:
    std::string msg;
};

// "Key <key> not found in parameters list." Thrown by the set and get
// operations for a key the solver does not know.
class ParameterNotFoundException : public QuarvexException {
public:
    explicit ParameterNotFoundException(const char* key);
    ~ParameterNotFoundException() override;
    const char* what() const noexcept override;

private:
    std::string msg;
};

// "Illegal method call on solver on this state". For an operation that the
// solver cannot answer right now (a model before any satisfiable search...).
class IllegalSolverState : public QuarvexException {
public:
    IllegalSolverState();
    ~IllegalSolverState() override;
    const char* what() const noexcept override;
};
