// A bounded text buffer for the formula writers.
//
// Lines are separated by single line feeds: the first line has none before
// it and the last none after it, which is what the formula text frame needs
// (the final line feed, when wanted, is added by the caller). The writer
// hands the buffer to its stream whenever `full()` says so, so the buffer
// holds at most one chunk plus the line being built, never the whole text.
#pragma once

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

    void append_decimal(long long value) { commit(write_decimal(claim(kMaxDigits), value)); }

    // Room for `more` characters written straight into the buffer: write
    // them from the returned position, then hand the end to `commit`. Nothing
    // counts until it is committed.
    char* claim(std::size_t more) {
        reserve(more);
        return storage_.data() + size_;
    }
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - storage_.data()); }

    // Writes the decimal form of `value` at `at` (at most kMaxDigits
    // characters) and returns the end.
    static char* write_decimal(char* at, long long value) {
        unsigned long long magnitude = static_cast<unsigned long long>(value);
        if (value < 0) {
            *at++ = '-';
            magnitude = 0 - magnitude;
        }
        return write_unsigned(at, magnitude);
    }

    // The digits are produced in groups of four and eight whose divisions do
    // not wait on each other, which keeps the common short literals cheap.
    static char* write_unsigned(char* at, unsigned long long value) {
        if (value < 10000) return write_up_to_4(at, static_cast<unsigned>(value));
        if (value < 100000000) return write_up_to_8(at, static_cast<unsigned>(value));
        if (value < 10000000000000000ULL) {
            at = write_up_to_8(at, static_cast<unsigned>(value / 100000000));
            write_8(at, static_cast<unsigned>(value % 100000000));
            return at + 8;
        }
        at = write_up_to_4(at, static_cast<unsigned>(value / 10000000000000000ULL));
        unsigned long long rest = value % 10000000000000000ULL;
        write_8(at, static_cast<unsigned>(rest / 100000000));
        write_8(at + 8, static_cast<unsigned>(rest % 100000000));
        return at + 16;
    }

    static constexpr std::size_t kMaxDigits = 24;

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
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    static void write_pair(char* at, unsigned pair) { std::memcpy(at, kDigitPairs + 2 * pair, 2); }

    // value < 10000, without leading zeros.
    static char* write_up_to_4(char* at, unsigned value) {
        if (value < 10) {
            *at = static_cast<char>('0' + value);
            return at + 1;
        }
        if (value < 100) {
            write_pair(at, value);
            return at + 2;
        }
        unsigned high = value / 100, low = value % 100;
        if (value < 1000) {
            *at = static_cast<char>('0' + high);
            write_pair(at + 1, low);
            return at + 3;
        }
        write_pair(at, high);
        write_pair(at + 2, low);
        return at + 4;
    }

    // value < 10000, as exactly four digits.
    static void write_4(char* at, unsigned value) {
        write_pair(at, value / 100);
        write_pair(at + 2, value % 100);
    }

    // value < 100000000, without leading zeros.
    static char* write_up_to_8(char* at, unsigned value) {
        if (value < 10000) return write_up_to_4(at, value);
        at = write_up_to_4(at, value / 10000);
        write_4(at, value % 10000);
        return at + 4;
    }

    // value < 100000000, as exactly eight digits.
    static void write_8(char* at, unsigned value) {
        write_4(at, value / 10000);
        write_4(at + 4, value % 10000);
    }

    void reserve(std::size_t more) {
        if (size_ + more > storage_.size()) [[unlikely]]
            storage_.resize(2 * (size_ + more));
    }

    std::size_t chunk_;
    std::string storage_;
    std::size_t size_ = 0;
    bool printed_before_ = false;
};

}  // namespace quarvex::formulas
