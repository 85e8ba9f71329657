// Cardinality network: only the k + 1 largest values are ever needed. The
// literals are cut into blocks of b = 2^ceil(log2(k + 1)) (the last one padded
// with false); each block is sorted by an odd-even merge sort, and the sorted
// blocks are folded one by one with an odd-even merge that keeps only its b
// largest outputs. Output k of the result is asserted false.
//
// Size for at most k of n, with B = ceil(n / b) blocks and b = 2^q: at most
// 3 clauses per comparator, 3(B S(b) + (B - 1)(q b + 1)) + 1 clauses, where
// S(b) = (q^2 - q + 4) 2^(q - 2) - 1 is the size of the block sorter
// (O(n log^2 k)). Comparators that output k does not depend on, the unused
// halves of each fold among them, are left out.
#include "card/card.h"
#include "network.h"

#include <algorithm>

namespace card {

namespace {
std::uint64_t block_size(std::uint64_t k) { return network::round_up_to_power_of_two(k + 1); }
}  // namespace

std::uint64_t cardnetwrk_size(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t b = block_size(k);
    std::uint64_t q = 0;
    while ((std::uint64_t{1} << q) < b) ++q;
    const std::uint64_t blocks = (n + b - 1) / b;
    const std::uint64_t sorter = q < 2 ? q : ((q * q - q + 4) << (q - 2)) - 1;
    return 3 * (blocks * sorter + (blocks - 1) * (q * b + 1)) + 1;
}

void cardnetwrk_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    network::Network net(x);
    net.reserve(cardnetwrk_size(x.size(), k) / 3);
    const std::size_t b = block_size(static_cast<std::uint64_t>(k));
    const std::vector<network::Signal>& inputs = net.inputs();
    std::vector<network::Signal> best;
    for (std::size_t start = 0; start < inputs.size(); start += b) {
        std::size_t stop = std::min(inputs.size(), start + b);
        std::vector<network::Signal> block(inputs.begin() + start, inputs.begin() + stop);
        block = net.sort(std::move(block));
        block.resize(b, network::constant_false);
        if (best.empty()) {
            best = std::move(block);
        } else {
            best = net.merge(best, block);
            best.resize(b);
        }
    }
    net.assert_false(best[static_cast<std::size_t>(k)], pool, out);
}

}  // namespace card
