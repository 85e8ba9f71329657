// A bounded text buffer for the formula writers.
//
// Lines are separated by single line feeds: the first line has none before
// it and the last none after it, which is what the formula text frame needs
// (the final line feed, when wanted, is added by the caller). The writer
// hands the buffer to its stream whenever `full()` says so, so the buffer
// holds at most one chunk plus the line being built, never the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

    // Appends to `out` the decimal form of the non-negative number spelt by
    // the hexadecimal digits `hex` (0-9 and a-f, most significant first;
    // leading zeros allowed, no digit at all reads as 0). This serves numbers
    // of any length: the digits are taken 32 bits at a time into groups of
    // nine decimal digits, so the work grows with the square of the length.
    static void append_hex_as_decimal(std::string& out, std::string_view hex) {
        constexpr std::uint64_t kGroup = 1000000000;
        std::vector<std::uint32_t> groups;  // base kGroup, least significant first
        groups.reserve(hex.size() * 4 / 29 + 1);
        std::size_t at = 0;
        while (at < hex.size()) {
            // The first piece takes what is left over from whole 32-bit pieces.
            std::size_t take = at == 0 && hex.size() % 8 ? hex.size() % 8 : 8;
            std::uint64_t carry = 0;
            for (std::size_t i = 0; i < take; ++i) carry = carry << 4 | hex_value(hex[at + i]);
            at += take;
            // groups = groups * 2**(4 * take) + piece; every step stays below 2**63.
            unsigned shift = static_cast<unsigned>(4 * take);
            for (std::uint32_t& group : groups) {
                std::uint64_t value = (static_cast<std::uint64_t>(group) << shift) + carry;
                group = static_cast<std::uint32_t>(value % kGroup);
                carry = value / kGroup;
            }
            for (; carry != 0; carry /= kGroup) groups.push_back(static_cast<std::uint32_t>(carry % kGroup));
        }
        if (groups.empty()) {
            out.push_back('0');
            return;
        }
        char digits[kMaxDigits];
        out.append(digits, write_unsigned(digits, groups.back()));
        for (std::size_t i = groups.size() - 1; i-- > 0;) {
            std::uint32_t group = groups[i];
            for (std::size_t k = 9; k-- > 0; group /= 10) digits[k] = static_cast<char>('0' + group % 10);
            out.append(digits, 9);
        }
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
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    static void write_pair(char* at, unsigned pair) { std::memcpy(at, kDigitPairs + 2 * pair, 2); }

    static unsigned hex_value(char c) {
        return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    }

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
