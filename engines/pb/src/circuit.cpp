/*
 * Builds gates bottom-up in nodes_, with a direction mask at the same index in marks_, and then
 * writes the marked ones as clauses. The order of calls matters: create the gates, mark the needed
 * ones with require, run emit, and only then read literals through literal, materialize or
 * add_clause, because a gate's variable is 0 until emit assigns it. The sorting networks at the
 * end write no clauses themselves. They compose make_or and make_and, so false padding is folded
 * away and outputs cut off by truncation stay unmarked.
 */
#include "circuit.h"

#include <algorithm>
#include <stdexcept>

namespace quarvex::pb::detail {

Circuit::Circuit() {
    nodes_.push_back(Node{kConst, 0, 0, 0, 0});  // id 0: false; its negation is true
    marks_.push_back(0);
}

Ref Circuit::add(Type type, Ref a, Ref b, Ref c) {
    // A Ref spends its lowest bit on the negation, so an id has to fit in the other 31 bits.
    if (nodes_.size() >= (1u << 31) - 1) throw std::length_error("encoding too large");
    nodes_.push_back(Node{type, a, b, c, 0});
    marks_.push_back(0);
    return static_cast<Ref>((nodes_.size() - 1) * 2);
}

// Each call makes a new node, even for a literal seen before, so folds that compare references do
// not recognise the two as equal.
Ref Circuit::input(Lit lit) {
    if (lit == 0) throw std::invalid_argument("literal 0 is not a literal");
    Ref r = add(kInput, 0, 0, 0);
    nodes_.back().lit = lit;
    return r;
}

// Folding guarantees that a stored gate has no constant child, which lets emit ask for every
// child's literal. Gates are not shared: two calls with the same operands give two nodes.
Ref Circuit::make_or(Ref a, Ref b) {
    if (a == kTrue || b == kTrue) return kTrue;
    if (a == kFalse) return b;
    if (b == kFalse) return a;
    if (a == b) return a;
    if (a == negate(b)) return kTrue;
    return add(kOr, a, b, 0);
}

Ref Circuit::make_and(Ref a, Ref b) {
    if (a == kFalse || b == kFalse) return kFalse;
    if (a == kTrue) return b;
    if (b == kTrue) return a;
    if (a == b) return a;
    if (a == negate(b)) return kFalse;
    return add(kAnd, a, b, 0);
}

Ref Circuit::make_or_and(Ref a, Ref b, Ref c) {
    if (a == kTrue) return kTrue;
    if (a == kFalse) return make_and(b, c);
    if (b == kFalse || c == kFalse) return a;
    if (b == kTrue) return make_or(a, c);
    if (c == kTrue) return make_or(a, b);
    // Absorption: a | (a & c) is a.
    if (a == b || a == c) return a;
    return add(kOrAnd, a, b, c);
}

Ref Circuit::make_xor(Ref a, Ref b) {
    if (a == kFalse) return b;
    if (b == kFalse) return a;
    if (a == kTrue) return negate(b);
    if (b == kTrue) return negate(a);
    if (a == b) return kFalse;
    if (a == negate(b)) return kTrue;
    return add(kXor, a, b, 0);
}

Ref Circuit::make_xor3(Ref a, Ref b, Ref c) {
    // A true operand flips the parity of the other two, a false one leaves it alone; either way a
    // two-input gate or less remains.
    if (is_constant(a)) return a == kTrue ? negate(make_xor(b, c)) : make_xor(b, c);
    if (is_constant(b)) return b == kTrue ? negate(make_xor(a, c)) : make_xor(a, c);
    if (is_constant(c)) return c == kTrue ? negate(make_xor(a, b)) : make_xor(a, b);
    return add(kXor3, a, b, c);
}

// With one operand fixed to true, one more true operand makes a majority, hence the OR; fixed to
// false, both others are needed, hence the AND.
Ref Circuit::make_majority(Ref a, Ref b, Ref c) {
    if (a == kTrue) return make_or(b, c);
    if (a == kFalse) return make_and(b, c);
    if (b == kTrue) return make_or(a, c);
    if (b == kFalse) return make_and(a, c);
    if (c == kTrue) return make_or(a, b);
    if (c == kFalse) return make_and(a, b);
    return add(kMajority, a, b, c);
}

void Circuit::require(Ref r, std::uint8_t directions) {
    if (is_constant(r)) return;
    // A lower bound on a negated node is an upper bound on the node itself, so the two direction
    // bits swap: asking for up on a negated reference marks the node down. Marks accumulate over
    // several calls.
    if (r & 1u) directions = static_cast<std::uint8_t>(((directions & kUp) << 1) | ((directions & kDown) >> 1));
    marks_[r >> 1] |= directions;
}

namespace {
inline std::uint8_t through(Ref child, std::uint8_t marks) {
    if (child & 1u) return static_cast<std::uint8_t>(((marks & kUp) << 1) | ((marks & kDown) >> 1));
    return marks;
}
}  // namespace

void Circuit::emit(Clauses& out, AuxVars& aux) {
    // Marks flow from parents to children: walk the ids downwards.
    for (std::size_t id = nodes_.size(); id-- > 1;) {
        // Every parent has a greater id, so by the time a node is visited its mask is complete and
        // can be passed on.
        std::uint8_t m = marks_[id];
        if (m == 0) continue;
        const Node& n = nodes_[id];
        switch (n.type) {
            case kOr:
            case kAnd:
                marks_[n.a >> 1] |= through(n.a, m);
                marks_[n.b >> 1] |= through(n.b, m);
                break;
            case kOrAnd:
            case kMajority:
                marks_[n.a >> 1] |= through(n.a, m);
                marks_[n.b >> 1] |= through(n.b, m);
                marks_[n.c >> 1] |= through(n.c, m);
                break;
            case kXor:
                // XOR is not monotone in its inputs: either direction of the output needs the
                // children exactly, whatever m holds.
                marks_[n.a >> 1] = kBoth;
                marks_[n.b >> 1] = kBoth;
                break;
            case kXor3:
                marks_[n.a >> 1] = kBoth;
                marks_[n.b >> 1] = kBoth;
                marks_[n.c >> 1] = kBoth;
                break;
            default:
                break;
        }
    }
    // Ascending ids make sure that a child's variable exists before a parent's clauses mention it.
    for (std::size_t id = 1; id < nodes_.size(); ++id) {
        std::uint8_t m = marks_[id];
        Node& n = nodes_[id];
        // Inputs keep the caller's literal, and unmarked gates get neither a variable nor clauses.
        if (m == 0 || n.type == kInput) continue;
        n.lit = aux.fresh();
        const Lit o = n.lit;
        const Lit a = literal(n.a), b = literal(n.b);
        const bool up = m & kUp, down = m & kDown;
        switch (n.type) {
            case kOr:
                if (up) out.add({-a, o}), out.add({-b, o});
                if (down) out.add({-o, a, b});
                break;
            case kAnd:
                if (up) out.add({-a, -b, o});
                if (down) out.add({-o, a}), out.add({-o, b});
                break;
            case kOrAnd: {
                const Lit c = literal(n.c);
                if (up) out.add({-a, o}), out.add({-b, -c, o});
                // The implication from o to a | (b & c) is split by distribution into (a | b) and
                // (a | c).
                if (down) out.add({-o, a, b}), out.add({-o, a, c});
                break;
            }
            case kXor:
                if (up) out.add({-a, b, o}), out.add({a, -b, o});
                if (down) out.add({-o, a, b}), out.add({-o, -a, -b});
                break;
            case kXor3: {
                const Lit c = literal(n.c);
                // One clause for each assignment with an odd number of true inputs, which forces o
                // true; the down clauses treat the four even assignments likewise.
                if (up) {
                    out.add({-a, b, c, o});
                    out.add({a, -b, c, o});
                    out.add({a, b, -c, o});
                    out.add({-a, -b, -c, o});
                }
                if (down) {
                    out.add({a, b, c, -o});
                    out.add({-a, -b, c, -o});
                    out.add({-a, b, -c, -o});
                    out.add({a, -b, -c, -o});
                }
                break;
            }
            case kMajority: {
                const Lit c = literal(n.c);
                // Any two true inputs force o true, and any two false inputs force it false.
                if (up) out.add({-a, -b, o}), out.add({-a, -c, o}), out.add({-b, -c, o});
                if (down) out.add({a, b, -o}), out.add({a, c, -o}), out.add({b, c, -o});
                break;
            }
            default:
                break;
        }
    }
}

// Gives 0 for a constant and for a gate that emit skipped, so callers test for constants first and
// mark whatever they will read.
Lit Circuit::literal(Ref r) const {
    Lit l = nodes_[r >> 1].lit;
    return (r & 1u) ? -l : l;
}

Lit Circuit::materialize(Ref r, Clauses& out, AuxVars& aux) const {
    if (!is_constant(r)) return literal(r);
    // Every call on a constant creates another variable, pinned by a unit clause.
    Lit v = aux.fresh();
    out.add({r == kTrue ? v : -v});
    return v;
}

void Circuit::add_clause(const std::vector<Ref>& refs, Clauses& out) const {
    std::vector<Lit> clause;
    clause.reserve(refs.size());
    for (Ref r : refs) {
        if (r == kTrue) return;
        if (r == kFalse) continue;
        clause.push_back(literal(r));
    }
    // If all references were constantly false, this adds the empty clause, which makes the formula
    // unsatisfiable.
    out.add(clause);
}

// ---------------------------------------------------------------- networks

namespace {

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Batcher's merge of two sorted sequences of the same power-of-two length.
std::vector<Ref> merge_equal(Circuit& c, const std::vector<Ref>& a, const std::vector<Ref>& b) {
    // Both inputs must be sorted with true first and have the same power-of-two length.
    const std::size_t n = a.size();
    // A comparator: OR is the larger of the two wires and AND the smaller.
    if (n == 1) return {c.make_or(a[0], b[0]), c.make_and(a[0], b[0])};
    std::vector<Ref> a_even, a_odd, b_even, b_odd;
    a_even.reserve(n / 2), a_odd.reserve(n / 2), b_even.reserve(n / 2), b_odd.reserve(n / 2);
    for (std::size_t i = 0; i < n; ++i) {
        (i % 2 ? a_odd : a_even).push_back(a[i]);
        (i % 2 ? b_odd : b_even).push_back(b[i]);
    }
    std::vector<Ref> v = merge_equal(c, a_even, b_even);
    std::vector<Ref> w = merge_equal(c, a_odd, b_odd);
    std::vector<Ref> result(2 * n);
    result[0] = v[0];
    // The even positions hold up to two more true wires than the odd ones, so a single row of
    // comparators repairs the order. Merging 1110 with 1000 gives v = 1110 and w = 1000, and the
    // result is 11110000.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        result[2 * i + 1] = c.make_or(w[i], v[i + 1]);
        result[2 * i + 2] = c.make_and(w[i], v[i + 1]);
    }
    result[2 * n - 1] = w[n - 1];
    return result;
}

}  // namespace

std::vector<Ref> merge_sorted(Circuit& c, const std::vector<Ref>& a, const std::vector<Ref>& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const std::size_t n = power_of_two_at_least(std::max(a.size(), b.size()));
    std::vector<Ref> pa(a), pb(b);
    pa.resize(n, kFalse);  // false wires at the end keep a sequence sorted
    pb.resize(n, kFalse);
    std::vector<Ref> merged = merge_equal(c, pa, pb);
    // The outputs cut here would need more true wires than there are real inputs. Lengths 3 and 2
    // are padded to 4 each, and the 8 outputs are cut to 5.
    merged.resize(a.size() + b.size());
    return merged;
}

std::vector<Ref> sort_all(Circuit& c, std::vector<Ref> inputs) {
    // Bottom-up odd-even merge sort: runs of 1, 2, 4, ... merged pairwise.
    std::vector<std::vector<Ref>> runs;
    runs.reserve(inputs.size());
    for (Ref r : inputs) runs.push_back({r});
    if (runs.empty()) return {};
    while (runs.size() > 1) {
        std::vector<std::vector<Ref>> next;
        next.reserve((runs.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < runs.size(); i += 2) next.push_back(merge_sorted(c, runs[i], runs[i + 1]));
        // An odd run waits for the next round; merge_sorted accepts runs of unequal length.
        if (runs.size() % 2) next.push_back(std::move(runs.back()));
        runs.swap(next);
    }
    return runs[0];
}

std::vector<Ref> sort_truncated(Circuit& c, const std::vector<Ref>& inputs, std::size_t cap) {
    if (cap == 0) return {};
    // With cap 3 and ten inputs the blocks have 4, 4 and 2 inputs, and the sorted runs are cut to
    // 3, 3 and 2 wires.
    const std::size_t block = power_of_two_at_least(cap);
    std::vector<std::vector<Ref>> runs;
    for (std::size_t start = 0; start < inputs.size(); start += block) {
        std::vector<Ref> part(inputs.begin() + start,
                              inputs.begin() + std::min(inputs.size(), start + block));
        std::vector<Ref> sorted = sort_all(c, std::move(part));
        if (sorted.size() > cap) sorted.resize(cap);
        runs.push_back(std::move(sorted));
    }
    if (runs.empty()) return {};
    while (runs.size() > 1) {
        std::vector<std::vector<Ref>> next;
        for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
            std::vector<Ref> merged = merge_sorted(c, runs[i], runs[i + 1]);
            // Cutting every run to cap loses nothing: the first cap outputs only ask whether 1 to
            // cap inputs are true, and a run with more true wires than that already answers yes.
            // With few inputs the result can be shorter than cap.
            if (merged.size() > cap) merged.resize(cap);
            next.push_back(std::move(merged));
        }
        if (runs.size() % 2) next.push_back(std::move(runs.back()));
        runs.swap(next);
    }
    return runs[0];
}

}  // namespace quarvex::pb::detail
