// Weights of the WCNF format: one weight as read, its integer reading, the
// order between two weights and the exact sum of integer weights.
//
// A weight written without a '.' is an integer and is kept exactly whatever
// its length: in 64 bits while it fits (the usual case, no allocation), as
// its decimal digits beyond. A weight written with a '.' is read in extended
// precision and counts as an integer when it lies within 1e-10 of its
// truncation.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace dimacs {

// The integer reading of a value in extended precision: its truncation
// toward zero, which the value counts as when it lies within 1e-10 of it.
// Values are never negative here; an infinite value never counts.
struct RoundedValue {
    long double origin = 0;
    long double rounded = 0;

    RoundedValue() = default;
    explicit RoundedValue(long double value) : origin(value), rounded(std::trunc(value)) {}
    bool isInteger() const noexcept { return origin - rounded < 1e-10L; }
};

// One weight as read.
struct Weight {
    long double value = 0;    // the reading in extended precision, always set
    bool integral = false;    // written without a '.'
    std::uint64_t exact = 0;  // an integral weight that fits 64 bits
    std::string digits;       // an integral weight beyond: its digits, no leading zero

    bool wide() const noexcept { return !digits.empty(); }
    // The weight is an int: an integral one, or one with a '.' that counts as
    // an integer (RoundedValue).
    bool isInteger() const noexcept { return integral || RoundedValue(value).isInteger(); }
};

// a < b: exact between two integral weights, in extended precision otherwise.
// A wide weight is larger than every weight that fits 64 bits.
inline bool less(const Weight& a, const Weight& b) noexcept {
    if (!a.integral || !b.integral) return a.value < b.value;
    if (a.wide() != b.wide()) return b.wide();
    if (!a.wide()) return a.exact < b.exact;
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
    return a.digits < b.digits;
}

// The exact sum of non-negative integers. Terms that fit 64 bits add up in
// 128 bits (2^64 terms would be needed to overflow them); wider terms add up
// in decimal.
class ExactSum {
public:
    void add(std::uint64_t term) noexcept { narrow_ += term; }
    void add(const std::string& digits);  // decimal digits, no leading zero

    bool fits64() const noexcept { return wide_.empty() && (narrow_ >> 64) == 0; }
    std::uint64_t low64() const noexcept { return static_cast<std::uint64_t>(narrow_); }
    // The whole sum in decimal digits.
    std::string decimal() const;

private:
    unsigned __int128 narrow_ = 0;
    std::string wide_;  // decimal digits, most significant first; empty for 0
};

// Adds the decimal number `digits` to the decimal number `total` in place.
void add_decimal(std::string& total, const std::string& digits);

}  // namespace dimacs
