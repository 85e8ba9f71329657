// k-modulo totalizer: the modulo totalizer of modulo.h with the modulus
// p = ceil(sqrt(k + 1)), in which every node keeps only the upper digits the
// bound can observe: M = floor(k / p) + 1, the last meaning "at least M".
//
// Size for at most k of n: at most 2 clauses per pair of lower digits and 2
// per pair of upper digits at every node. Lower digits are bounded by both p
// and the node's leaves, upper digits by M and by O(s / p) for a node over s
// leaves, so that both kinds of pairs add up to O(n sqrt(k)) over the tree:
// at most 4n(p + ceil(log2 n) + 6) + 2 clauses.
#include "card/card.h"
#include "modulo.h"

namespace card {

std::uint64_t kmtotalizer_size(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t p = modulo::modulus(k);
    std::uint64_t levels = 0;
    while ((std::uint64_t{1} << levels) < n) ++levels;
    return 4 * n * (p + levels + 6) + 2;
}

void kmtotalizer_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    const auto bound = static_cast<std::uint64_t>(k);
    modulo::at_most(x, k, bound / modulo::modulus(bound) + 1, pool, out);
}

}  // namespace card
