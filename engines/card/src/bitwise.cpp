// Bitwise (binary) "at most one": a true literal i forces the fresh bits
// b_1..b_m to spell the number i, so two true literals disagree on a bit.
//
// Size for at most one of n: n * ceil(log2 n) clauses and ceil(log2 n) fresh
// variables.
#include "card/card.h"

namespace card {

namespace {
unsigned bits_for(std::uint64_t n) {
    unsigned bits = 0;
    while ((std::uint64_t{1} << bits) < n) ++bits;
    return bits;
}
}  // namespace

std::uint64_t bitwise_size(std::uint64_t n) { return n * bits_for(n); }

void bitwise_at_most_one(std::span<const Literal> x, VariablePool& pool, ClauseSet& out) {
    const std::size_t n = x.size();
    const unsigned width = bits_for(n);
    std::vector<Literal> bit(width);
    for (unsigned b = 0; b < width; ++b) bit[b] = pool.fresh();
    out.reserve(out.size() + bitwise_size(n), out.literal_count() + 2 * bitwise_size(n));
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned b = 0; b < width; ++b) out.add({-x[i], (i >> b) & 1 ? bit[b] : -bit[b]});
}

}  // namespace card
