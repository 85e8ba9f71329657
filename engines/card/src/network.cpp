#include "network.h"

#include <utility>

namespace card::network {

std::uint64_t round_up_to_power_of_two(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

std::uint64_t merge_comparators(std::uint64_t s) {
    if (s == 1) return 1;
    return 2 * merge_comparators(s / 2) + (s - 1);
}

std::uint64_t sort_comparators(std::uint64_t size) {
    if (size <= 1) return 0;
    return 2 * sort_comparators(size / 2) + merge_comparators(size / 2);
}

Network::Network(std::span<const Literal> inputs) {
    literal_of_.reserve(inputs.size() + 1);
    literal_of_.push_back(0);  // the constant
    for (Literal l : inputs) {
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
    if (a == constant_false) return {b, constant_false};
    if (b == constant_false) return {a, constant_false};
    Signal high = node();
    Signal low = node();
    comparators_.push_back({a, b, high, low});
    return {high, low};
}

std::vector<Signal> Network::merge(const std::vector<Signal>& a, const std::vector<Signal>& b) {
    const std::size_t s = a.size();
    if (s == 1) {
        auto [high, low] = compare(a[0], b[0]);
        return {high, low};
    }
    std::vector<Signal> a_even, a_odd, b_even, b_odd;
    a_even.reserve(s / 2);
    a_odd.reserve(s / 2);
    b_even.reserve(s / 2);
    b_odd.reserve(s / 2);
    for (std::size_t i = 0; i < s; i += 2) {
        a_even.push_back(a[i]);
        a_odd.push_back(a[i + 1]);
        b_even.push_back(b[i]);
        b_odd.push_back(b[i + 1]);
    }
    std::vector<Signal> even = merge(a_even, b_even);
    std::vector<Signal> odd = merge(a_odd, b_odd);
    std::vector<Signal> result(2 * s);
    result[0] = even[0];
    for (std::size_t i = 0; i + 1 < s * 2 - 1; i += 2) {
        // odd[i/2] against even[i/2 + 1]
        auto [high, low] = compare(odd[i / 2], even[i / 2 + 1]);
        result[i + 1] = high;
        result[i + 2] = low;
    }
    result[2 * s - 1] = odd[s - 1];
    return result;
}

std::vector<Signal> Network::sort(std::vector<Signal> values) {
    values.resize(round_up_to_power_of_two(values.size()), constant_false);
    // Bottom-up: sorted runs of width 1, 2, 4, ... merged pairwise.
    for (std::size_t width = 1; width < values.size(); width *= 2) {
        for (std::size_t start = 0; start < values.size(); start += 2 * width) {
            std::vector<Signal> left(values.begin() + start, values.begin() + start + width);
            std::vector<Signal> right(values.begin() + start + width, values.begin() + start + 2 * width);
            std::vector<Signal> merged = merge(left, right);
            std::copy(merged.begin(), merged.end(), values.begin() + start);
        }
    }
    return values;
}

void Network::assert_false(Signal output, VariablePool& pool, ClauseSet& out) {
    if (output == constant_false) return;
    // Which node outputs the asserted signal depends on, walking back.
    std::vector<std::uint8_t> needed(literal_of_.size(), 0);
    needed[output] = 1;
    for (auto it = comparators_.rbegin(); it != comparators_.rend(); ++it) {
        if (needed[it->high] || needed[it->low]) needed[it->a] = needed[it->b] = 1;
    }
    for (const Comparator& c : comparators_) {
        if (needed[c.high]) literal_of_[c.high] = pool.fresh();
        if (needed[c.low]) literal_of_[c.low] = pool.fresh();
    }
    for (const Comparator& c : comparators_) {
        const Literal a = literal_of_[c.a], b = literal_of_[c.b];
        if (needed[c.high]) {
            out.add({-a, literal_of_[c.high]});
            out.add({-b, literal_of_[c.high]});
        }
        if (needed[c.low]) out.add({-a, -b, literal_of_[c.low]});
    }
    out.add({-literal_of_[output]});
}

}  // namespace card::network
