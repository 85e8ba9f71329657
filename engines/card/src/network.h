// Comparator networks over signals, shared by the sorting and cardinality
// networks.
//
// A signal is 0 (the constant false, used to pad inputs to a power of two)
// or an index into the network's nodes. Inputs are nodes too. A comparator
// takes two signals and gives their maximum (an "or") and minimum (an
// "and"); a comparator with a constant input is a plain wire and costs
// nothing. Sequences are sorted in decreasing order, so output i of a sorted
// sequence means "at least i + 1 inputs are true".
//
// Only the upward half of each comparator is written (input true implies
// output true), which is all "at most" needs. Clauses are emitted only for
// the outputs the final signal depends on: a maximum costs 2 clauses, a
// minimum 1, so a comparator costs at most 3.
#pragma once

#include "card/card.h"

#include <cstdint>
#include <vector>

namespace card::network {

using Signal = std::uint32_t;
inline constexpr Signal constant_false = 0;

class Network {
public:
    explicit Network(std::span<const Literal> inputs);

    const std::vector<Signal>& inputs() const { return inputs_; }

    // Room for this many comparators (an upper bound saves regrowing).
    void reserve(std::size_t comparators) {
        comparators_.reserve(comparators);
        literal_of_.reserve(literal_of_.size() + 2 * comparators);
    }

    // Sorts `values` (any length) in decreasing order.
    std::vector<Signal> sort(std::vector<Signal> values);
    // Merges two decreasing sequences of the same power-of-two length.
    std::vector<Signal> merge(const std::vector<Signal>& a, const std::vector<Signal>& b);

    // Writes the clauses for "signal is false" and everything it rests on.
    void assert_false(Signal output, VariablePool& pool, ClauseSet& out);

private:
    struct Comparator {
        Signal a, b, high, low;
    };
    std::pair<Signal, Signal> compare(Signal a, Signal b);
    void merge_passes(std::vector<Signal>& values, std::size_t first_run);
    Signal node();

    std::vector<Literal> literal_of_;  // per node; inputs first
    std::vector<Signal> inputs_;
    std::vector<Comparator> comparators_;
};

// Comparators of the odd-even merge of two sorted sequences of length s (a
// power of two), and of the odd-even merge sort of 2^p values.
std::uint64_t merge_comparators(std::uint64_t s);
std::uint64_t sort_comparators(std::uint64_t size);

std::uint64_t round_up_to_power_of_two(std::uint64_t n);

}  // namespace card::network
