// Ladder "at most one": fresh y_1..y_{n-1} form a ladder (y_{i+1} implies y_i)
// and a true literal i marks the step of the ladder: y_{i-1} true and y_i
// false. Two true literals would need two steps.
//
// Size for at most one of n (n >= 2): 3n - 4 clauses and n - 1 fresh
// variables.
#include "card/card.h"

namespace card {

std::uint64_t ladder_size(std::uint64_t n) { return 3 * n - 4; }

void ladder_at_most_one(std::span<const Literal> x, VariablePool& pool, ClauseSet& out) {
    const std::size_t n = x.size();
    std::vector<Literal> y(n - 1);
    for (auto& v : y) v = pool.fresh();
    out.reserve(out.size() + ladder_size(n), out.literal_count() + 2 * ladder_size(n));
    for (std::size_t i = 0; i + 2 < n; ++i) out.add({-y[i + 1], y[i]});
    out.add({-x[0], -y[0]});
    for (std::size_t i = 1; i + 1 < n; ++i) {
        out.add({-x[i], y[i - 1]});
        out.add({-x[i], -y[i]});
    }
    out.add({-x[n - 1], y[n - 2]});
}

}  // namespace card
