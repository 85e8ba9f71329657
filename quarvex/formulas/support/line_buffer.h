// A bounded text buffer for the formula writers.
//
// Lines are separated by single line feeds: the first line has none before
// it and the last none after it, which is what the formula text frame needs
// (the final line feed, when wanted, is added by the caller). The writer
// hands the buffer to its stream whenever `full()` says so, so the buffer
// holds at most one chunk plus the line being built, never the whole text.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvex::formulas {

class LineBuffer {
public:
    static constexpr std::size_t kDefaultChunk = 64 * 1024;

    explicit LineBuffer(std::size_t chunk = kDefaultChunk) : chunk_(chunk) { text_.reserve(chunk + 256); }

    // Starts a new line: a line feed unless this is the first line.
    void begin_line() {
        if (printed_before_) text_.push_back('\n');
        printed_before_ = true;
    }

    void append(std::string_view piece) { text_.append(piece); }
    void append(char c) { text_.push_back(c); }

    void append_decimal(long long value) {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, result.ptr);
    }

    // Appends the literals of one clause, separated by single blanks.
    template <typename Range>
    void append_decimals(const Range& values) {
        bool first = true;
        for (long long value : values) {
            if (!first) text_.push_back(' ');
            first = false;
            append_decimal(value);
        }
    }

    bool printed_before() const { return printed_before_; }
    bool full() const { return text_.size() >= chunk_; }
    bool empty() const { return text_.empty(); }
    std::string_view view() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::size_t chunk_;
    std::string text_;
    bool printed_before_ = false;
};

}  // namespace quarvex::formulas
