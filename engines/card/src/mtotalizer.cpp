// Modulo totalizer (see modulo.h): with the modulus p = ceil(sqrt(k + 1)),
// a node keeps at most p - 1 lower digits and as many upper digits as its
// children's upper digits and its carry can reach.
//
// Size for at most k of n: at most 2 clauses per pair of lower digits and 2
// per pair of upper digits at every node. Lower digits are bounded by both p
// and the node's leaves, which keeps their pairs within 4n(p + ceil(log2 n)
// + 6) over the tree; a node over s leaves has O(s / p) upper digits, whose
// pairs add up to at most 8n^2/p^2. In all O(n^2/p^2 + n sqrt(k)) clauses,
// 8n^2/p^2 + 4n(p + ceil(log2 n) + 6) + 2 at most.
#include "card/card.h"
#include "modulo.h"

namespace card {

std::uint64_t mtotalizer_size(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t p = modulo::modulus(k);
    std::uint64_t levels = 0;
    while ((std::uint64_t{1} << levels) < n) ++levels;
    return 8 * n * n / (p * p) + 4 * n * (p + levels + 6) + 2;
}

void mtotalizer_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    modulo::at_most(x, k, modulo::uncapped, pool, out);
}

}  // namespace card
