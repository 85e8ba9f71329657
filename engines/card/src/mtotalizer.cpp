// Modulo totalizer (see modulo.h): with the modulus p = ceil(sqrt(k + 1)),
// a node keeps at most p - 1 lower digits and as many upper digits as its
// children's upper digits and its carry can reach.
//
// Size for at most k of n: at most 2 clauses per pair of lower digits (2p^2
// per node) plus 2 per pair of upper digits; a node over s leaves has at most
// 2s/p upper digits, so the upper pairs add up to O(n^2 / p^2) over the tree:
// at most 2(n - 1)p^2 + 8n^2/p^2 + 8n ceil(log2 n) + 2 clauses.
#include "card/card.h"
#include "modulo.h"

namespace card {

std::uint64_t mtotalizer_size(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t p = modulo::modulus(k);
    std::uint64_t levels = 0;
    while ((std::uint64_t{1} << levels) < n) ++levels;
    return 2 * (n - 1) * p * p + 8 * n * n / (p * p) + 8 * n * levels + 2;
}

void mtotalizer_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    modulo::at_most(x, k, modulo::uncapped, pool, out);
}

}  // namespace card
