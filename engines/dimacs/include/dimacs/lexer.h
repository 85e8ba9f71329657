// Lexical functions of the DIMACS formats, over a BufferUtil.
//
// Whitespace is every byte from 9 to 32, newlines included: it separates
// tokens anywhere. Every function that meets a byte it does not allow throws
// UnexpectedCharacter with that byte (END_OF_INPUT where input ran out).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dimacs/buffers.h"
#include "dimacs/errors.h"
#include "dimacs/weights.h"

namespace dimacs {

[[noreturn, gnu::cold]] void throw_unexpected(int byte);

inline bool is_whitespace(int byte) noexcept { return byte >= 9 && byte <= 32; }
inline bool is_digit(int byte) noexcept { return byte >= '0' && byte <= '9'; }

inline void skipWhitespace(BufferUtil& in) {
    while (is_whitespace(*in)) ++in;
}

// Skips the rest of the line, its newline included.
inline void skipLine(BufferUtil& in) {
    for (;;) {
        const int byte = *in;
        if (byte == END_OF_INPUT) return;
        ++in;
        if (byte == '\n') return;
    }
}

// The input must continue with exactly `text`, byte by byte.
inline void eagerMatch(BufferUtil& in, const char* text) {
    for (; *text != '\0'; ++text) {
        if (*in != static_cast<unsigned char>(*text)) throw_unexpected(*in);
        ++in;
    }
}

// One or more digits starting at `byte` (the current byte of `in`), as a
// value up to INT_MAX; a digit that takes it out of range is refused.
inline int parseDigits(BufferUtil& in, int byte) {
    if (!is_digit(byte)) throw_unexpected(byte);
    std::uint64_t value = 0;
    do {
        value = value * 10 + static_cast<unsigned>(byte - '0');
        if (value > static_cast<std::uint64_t>(INT_MAX)) throw_unexpected(byte);
        ++in;
        byte = *in;
    } while (is_digit(byte));
    return static_cast<int>(value);
}

// A count of a problem line: whitespace, then one or more digits. A value
// above INT_MAX is refused at the digit that takes it out of range.
inline int parseNatural(BufferUtil& in) {
    skipWhitespace(in);
    return parseDigits(in, *in);
}

// A literal: whitespace, one optional sign, one or more digits. Magnitudes
// above INT_MAX (so INT_MIN too) are refused at the digit that leaves the
// range.
inline int parseInt(BufferUtil& in) {
    skipWhitespace(in);
    int byte = *in;
    bool negative = false;
    if (byte == '-') {
        negative = true;
        ++in;
        byte = *in;
    } else if (byte == '+') {
        ++in;
        byte = *in;
    }
    const int magnitude = parseDigits(in, byte);
    return negative ? -magnitude : magnitude;
}

// Literals up to the terminating 0 (not stored), appended to `literals`;
// `max_variable` is raised to the largest variable seen.
inline void readVector(BufferUtil& in, std::vector<int>& literals, int& max_variable) {
    for (;;) {
        const int literal = parseInt(in);
        if (literal == 0) return;
        literals.push_back(literal);
        const int variable = literal < 0 ? -literal : literal;
        if (variable > max_variable) max_variable = variable;
    }
}

// The fractional digits after the '.' of a weight (the '.' is current):
// the first 9 digits count, later ones are read and ignored.
inline long double parseFloat(BufferUtil& in) {
    static constexpr long double powers_of_ten[10] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L,
                                                      1e5L, 1e6L, 1e7L, 1e8L, 1e9L};
    ++in;  // the '.'
    int byte = *in;
    if (!is_digit(byte)) throw_unexpected(byte);
    std::uint32_t fraction = 0;
    int used = 0;
    do {
        if (used < 9) {
            fraction = fraction * 10 + static_cast<unsigned>(byte - '0');
            ++used;
        }
        ++in;
        byte = *in;
    } while (is_digit(byte));
    return static_cast<long double>(fraction) / powers_of_ten[used];
}

inline bool isFloatingPoint(BufferUtil& in) { return *in == '.'; }

// A weight: whitespace, an optional '+', one or more digits, optionally a
// '.' and digits. Weights are never negative: a '-' is refused. The
// integral part is kept exactly when no '.' follows (see Weight); its
// extended-precision reading is exact below 2^64.
inline Weight parseWeight(BufferUtil& in) {
    skipWhitespace(in);
    int byte = *in;
    if (byte == '+') {
        ++in;
        byte = *in;
    }
    if (!is_digit(byte)) throw_unexpected(byte);
    // Below 2^64 the extended type holds every integer exactly, so an
    // integer accumulator gives the same value, only faster.
    constexpr std::uint64_t exact_limit = (UINT64_MAX - 9) / 10;
    Weight weight;
    std::uint64_t exact = 0;
    do {
        exact = exact * 10 + static_cast<unsigned>(byte - '0');
        ++in;
        byte = *in;
    } while (is_digit(byte) && exact <= exact_limit);
    long double value = static_cast<long double>(exact);
    if (is_digit(byte)) {
        // Too long for 64 bits: every further digit is kept as text too.
        weight.digits = std::to_string(exact);
        do {
            weight.digits.push_back(static_cast<char>(byte));
            value = value * 10 + (byte - '0');
            ++in;
            byte = *in;
        } while (is_digit(byte));
    }
    if (isFloatingPoint(in)) {
        value += parseFloat(in);
        weight.digits.clear();
    } else {
        weight.integral = true;
        weight.exact = exact;
    }
    weight.value = value;
    return weight;
}

// A comment (the 'c' is current): copies the bytes up to, not including,
// the newline or the end of input, at most MAX_COMMENT of them, into `out`
// and returns their number; the input is left after the copied bytes. A cut
// never splits a UTF-8 sequence: a sequence the limit would cut is dropped.
inline constexpr std::size_t MAX_COMMENT = 255;

std::size_t utf8_safe_cut(const unsigned char* text, std::size_t length, int next_byte);

inline std::size_t readComment(BufferUtil& in, unsigned char (&out)[MAX_COMMENT]) {
    std::size_t length = 0;
    for (;;) {
        const int byte = *in;
        if (byte == '\n' || byte == END_OF_INPUT) return length;
        if (length == MAX_COMMENT) return utf8_safe_cut(out, length, byte);
        out[length++] = static_cast<unsigned char>(byte);
        ++in;
    }
}

}  // namespace dimacs
