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
#include <cstring>
#include <string>
#include <string_view>

namespace quarvex::formulas {

class LineBuffer {
public:
    static constexpr std::size_t kDefaultChunk = 64 * 1024;

    explicit LineBuffer(std::size_t chunk = kDefaultChunk) : chunk_(chunk) { storage_.resize(chunk + kSlack); }

    // Starts a new line: a line feed unless this is the first line.
    void begin_line() {
        if (printed_before_) append('\n');
        printed_before_ = true;
    }

    void append(std::string_view piece) {
        reserve(piece.size());
        std::memcpy(storage_.data() + size_, piece.data(), piece.size());
        size_ += piece.size();
    }

    void append(char c) {
        reserve(1);
        storage_[size_++] = c;
    }

    void append_decimal(long long value) {
        reserve(kMaxDigits);
        char* at = storage_.data() + size_;
        size_ += static_cast<std::size_t>(std::to_chars(at, at + kMaxDigits, value).ptr - at);
    }

    // Appends the values, separated by single blanks.
    template <typename Range>
    void append_decimals(const Range& values) {
        bool first = true;
        for (long long value : values) {
            if (!first) append(' ');
            first = false;
            append_decimal(value);
        }
    }

    bool printed_before() const { return printed_before_; }
    bool full() const { return size_ >= chunk_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return std::string_view(storage_.data(), size_); }
    void clear() { size_ = 0; }

private:
    static constexpr std::size_t kSlack = 4096;
    static constexpr std::size_t kMaxDigits = 24;

    void reserve(std::size_t more) {
        if (size_ + more > storage_.size()) storage_.resize(2 * (size_ + more));
    }

    std::size_t chunk_;
    std::string storage_;
    std::size_t size_ = 0;
    bool printed_before_ = false;
};

}  // namespace quarvex::formulas
