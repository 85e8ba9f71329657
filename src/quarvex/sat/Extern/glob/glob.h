// The directory pattern scanner of plug-in discovery: walks the entries of
// one directory whose names match a shell pattern ("dir/*.so").
//
// Matching: '\' is an ordinary character, a leading '.' of a name is only
// matched by a literal '.', and letters match regardless of case.
#pragma once

#include <string>

namespace glob {

struct glob_impl;

class glob {
public:
    explicit glob(const std::string& pattern);
    ~glob();
    glob(const glob&) = delete;
    glob& operator=(const glob&) = delete;

    // Splits the pattern at its last '/' into the directory and the file
    // pattern (no '/': the directory "."), opens the directory and moves to
    // the first match. An empty directory part opens nothing.
    void open(const std::string& pattern);
    void close();
    // Moves to the next matching entry; false when the directory is exhausted.
    bool next();
    // The bare name of the current entry.
    std::string current_match() const;
    bool is_valid() const;
    explicit operator bool() const { return is_valid(); }

private:
    glob_impl* impl_;
};

}  // namespace glob
