// Internal encoders. Every "at most" encoder here takes a normalised
// constraint: positive weights, each at most the bound, and a total above
// the bound (so the constraint is neither trivially true nor false).
#pragma once

#include "circuit.h"

namespace quarvex::pb::detail {

void encode_at_most_one(int selector, const std::vector<Lit>& x, Clauses& out, AuxVars& aux);

// The reference that is true when sum(w_i x_i) > bound (for the up
// direction); the caller requires it and asserts it false.
Ref exceeds_bdd(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight bound);
Ref exceeds_counter(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight bound);
Ref exceeds_radix(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight bound,
                  bool merge_buckets);
Ref exceeds_cardinality(Circuit& c, const std::vector<Lit>& x, Weight bound);

// Threshold outputs: out[v - 1] is exactly "sum >= v" for v = 1..cap.
std::vector<Ref> counter_thresholds(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w,
                                    Weight cap);
// The same at the clamped sums only: the distinct values min(s, cap) > 0 of
// the sums s of subsets of the weights, ascending, each with the reference
// exactly "sum >= value".  `cells` counts the gates it makes; a count above
// `limit` stops it before any gate is made, returning no thresholds.
struct Thresholds {
    std::vector<Weight> values;
    std::vector<Ref> refs;
};
std::size_t reachable_counter_cells(const std::vector<Weight>& w, Weight cap, std::size_t limit);
Thresholds reachable_thresholds(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight cap);
std::vector<Ref> sorter_thresholds(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w,
                                   Weight cap);
// Bits of the sum, least significant first (full adders).
std::vector<Ref> adder_bits(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w);
// "bits >= value", exact in both directions.
Ref at_least_constant(Circuit& c, const std::vector<Ref>& bits, Weight value);
// Clauses without new variables stating bits <= value / bits >= value.
void bits_at_most(const std::vector<Lit>& bits, Weight value, Clauses& out);
void bits_at_least(const std::vector<Lit>& bits, Weight value, Clauses& out);

}  // namespace quarvex::pb::detail
