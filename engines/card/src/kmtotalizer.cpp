// k-modulo totalizer: the modulo totalizer of modulo.h with the modulus
// p = ceil(sqrt(k + 1)), in which every node keeps only the upper digits the
// bound can observe: M = floor(k / p) + 1, the last meaning "at least M".
//
// Size for at most k of n: at most 2 clauses per pair of lower digits and 2
// per pair of upper digits at each of the n - 1 nodes, 2(n - 1)(p^2 + (M + 1)^2)
// + 2 clauses (O(n k)).
#include "card/card.h"
#include "modulo.h"

namespace card {

std::uint64_t kmtotalizer_size(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t p = modulo::modulus(k);
    const std::uint64_t m = k / p + 1;
    return 2 * (n - 1) * (p * p + (m + 1) * (m + 1)) + 2;
}

void kmtotalizer_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    const auto bound = static_cast<std::uint64_t>(k);
    modulo::at_most(x, k, bound / modulo::modulus(bound) + 1, pool, out);
}

}  // namespace card
