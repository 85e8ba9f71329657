// Sorting network: the n literals (padded with false to m = 2^ceil(log2 n))
// are sorted by an odd-even merge sort, and output k ("at least k + 1 are
// true") is asserted false.
//
// Size for at most k of n: at most 3 clauses per comparator of the odd-even
// merge sort of m values, 3((p^2 - p + 4) 2^(p - 2) - 1) clauses with
// m = 2^p (O(n log^2 n)), and one unit clause; fresh variables at most two
// per comparator. Comparators fed by padding and outputs that output k does
// not depend on are left out.
#include "card/card.h"
#include "network.h"

namespace card {

std::uint64_t sortnetwrk_size(std::uint64_t n, std::uint64_t k) {
    std::uint64_t m = network::round_up_to_power_of_two(n);
    std::uint64_t p = 0;
    while ((std::uint64_t{1} << p) < m) ++p;
    std::uint64_t comparators = p < 2 ? p : ((p * p - p + 4) << (p - 2)) - 1;
    return 3 * comparators + 1;
}

void sortnetwrk_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    network::Network net(x);
    net.reserve(sortnetwrk_size(x.size(), k) / 3);
    std::vector<network::Signal> sorted = net.sort(net.inputs());
    net.assert_false(sorted[static_cast<std::size_t>(k)], pool, out);
}

}  // namespace card
