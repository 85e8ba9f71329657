// Pairwise "at most one": one binary clause per pair of literals.
//
// Size for at most one of n: n(n - 1)/2 clauses, no fresh variable.
#include "card/card.h"

namespace card {

std::uint64_t pairwise_size(std::uint64_t n) { return n * (n - 1) / 2; }

void pairwise_at_most_one(std::span<const Literal> x, ClauseSet& out) {
    const std::size_t n = x.size();
    out.reserve(out.size() + pairwise_size(n), out.literal_count() + 2 * pairwise_size(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) out.add({-x[i], -x[j]});
}

}  // namespace card
