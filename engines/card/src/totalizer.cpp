// Totalizer: a balanced binary tree over the literals in which every node
// counts its leaves in unary (output j: "at least j + 1 of my leaves are
// true"). Only counts up to k + 1 matter, so a node keeps at most k + 1
// outputs. Node r over children a and b: a_i and b_j imply r_{i+j}, for
// 1 <= i + j <= k + 1 (a_0 and b_0 being true). The root's output k is
// asserted false. Only that upward direction is needed for "at most".
//
// Size for at most k of n: O(n k) clauses; at most 3n(k + 1) + n ceil(log2 n)
// (each tree level adds at most n(k + 2) clauses below the nodes with k + 1
// outputs, and the levels above, where every child is full, add at most
// (k + 2)^2 per node on n / (k + 1) nodes in geometric decrease), and one
// unit clause. Fresh variables: at most n ceil(log2 n), and n(k + 1) per
// level above the full nodes.
#include "card/card.h"

#include <algorithm>

namespace card {

std::uint64_t totalizer_size(std::uint64_t n, std::uint64_t k) {
    std::uint64_t levels = 0;
    while ((std::uint64_t{1} << levels) < n) ++levels;
    return 3 * n * (k + 1) + n * levels + 1;
}

namespace {

// Outputs of the root of a totalizer with `width` outputs per node (the
// counts 1..width), its clauses added to `out`.
std::vector<Literal> build_tree(std::span<const Literal> x, std::size_t width, VariablePool& pool,
                                ClauseSet& out) {
    std::vector<std::vector<Literal>> level;
    level.reserve(x.size());
    for (Literal l : x) level.push_back({l});
    while (level.size() > 1) {
        std::vector<std::vector<Literal>> next;
        next.reserve((level.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
            const std::vector<Literal>& a = level[i];
            const std::vector<Literal>& b = level[i + 1];
            const std::size_t size = std::min(a.size() + b.size(), width);
            std::vector<Literal> r(size);
            for (auto& v : r) v = pool.fresh();
            // i counts true outputs taken from a, j from b.
            for (std::size_t ia = 0; ia <= a.size(); ++ia) {
                for (std::size_t jb = 0; jb <= b.size(); ++jb) {
                    const std::size_t sum = ia + jb;
                    if (sum == 0) continue;
                    if (sum > size) break;
                    if (ia > 0) out.push(-a[ia - 1]);
                    if (jb > 0) out.push(-b[jb - 1]);
                    out.push(r[sum - 1]);
                    out.close();
                }
            }
            next.push_back(std::move(r));
        }
        if (level.size() % 2 == 1) next.push_back(std::move(level.back()));
        level.swap(next);
    }
    if (level.empty()) return {};
    return std::move(level.front());
}

}  // namespace

void totalizer_at_most(std::span<const Literal> x, std::int64_t k, VariablePool& pool, ClauseSet& out) {
    std::vector<Literal> root = build_tree(x, static_cast<std::size_t>(k) + 1, pool, out);
    out.add({-root[static_cast<std::size_t>(k)]});
}

IncrementalTotalizer build_incremental_totalizer(std::span<const Literal> x, std::int64_t upper_bound,
                                                 std::int64_t top) {
    IncrementalTotalizer result;
    VariablePool pool(top);
    const auto n = static_cast<std::int64_t>(x.size());
    if (upper_bound >= 0 && n > 0) {
        const auto width = static_cast<std::size_t>(std::min(upper_bound, n - 1) + 1);
        result.outputs = build_tree(x, width, pool, result.clauses);
        result.outputs.resize(width);
    }
    result.top = pool.top();
    return result;
}

}  // namespace card
