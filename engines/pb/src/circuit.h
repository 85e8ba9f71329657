// A monotone-friendly Boolean circuit that turns into clauses.
//
// Nodes are created bottom-up (children always have smaller ids), constants
// and trivial gates are folded on creation, and a reference carries a
// negation bit (ref = id * 2 + negated). When the encoding is complete the
// caller marks the references it needs with the directions it needs:
//   up    clauses "gate function -> node"  (the node is at least its function)
//   down  clauses "node -> gate function"  (the node is at most its function)
// Marks flow to the children (swapped through a negation, both for XOR), and
// only marked nodes get a variable and clauses, so unused parts of a network
// cost nothing.
#pragma once

#include "quarvex_pb/pb.h"

#include <cstdint>
#include <vector>

namespace quarvex::pb::detail {

using Ref = std::uint32_t;

constexpr Ref kFalse = 0;
constexpr Ref kTrue = 1;
constexpr std::uint8_t kUp = 1;
constexpr std::uint8_t kDown = 2;
constexpr std::uint8_t kBoth = 3;

inline Ref negate(Ref r) { return r ^ 1u; }
inline bool is_constant(Ref r) { return r < 2; }

class Circuit {
public:
    Circuit();

    Ref input(Lit lit);
    Ref make_or(Ref a, Ref b);
    Ref make_and(Ref a, Ref b);
    Ref make_or_and(Ref a, Ref b, Ref c);  // a | (b & c)
    Ref make_xor(Ref a, Ref b);
    Ref make_xor3(Ref a, Ref b, Ref c);
    Ref make_majority(Ref a, Ref b, Ref c);

    void require(Ref r, std::uint8_t directions);
    // Gives every marked gate a fresh variable and writes its clauses.
    void emit(Clauses& out, AuxVars& aux);
    // The literal of a non-constant reference (after emit).
    Lit literal(Ref r) const;
    // A real literal for any reference; a constant gets a fixed fresh variable.
    Lit materialize(Ref r, Clauses& out, AuxVars& aux) const;
    // Adds the clause made of these references, skipping it when one of them
    // is constantly true and dropping constantly false ones.
    void add_clause(const std::vector<Ref>& refs, Clauses& out) const;

    std::size_t size() const { return nodes_.size(); }

private:
    enum Type : std::uint8_t { kConst, kInput, kOr, kAnd, kOrAnd, kXor, kXor3, kMajority };
    struct Node {
        Type type;
        Ref a, b, c;
        Lit lit;  // inputs: the literal; gates: the variable once emitted
    };
    Ref add(Type type, Ref a, Ref b, Ref c);

    std::vector<Node> nodes_;
    std::vector<std::uint8_t> marks_;
};

// Sorting networks over references, largest first: output i is true exactly
// when at least i + 1 inputs are true (in the directions required).
std::vector<Ref> merge_sorted(Circuit& circuit, const std::vector<Ref>& a, const std::vector<Ref>& b);
std::vector<Ref> sort_all(Circuit& circuit, std::vector<Ref> inputs);
// The first `cap` outputs of a sort, through blocks and truncated merges.
std::vector<Ref> sort_truncated(Circuit& circuit, const std::vector<Ref>& inputs, std::size_t cap);

}  // namespace quarvex::pb::detail
