// Sequential counter: register s(i, j) holds "at least j of the first i
// literals are true", for i < n and j <= k; a true literal with a full register
// before it is a conflict.
//
// Size for at most k of n (1 <= k < n): 2nk + n - 3k - 1 clauses and (n - 1)k
// fresh variables.
#include "card/card.h"

namespace card {

std::uint64_t seqcounter_size(std::uint64_t n, std::uint64_t k) { return 2 * n * k + n - 3 * k - 1; }

void seqcounter_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    const std::size_t n = x.size();
    const auto width = static_cast<std::size_t>(k);
    // Registers of row i - 1 and row i, 1-based j stored at j - 1.
    std::vector<Literal> previous(width), current(width);
    out.reserve(out.size() + seqcounter_size(n, width), out.literal_count() + 3 * seqcounter_size(n, width));

    for (std::size_t j = 0; j < width; ++j) previous[j] = pool.fresh();
    out.add({-x[0], previous[0]});
    for (std::size_t j = 1; j < width; ++j) out.add({-previous[j]});

    for (std::size_t i = 1; i + 1 < n; ++i) {
        for (std::size_t j = 0; j < width; ++j) current[j] = pool.fresh();
        out.add({-x[i], current[0]});
        out.add({-previous[0], current[0]});
        for (std::size_t j = 1; j < width; ++j) {
            out.add({-x[i], -previous[j - 1], current[j]});
            out.add({-previous[j], current[j]});
        }
        out.add({-x[i], -previous[width - 1]});
        previous.swap(current);
    }
    out.add({-x[n - 1], -previous[width - 1]});
}

}  // namespace card
