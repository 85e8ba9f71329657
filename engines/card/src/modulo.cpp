/*
 * Counts true literals in a tree built from the leaves up, then forbids counts above the bound at
 * its root. at_most() makes one leaf per literal and joins neighbours with combine() until one
 * node is left, while modulus() fixes how a count splits into digits. Clauses and fresh variables
 * go straight to the caller's set and pool as each node is made.
 */
#include "modulo.h"

#include <algorithm>
#include <cmath>

namespace card::modulo {

std::uint64_t modulus(std::uint64_t k) {
    std::uint64_t p = 1;
    while (p * p < k + 1) ++p;
    // A leaf holds its literal as lower digit 1, which must stay below p, so p is at least 2.
    return std::max<std::uint64_t>(p, 2);
}

namespace {

struct Node {
    std::vector<Literal> lower;  // lower[i - 1] is L_i
    std::vector<Literal> upper;  // upper[j - 1] is U_j
};

void clause(ClauseSet& out, Literal a, Literal b, Literal c, Literal d) {
    // 0 stands for "no literal here"
    if (a) out.push(a);
    if (b) out.push(b);
    if (c) out.push(c);
    if (d) out.push(d);
    out.close();
}

Node combine(const Node& a, const Node& b, std::size_t p, std::size_t cap, VariablePool& pool, ClauseSet& out) {
    Node r;
    const std::size_t lower_sum = a.lower.size() + b.lower.size();
    // Without enough lower digits to reach p no carry can arise, and 0 makes clause() leave it
    // out. For p = 3, two leaves sum to 2 and need none.
    const Literal carry = lower_sum >= p ? pool.fresh() : 0;
    r.lower.resize(std::min(lower_sum, p - 1));
    for (auto& v : r.lower) v = pool.fresh();
    std::size_t upper_size = a.upper.size() + b.upper.size() + (carry ? 1 : 0);
    r.upper.resize(std::min(upper_size, cap));
    for (auto& v : r.upper) v = pool.fresh();

    for (std::size_t i = 0; i <= a.lower.size(); ++i) {
        const Literal ai = i ? -a.lower[i - 1] : 0;
        for (std::size_t j = 0; j <= b.lower.size(); ++j) {
            const std::size_t t = i + j;
            if (t == 0) continue;
            const Literal bj = j ? -b.lower[j - 1] : 0;
            if (t < p) {
                clause(out, ai, bj, carry, r.lower[t - 1]);
            } else {
                clause(out, ai, bj, carry, 0);
                // At t = p the remainder is 0 and there is no digit to set. With p = 3 and i = j =
                // 2, t = 4 sets the carry and L_1.
                if (t > p) clause(out, ai, bj, r.lower[t - p - 1], 0);
            }
        }
    }
    const std::size_t m = r.upper.size();
    for (std::size_t i = 0; i <= a.upper.size(); ++i) {
        const Literal ai = i ? -a.upper[i - 1] : 0;
        for (std::size_t j = 0; j <= b.upper.size(); ++j) {
            const std::size_t t = i + j;
            // Only a capped node gets here. A smaller j has already reached U_m, the top digit
            // kept.
            if (t > m) break;
            const Literal bj = j ? -b.upper[j - 1] : 0;
            if (t >= 1) clause(out, ai, bj, r.upper[t - 1], 0);
            if (carry && t + 1 <= m) clause(out, ai, bj, -carry, r.upper[t]);
        }
    }
    return r;
}

}  // namespace

void at_most(std::span<const Literal> x, std::int64_t k, std::size_t cap, VariablePool& pool, ClauseSet& out) {
    const auto bound = static_cast<std::size_t>(k);
    const std::size_t p = modulus(bound);
    std::vector<Node> level;
    level.reserve(x.size());
    for (Literal l : x) level.push_back(Node{{l}, {}});
    while (level.size() > 1) {
        std::vector<Node> next;
        next.reserve((level.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < level.size(); i += 2) next.push_back(combine(level[i], level[i + 1], p, cap, pool, out));
        // An odd node moves up a level unchanged, at no cost in clauses.
        if (level.size() % 2 == 1) next.push_back(std::move(level.back()));
        level.swap(next);
    }
    const Node& root = level.front();
    // k = 4 gives p = 3, q = 1, rem = 1: U_2 is forbidden, and so is U_1 together with L_2. For k
    // = 5, rem is 2 and L_3 does not exist, so forbidding U_2 is enough.
    const std::size_t q = bound / p, rem = bound % p;
    if (q + 1 <= root.upper.size()) out.add({-root.upper[q]});
    if (rem + 1 <= root.lower.size()) {
        if (q == 0)
            out.add({-root.lower[rem]});
        else if (q <= root.upper.size())
            out.add({-root.upper[q - 1], -root.lower[rem]});
    }
}

}  // namespace card::modulo
