/*
 * Records a sorting network as a list of comparators over numbered signals and turns it into
 * clauses only at the end. sort() and merge() both run merge_passes(), which calls compare() for
 * each pair; assert_false() then gives variables to the nodes its output depends on and writes
 * their clauses. A signal is an index into literal_of_, where 0 marks the constant or a node
 * without a literal so far.
 */
#include "network.h"

#include <utility>

namespace card::network {

std::uint64_t round_up_to_power_of_two(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Comparators needed to merge two sorted runs of length s, a power of two: 1 for s = 1, 3 for s =
// 2, 9 for s = 4.
std::uint64_t merge_comparators(std::uint64_t s) {
    if (s == 1) return 1;
    return 2 * merge_comparators(s / 2) + (s - 1);
}

// The size must be a power of two; 4 gives 2 * 1 + 3 = 5.
std::uint64_t sort_comparators(std::uint64_t size) {
    if (size <= 1) return 0;
    return 2 * sort_comparators(size / 2) + merge_comparators(size / 2);
}

Network::Network(std::span<const Literal> inputs) {
    literal_of_.reserve(inputs.size() + 1);
    literal_of_.push_back(0);  // the constant
    for (Literal l : inputs) {
        // Slot 0 is already taken, so inputs are numbered from 1.
        inputs_.push_back(static_cast<Signal>(literal_of_.size()));
        literal_of_.push_back(l);
    }
}

Signal Network::node() {
    if (literal_of_.size() >= UINT32_MAX) throw std::overflow_error("comparator network too large");
    literal_of_.push_back(0);
    return static_cast<Signal>(literal_of_.size() - 1);
}

std::pair<Signal, Signal> Network::compare(Signal a, Signal b) {
    // The constant is never the larger value, so the order is known and neither a node nor a
    // comparator is spent. Padding therefore costs nothing, and no recorded comparator has the
    // constant as an input.
    if (a == constant_false) return {b, constant_false};
    if (b == constant_false) return {a, constant_false};
    Signal high = node();
    Signal low = node();
    comparators_.push_back({a, b, high, low});
    return {high, low};
}

// Batcher's odd-even merge sort written as passes over one array: pass p
// merges neighbouring sorted runs of length p. Comparator (i, i + d) leaves
// the maximum at i, so runs come out in decreasing order.
void Network::merge_passes(std::vector<Signal>& v, std::size_t first_run) {
    const std::size_t n = v.size();
    for (std::size_t p = first_run; p < n; p *= 2) {
        for (std::size_t d = p; d >= 1; d /= 2) {
            for (std::size_t j = d % p; j + d < n; j += 2 * d) {
                for (std::size_t i = 0; i < d && i + j + d < n; ++i) {
                    // Skips pairs that straddle two merges. With p = 2 and d = 1, positions 1 and
                    // 2 are compared, but 3 and 4 belong to different blocks of four.
                    if ((i + j) / (2 * p) != (i + j + d) / (2 * p)) continue;
                    auto [high, low] = compare(v[i + j], v[i + j + d]);
                    v[i + j] = high;
                    v[i + j + d] = low;
                }
            }
        }
    }
}

std::vector<Signal> Network::merge(const std::vector<Signal>& a, const std::vector<Signal>& b) {
    std::vector<Signal> v(a);
    v.insert(v.end(), b.begin(), b.end());
    // Starting at the run length skips the passes that would sort each half. Both inputs must be
    // sorted in decreasing order and have the same power-of-two length.
    merge_passes(v, a.size());
    return v;
}

std::vector<Signal> Network::sort(std::vector<Signal> values) {
    values.resize(round_up_to_power_of_two(values.size()), constant_false);
    merge_passes(values, 1);
    return values;
}

void Network::assert_false(Signal output, VariablePool& pool, ClauseSet& out) {
    // A constant output is false already, so the bound holds without clauses.
    if (output == constant_false) return;
    // Which node outputs the asserted signal depends on, walking back.
    std::vector<std::uint8_t> needed(literal_of_.size(), 0);
    needed[output] = 1;
    // Comparators are recorded after those that feed them, so going backwards settles both outputs
    // before the inputs are marked.
    for (auto it = comparators_.rbegin(); it != comparators_.rend(); ++it) {
        if (needed[it->high] || needed[it->low]) needed[it->a] = needed[it->b] = 1;
    }
    std::size_t clauses = 1;
    for (const Comparator& c : comparators_) {
        if (needed[c.high]) {
            literal_of_[c.high] = pool.fresh();
            clauses += 2;
        }
        if (needed[c.low]) {
            literal_of_[c.low] = pool.fresh();
            clauses += 1;
        }
    }
    out.reserve(out.size() + clauses, out.literal_count() + 3 * clauses);
    for (const Comparator& c : comparators_) {
        const Literal a = literal_of_[c.a], b = literal_of_[c.b];
        if (needed[c.high]) {
            // Truth is only pushed forward: either input forces the high output, and both together
            // force the low one. That suffices because the final unit clause denies the output.
            out.add({-a, literal_of_[c.high]});
            out.add({-b, literal_of_[c.high]});
        }
        if (needed[c.low]) out.add({-a, -b, literal_of_[c.low]});
    }
    out.add({-literal_of_[output]});
}

}  // namespace card::network
