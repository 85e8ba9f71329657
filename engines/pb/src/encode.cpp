// Normalisation, the choice of an encoder, and the incremental steps.
#include "encoders.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace quarvex::pb {

// These checks rely on the selectors of each family being numbered without gaps between the first
// and last names used here.
bool is_pb_selector(int v) { return v >= PB_BEST && v <= PB_BINARY_MERGE; }
bool is_amo_selector(int v) { return v >= AMO_BEST && v <= AMO_PAIRWISE; }
bool is_amk_selector(int v) { return v >= AMK_BEST && v <= AMK_CARD; }

Lit AuxVars::fresh() {
    // The greatest Lit is never handed out, so the increment below cannot overflow.
    if (next_ == std::numeric_limits<Lit>::max()) throw std::overflow_error("no variable left");
    return next_++;
}

namespace {

using namespace detail;

constexpr Weight kWeightMax = std::numeric_limits<Weight>::max();
constexpr Weight kWeightMin = std::numeric_limits<Weight>::min();

Weight checked_add(Weight a, Weight b) {
    Weight r;
    // Signed overflow is undefined in C++, so the builtin detects it instead of a test on the
    // result.
    if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("weight sum out of range");
    return r;
}

Weight checked_sub(Weight a, Weight b) {
    Weight r;
    if (__builtin_sub_overflow(a, b, &r)) throw std::overflow_error("bound out of range");
    return r;
}

// a - b, pinned to the ends of the range instead of wrapping.
Weight saturating_sub(Weight a, Weight b) {
    Weight r;
    // Overflow with a negative b means the true difference is too large, otherwise it is too
    // small. Normalised sums lie in 0..total, so a pinned bound still falls on the correct side of
    // all of them.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kWeightMax : kWeightMin;
    return r;
}

// sum(w_i x_i) + shift, with every w_i > 0 and one term per variable.
struct Normal {
    // x[i] carries weight w[i]; the two vectors grow together.
    std::vector<Lit> x;
    std::vector<Weight> w;
    // A caller's bound has to have this subtracted before it is compared with the normalised sum.
    Weight shift = 0;
    Weight total = 0;
    bool unit() const {
        return std::all_of(w.begin(), w.end(), [](Weight v) { return v == 1; });
    }
};

// 3a - 2b + 4(-a) first collects the coefficients a: -1, b: -2 and shift 4. Turning the negative
// coefficients round gives 1(-a) + 2(-b) + 1 with total 3. For a true and b false both forms yield
// 3.
Normal normalise(const std::vector<Term>& terms) {
    // Coefficient of each variable's positive literal, first occurrence order.
    std::unordered_map<Lit, std::size_t> index;
    std::vector<Lit> vars;
    std::vector<Weight> coef;
    Normal n;
    for (const Term& t : terms) {
        if (t.lit == 0) throw std::invalid_argument("literal 0 is not a literal");
        // The smallest Lit has no positive counterpart, so it is rejected before the negation
        // below.
        if (t.lit == std::numeric_limits<Lit>::min()) throw std::overflow_error("literal out of range");
        // The literal is checked first, so a literal 0 throws even when its weight is zero.
        if (t.weight == 0) continue;
        const Lit var = t.lit > 0 ? t.lit : -t.lit;
        auto [it, inserted] = index.emplace(var, vars.size());
        if (inserted) vars.push_back(var), coef.push_back(0);
        Weight& c = coef[it->second];
        if (t.lit > 0) {
            c = checked_add(c, t.weight);
        } else {  // w * -x = w - w * x
            c = checked_sub(c, t.weight);
            n.shift = checked_add(n.shift, t.weight);
        }
    }
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (coef[i] > 0) {
            n.x.push_back(vars[i]);
            n.w.push_back(coef[i]);
        } else if (coef[i] < 0) {  // c * x = c + (-c) * -x
            // The negation of the smallest Weight does not fit the type.
            if (coef[i] == kWeightMin) throw std::overflow_error("weight out of range");
            n.x.push_back(-vars[i]);
            n.w.push_back(-coef[i]);
            n.shift = checked_add(n.shift, coef[i]);
        } else {
            continue;
        }
        // Because this sum is checked, later sums over some of these weights, or over weights cut
        // down from them, can use plain addition.
        n.total = checked_add(n.total, n.w.back());
    }
    return n;
}

enum class Kind { at_most_one, at_most_k, pseudo_boolean };

// `upper` is the normalised bound. Only a pure at-most constraint with unit weights and bound 1
// counts as at-most-one; an equality with 1 is treated as at-most-k, since it also has a lower
// side.
Kind kind_of(const Normal& n, bool leq_only, Weight upper) {
    if (!n.unit()) return Kind::pseudo_boolean;
    return leq_only && upper == 1 ? Kind::at_most_one : Kind::at_most_k;
}

void assert_false(Circuit& c, Ref r, Clauses& out, AuxVars& aux) {
    // Only the up clauses are needed: they force r true when its function is true, which
    // contradicts the unit clause below. A constantly true r instead yields the empty clause, and
    // a constantly false one needs nothing.
    c.require(r, kUp);
    c.emit(out, aux);
    if (r == kTrue) out.add({});
    else if (r != kFalse) out.add({-c.literal(r)});
}

std::vector<Lit> bit_literals(const Circuit& c, const std::vector<Ref>& bits) {
    std::vector<Lit> lits;
    // A constantly false bit becomes 0, which keeps the later bits at their place values.
    for (Ref r : bits) lits.push_back(r == kFalse ? 0 : c.literal(r));
    return lits;
}

// sum(w_i x_i) <= bound, weights positive.
void encode_at_most(Kind kind, const Config& config, const std::vector<Lit>& x, const std::vector<Weight>& w,
                    Weight bound, Clauses& out, AuxVars& aux) {
    // With positive weights the smallest sum is 0, so no assignment meets a negative bound.
    if (bound < 0) {
        out.add({});
        return;
    }
    std::vector<Lit> kx;
    std::vector<Weight> kw;
    Weight total = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Such a literal breaks the bound on its own. Fixing it false here keeps it out of the
        // structure and lowers the total tested below.
        if (w[i] > bound) {
            out.add({-x[i]});
            continue;
        }
        kx.push_back(x[i]);
        kw.push_back(w[i]);
        total += w[i];  // at most the normalised total: no overflow
    }
    // Even with all remaining literals true the bound holds, so no structure is needed.
    if (total <= bound) return;
    if (total - bound == 1 || bound == 0) {  // not all of them / none of them
        if (bound == 0) {
            for (Lit l : kx) out.add({-l});
            return;
        }
        // Every weight is at least 1, so one false literal brings the sum down to the bound:
        // weights 2, 3 and 1 with bound 5 need a single clause saying that not all are true.
        std::vector<Lit> clause;
        for (Lit l : kx) clause.push_back(-l);
        out.add(clause);
        return;
    }
    const Weight n = static_cast<Weight>(kx.size());
    Circuit c;
    switch (kind) {
        case Kind::at_most_one:
            encode_at_most_one(config.amo, kx, out, aux);
            return;
        case Kind::at_most_k:
            // AMK_BEST shares the cardinality network with AMK_CARD; only AMK_BDD takes the other
            // branch.
            if (config.amk == AMK_BDD) assert_false(c, exceeds_bdd(c, kx, kw, bound), out, aux);
            else assert_false(c, exceeds_cardinality(c, kx, bound), out, aux);
            return;
        case Kind::pseudo_boolean:
            break;
    }
    int selector = config.pb;
    // The product estimates the size of the diagram: 50 literals with bound 1999 give exactly
    // 100000 and still use the BDD, while bound 2000 switches to the binary merge.
    if (selector == PB_BEST) selector = n * (bound + 1) <= 100000 ? PB_BDD : PB_BINARY_MERGE;
    switch (selector) {
        case PB_BDD: assert_false(c, exceeds_bdd(c, kx, kw, bound), out, aux); break;
        case PB_SWC: assert_false(c, exceeds_counter(c, kx, kw, bound), out, aux); break;
        case PB_SORTINGNETWORKS: assert_false(c, exceeds_radix(c, kx, kw, bound, false), out, aux); break;
        case PB_BINARY_MERGE: assert_false(c, exceeds_radix(c, kx, kw, bound, true), out, aux); break;
        default: {  // PB_ADDER
            std::vector<Ref> bits = adder_bits(c, kx, kw);
            // Both directions tie each bit to the exact sum rather than to one side of it.
            for (Ref r : bits) c.require(r, kBoth);
            c.emit(out, aux);
            bits_at_most(bit_literals(c, bits), bound, out);
            break;
        }
    }
}

// sum(w_i x_i) >= bound, as sum(w_i -x_i) <= total - bound.
void encode_at_least(Kind kind, const Config& config, const std::vector<Lit>& x, const std::vector<Weight>& w,
                     Weight bound, Clauses& out, AuxVars& aux) {
    // The sum is never negative, so such a bound holds without clauses.
    if (bound <= 0) return;
    Weight total = 0;
    for (Weight v : w) total += v;
    if (bound > total) {
        out.add({});
        return;
    }
    std::vector<Lit> nx;
    std::vector<Weight> cw;
    Weight clipped_total = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        nx.push_back(-x[i]);
        // A weight above the bound reaches it alone, so the excess is cut. For weights 5, 3, 1 and
        // bound 4 the weights become 4, 3, 1 with total 8, and the negated literals may weigh at
        // most 4.
        cw.push_back(std::min(w[i], bound));
        clipped_total += cw.back();
    }
    // The new bound cannot be negative: either some weight was cut to `bound`, or nothing was cut
    // and the total was already found to reach it.
    encode_at_most(kind == Kind::at_most_one ? Kind::at_most_k : kind, config, nx, cw, clipped_total - bound, out,
                   aux);
}

}  // namespace

void encode(const std::vector<Term>& terms, Comparator comparator, Weight bound, const Config& config,
            Clauses& out, AuxVars& aux) {
    Normal n = normalise(terms);
    const Weight b = saturating_sub(bound, n.shift);
    switch (comparator) {
        case Comparator::leq:
            encode_at_most(kind_of(n, true, b), config, n.x, n.w, b, out, aux);
            break;
        case Comparator::geq:
            encode_at_least(kind_of(n, false, b), config, n.x, n.w, b, out, aux);
            break;
        case Comparator::both: {
            const Kind kind = kind_of(n, false, b);
            // The two halves are built independently: each has its own circuit and fresh
            // variables, and they meet only in the caller's literals.
            encode_at_most(kind, config, n.x, n.w, b, out, aux);
            encode_at_least(kind, config, n.x, n.w, b, out, aux);
            break;
        }
    }
}

void encode_range(const std::vector<Term>& terms, Weight upper, Weight lower, const Config& config,
                  Clauses& out, AuxVars& aux) {
    Normal n = normalise(terms);
    const Weight u = saturating_sub(upper, n.shift);
    const Weight l = saturating_sub(lower, n.shift);
    // Crossed bounds admit no sum, so the empty clause replaces both structures.
    if (l > u) {
        out.add({});
        return;
    }
    const Kind kind = kind_of(n, false, u);
    encode_at_most(kind, config, n.x, n.w, u, out, aux);
    encode_at_least(kind, config, n.x, n.w, l, out, aux);
}

namespace {

std::string weight_text(Weight v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    std::string digits;
    // Division truncates towards zero, so a negative value gives negative remainders whose sign is
    // dropped digit by digit. Negating v up front would overflow for the smallest Weight.
    while (v != 0) {
        int d = static_cast<int>(v % 10);
        digits.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
        v /= 10;
    }
    if (negative) digits.push_back('-');
    return std::string(digits.rbegin(), digits.rend());
}

const char* selector_name(int selector) {
    switch (selector) {
        case PB_BEST: return "PB_BEST (best)";
        case PB_BDD: return "PB_BDD (BDD)";
        case PB_SWC: return "PB_SWC (sequential weight counter)";
        case PB_SORTINGNETWORKS: return "PB_SORTINGNETWORKS (sorting networks)";
        case PB_ADDER: return "PB_ADDER (adder)";
        case PB_BINARY_MERGE: return "PB_BINARY_MERGE (binary merge)";
        case AMK_BEST: return "AMK_BEST (best)";
        case AMK_BDD: return "AMK_BDD (BDD)";
        case AMK_CARD: return "AMK_CARD (cardinality networks)";
        default: return "?";
    }
}

[[noreturn]] void refuse_growth(int selector, Weight bound, const char* what) {
    throw std::length_error(std::string("incremental encoding ") + selector_name(selector) +
                            " grows with the bound: the bound " + weight_text(bound) + " needs more than " +
                            std::to_string(kIncrementalCellLimit) + " " + what +
                            "; PB_ADDER (adder) does not grow with an at-most bound");
}

// Rounds up log2 of v (at least 1).
std::size_t depth_of(Weight v) {
    // Starts at 1, so v = 1 also gives 1; v = 5 gives 3. The limit of 126 keeps the shifted one
    // inside the signed 128-bit range.
    std::size_t d = 1;
    while ((Weight{1} << d) < v && d < 126) ++d;
    return d;
}

// The output of the least threshold at or above v, or none.
const Lit* output_at_least(const IncrementalState& st, Weight v) {
    // Needs `levels` ascending and `outputs` in step with it. With levels 3, 5, 8 a query for 4
    // returns the output of 5, because no sum equals 4; a query for 9 returns null.
    auto it = std::lower_bound(st.levels.begin(), st.levels.end(), v);
    if (it == st.levels.end()) return nullptr;
    return &st.outputs.at(static_cast<std::size_t>(it - st.levels.begin()));
}

}  // namespace

IncrementalState encode_incremental(const std::vector<Term>& terms, std::optional<Weight> upper,
                                    std::optional<Weight> lower, bool single_clause_steps,
                                    const Config& config, Clauses& out, AuxVars& aux) {
    Normal n = normalise(terms);
    IncrementalState st;
    st.shift = n.shift;
    // An absent upper bound becomes the total and an absent lower bound 0, neither of which
    // restricts the sum.
    const Weight k = upper ? saturating_sub(*upper, n.shift) : n.total;
    const Weight j = lower ? saturating_sub(*lower, n.shift) : 0;
    // A literal heavier than the at-most bound is false under every bound a
    // step can add (steps never loosen the initial one): a unit clause, and
    // no part in the structure.
    std::vector<Lit> x;
    std::vector<Weight> w;
    std::vector<Lit> excluded;
    Weight total = 0;
    for (std::size_t i = 0; i < n.x.size(); ++i) {
        if (n.w[i] > k) {
            excluded.push_back(n.x[i]);
            continue;
        }
        x.push_back(n.x[i]);
        w.push_back(n.w[i]);
        total += n.w[i];  // at most the normalised total: no overflow
    }
    if (k < 0 || j > total || j > k) {
        st.kind = IncrementalState::unsatisfiable;
        // The bounds are stored unclamped; encode_step_geq still compares against `lower` to
        // decide whether a step raises it.
        st.upper = k;
        st.lower = j;
        out.add({});
        return st;
    }
    st.total = total;
    st.upper = std::min(k, total);
    st.lower = std::max<Weight>(j, 0);
    // False when even the full sum stays within the bound; the at-most side then needs no clauses.
    const bool bounded = st.upper < total;
    const Kind kind = kind_of(n, !lower, std::min(k, n.total));
    const Weight original_bound = upper ? *upper : *lower;

    if (kind == Kind::at_most_one) {
        st.kind = IncrementalState::at_most_one;
        for (Lit l : excluded) out.add({-l});
        st.lits = x;
        // No threshold outputs are needed here: later steps can only ask for "none" or "at least
        // one", and both can be written from st.lits.
        if (bounded) encode_at_most_one(config.amo, x, out, aux);
        return st;
    }

    // Weights above upper + 1 behave like upper + 1 for every bound a step can ask.
    if (bounded)
        for (Weight& v : w) v = std::min(v, st.upper + 1);
    // One level past the bound is enough, since its output is what gets negated and steps only
    // move the bound down. Without an effective bound every sum up to the total may matter.
    const Weight top = bounded ? st.upper + 1 : total;
    // "sum >= 0" is always true, and no step asks for a level below the initial lower bound, so
    // those levels get no output.
    const Weight first = std::max<Weight>(st.lower, 1);
    const Weight count = static_cast<Weight>(x.size());

    enum { counter, sorter, adder } shape;
    int selector = kind == Kind::at_most_k ? config.amk : config.pb;
    if (kind == Kind::at_most_k) {
        shape = config.amk == AMK_BDD ? counter : sorter;
    } else {
        switch (config.pb) {
            case PB_SWC:
            case PB_BDD: shape = counter; break;
            case PB_SORTINGNETWORKS:
            case PB_BINARY_MERGE: shape = sorter; break;
            case PB_ADDER: shape = adder; break;
            // PB_BEST takes the counter while literals times levels stay small, for example 100
            // literals with top 2000, and the adder beyond that.
            default: shape = count * top <= 200000 ? counter : adder; break;
        }
    }

    // What the structure will need, checked before anything is built.
    const std::size_t limit = kIncrementalCellLimit;
    if (shape == counter) {
        const std::size_t cells = reachable_counter_cells(w, top, limit);
        if (cells > limit) refuse_growth(selector, original_bound, "counter cells");
    } else if (shape == sorter && kind == Kind::pseudo_boolean) {
        Weight wires = 0;
        for (Weight v : w) wires += v;
        const Weight depth = static_cast<Weight>(depth_of(wires));
        // The first test keeps `wires` small enough for the product not to overflow. 50000 wires
        // have depth 16 and give 12.8 million, which passes; 70000 have depth 17 and give about
        // 20.2 million, which is refused.
        if (wires > static_cast<Weight>(limit) || wires * depth * depth > static_cast<Weight>(limit))
            refuse_growth(selector, original_bound, "sorter wires times depth squared");
    } else if (shape == adder && single_clause_steps) {
        const Weight bits = static_cast<Weight>(depth_of(total + 1)) + 1;
        const Weight outputs = st.upper - st.lower;
        if (outputs > static_cast<Weight>(limit) || outputs * bits > static_cast<Weight>(limit))
            refuse_growth(selector, original_bound, "adder outputs times bits");
    }

    // Written only after the size checks, so a refusal leaves `out` as it was.
    for (Lit l : excluded) out.add({-l});
    Circuit c;
    if (shape == adder) {
        st.kind = IncrementalState::binary_sum;
        std::vector<Ref> bits = adder_bits(c, x, w);
        for (Ref r : bits) c.require(r, kBoth);
        std::vector<Ref> outputs;
        if (single_clause_steps) {
            // These outputs serve encode_step_geq, whose bounds lie above lower and up to upper:
            // lower 2 and upper 5 give levels 3, 4 and 5. encode_step_leq compares the bits
            // instead.
            for (Weight v = st.lower + 1; v <= st.upper; ++v) {
                st.levels.push_back(v);
                outputs.push_back(at_least_constant(c, bits, v));
                c.require(outputs.back(), kBoth);
            }
        }
        // All require calls have to come before this, and all reads of literals after it.
        c.emit(out, aux);
        st.bits = bit_literals(c, bits);
        for (Ref r : outputs) st.outputs.push_back(c.materialize(r, out, aux));
        if (bounded) bits_at_most(st.bits, st.upper, out);
        bits_at_least(st.bits, st.lower, out);
        return st;
    }

    st.kind = IncrementalState::thresholds;
    std::vector<Ref> outputs;
    if (shape == counter) {
        Thresholds all = reachable_thresholds(c, x, w, top);
        for (std::size_t i = 0; i < all.values.size(); ++i) {
            if (all.values[i] < first) continue;
            st.levels.push_back(all.values[i]);
            outputs.push_back(all.refs[i]);
        }
    } else {
        std::vector<Ref> all = sorter_thresholds(c, x, w, top);
        for (Weight v = first; v <= top; ++v) {
            st.levels.push_back(v);
            // The sorter's outputs start at "sum >= 1", hence the index v - 1.
            outputs.push_back(all[static_cast<std::size_t>(v - 1)]);
        }
    }
    // A step may assert an output or its negation, so both directions are needed.
    for (Ref r : outputs) c.require(r, kBoth);
    c.emit(out, aux);
    // Constants get a real variable here, so every stored output can be used in a clause and stays
    // in step with its level.
    for (Ref r : outputs) st.outputs.push_back(c.materialize(r, out, aux));
    if (bounded) {
        // Ruling out the least level beyond the bound rules out the higher ones as well.
        if (const Lit* above = output_at_least(st, st.upper + 1)) out.add({-*above});
    }
    if (st.lower >= 1) {
        if (const Lit* reached = output_at_least(st, st.lower)) out.add({*reached});
        else out.add({});
    }
    return st;
}

// The state is const and keeps the initial bounds, so each step is measured against those and not
// against earlier steps.
void encode_step_leq(const IncrementalState& st, Weight bound, Clauses& out, AuxVars& aux) {
    if (st.kind == IncrementalState::unsatisfiable) return;
    const Weight k = saturating_sub(bound, st.shift);
    // The initial clauses already imply a bound that is no tighter.
    if (k >= st.upper) return;
    // The initial clauses force the sum to at least st.lower, so this step contradicts them.
    if (k < st.lower) {
        out.add({});
        return;
    }
    switch (st.kind) {
        case IncrementalState::at_most_one:  // k == 0
            for (Lit l : st.lits) out.add({-l});
            break;
        case IncrementalState::thresholds:
            // No reachable sum above k: the bound holds already.
            if (const Lit* above = output_at_least(st, k + 1)) out.add({-*above});
            break;
        default:
            bits_at_most(st.bits, k, out);
            break;
    }
}

void encode_step_geq(const IncrementalState& st, Weight bound, Clauses& out, AuxVars& aux) {
    const Weight j = saturating_sub(bound, st.shift);
    // Comes before the test for an unsatisfiable state, so even there a bound that is not raised
    // adds no clause.
    if (j <= st.lower) return;
    if (st.kind == IncrementalState::unsatisfiable) {
        out.add({});  // one clause for a raised at-least bound, as for every other state
        return;
    }
    if (j > st.upper) {
        out.add({});
        return;
    }
    switch (st.kind) {
        case IncrementalState::at_most_one:  // j == 1
            out.add(st.lits);
            break;
        case IncrementalState::thresholds:
            if (const Lit* reached = output_at_least(st, j)) out.add({*reached});
            else out.add({});
            break;
        default:
            // With single-clause steps the levels run without gaps from lower + 1 to upper, and j
            // lies in that range here, so the lookup cannot return null.
            if (!st.outputs.empty()) out.add({*output_at_least(st, j)});
            else bits_at_least(st.bits, j, out);
            break;
    }
}

}  // namespace quarvex::pb
