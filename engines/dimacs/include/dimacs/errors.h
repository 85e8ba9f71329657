// Failures of the DIMACS input layer.
//
// These carry exactly the texts the readers report to their callers; the
// interpreter-facing code maps every one of them the same way (the message
// becomes the text of the raised error). Messages are byte strings: an
// unexpected byte of 128 or more is kept as that byte.
#pragma once

#include <exception>
#include <string>

namespace dimacs {

// Common base, so a caller can catch every input failure in one place.
class InputError : public std::exception {
public:
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

protected:
    explicit InputError(std::string message) : message_(std::move(message)) {}

private:
    std::string message_;
};

// A byte that the grammar does not allow at its place, or the end of input
// (END_OF_INPUT, shown as nothing) where more input is required.
class UnexpectedCharacter : public InputError {
public:
    explicit UnexpectedCharacter(int byte);
    int byte() const noexcept { return byte_; }

private:
    int byte_;
};

// The file could not be opened.
class OpenError : public InputError {
public:
    explicit OpenError(const std::string& path) : InputError("Could not open file: " + path) {}
};

// The file was opened but reading it failed (corrupt or truncated data, an
// I/O error, a directory).
class ReadError : public InputError {
public:
    explicit ReadError(const std::string& path) : InputError("Could not read file: " + path) {}
};

}  // namespace dimacs
