// The pseudo-Boolean and cardinality encodings built on the circuit.
#include "encoders.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

namespace quarvex::pb::detail {

namespace {

// Keeps the order of x, so refs[i] pairs with w[i] in the encoders that use it.
std::vector<Ref> inputs_of(Circuit& c, const std::vector<Lit>& x) {
    std::vector<Ref> refs;
    refs.reserve(x.size());
    for (Lit l : x) refs.push_back(c.input(l));
    return refs;
}

// Guards the values that become table or output sizes: anything negative or above 2^32 - 1 throws
// before the wide Weight is narrowed.
std::size_t as_size(Weight w) {
    if (w < 0 || w > static_cast<Weight>(std::numeric_limits<std::uint32_t>::max()))
        throw std::length_error("bound too large for this encoding");
    return static_cast<std::size_t>(w);
}

// Number of binary digits: 5 (binary 101) gives 3, and 0 gives 0.
int bit_length(Weight v) {
    int n = 0;
    while (v > 0) v >>= 1, ++n;
    return n;
}

}  // namespace

// Reduced ordered BDD with interval merging: the node for (level i, rest k)
// stands for every k' in the interval that gives the same function.
Ref exceeds_bdd(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight bound) {
    const std::size_t n = x.size();
    // A quarter of the maximum leaves headroom for the weights that are added to interval ends on
    // the way back up.
    const Weight infinity = std::numeric_limits<Weight>::max() / 4;
    // suffix[i] is the most that the literals from level i on can still add.
    std::vector<Weight> suffix(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) suffix[i] = suffix[i + 1] + w[i];
    std::vector<Ref> in = inputs_of(c, x);
    struct Entry { Weight high; Ref ref; };
    // One map per level, keyed by the low end of an interval; Entry holds its high end and the
    // node shared by every rest in between.
    std::vector<std::map<Weight, Entry>> memo(n + 1);
    // An explicit stack replaces recursion. Stage 0 tries the terminal cases and the memo, stage 1
    // receives the result for the literal being false, and stage 2 receives the result for it
    // being true and builds the node.
    struct Frame { std::size_t level; Weight rest; int stage; Weight low0, high0; Ref ref0; };
    std::vector<Frame> stack{{0, bound, 0, 0, 0, 0}};
    Weight ret_low = 0, ret_high = 0;
    Ref ret_ref = kFalse;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.stage == 0) {
            // The bound is already exceeded, whatever the remaining literals do, and the same
            // holds for any negative rest.
            if (f.rest < 0) {
                ret_low = -infinity, ret_high = -1, ret_ref = kTrue;
                stack.pop_back();
                continue;
            }
            // Even all remaining literals together cannot exceed the rest. At level n the suffix
            // is 0, so this case or the one above ends the descent before w is read past its end.
            if (f.rest >= suffix[f.level]) {
                ret_low = suffix[f.level], ret_high = infinity, ret_ref = kFalse;
                stack.pop_back();
                continue;
            }
            // upper_bound gives the first interval that starts above rest, so only the one just
            // before it can contain rest.
            auto& level = memo[f.level];
            auto it = level.upper_bound(f.rest);
            if (it != level.begin()) {
                --it;
                if (it->second.high >= f.rest) {
                    ret_low = it->first, ret_high = it->second.high, ret_ref = it->second.ref;
                    stack.pop_back();
                    continue;
                }
            }
            // The stage is set before the push because push_back may move the stack and leave f
            // dangling; f is fetched again on the next pass.
            f.stage = 1;
            Frame child{f.level + 1, f.rest, 0, 0, 0, 0};
            stack.push_back(child);
        } else if (f.stage == 1) {
            f.low0 = ret_low, f.high0 = ret_high, f.ref0 = ret_ref;
            f.stage = 2;
            Frame child{f.level + 1, f.rest - w[f.level], 0, 0, 0, 0};
            stack.push_back(child);
        } else {
            // The true branch was entered with rest - weight, so its interval moves up by weight
            // before the two are intersected. With weights 2 and 3 and bound 3, level 1 yields [3,
            // infinity] and [0, 2]; the second becomes [2, 4], so the root holds for rests 3 to 4,
            // as no subset sums to 4.
            const Weight weight = w[f.level];
            Weight low = std::max(f.low0, ret_low + weight);
            Weight high = std::min(f.high0, ret_high + weight);
            // Positive weights make the function monotone: whatever exceeds with the literal false
            // also exceeds with it true, so the false branch needs no negated literal.
            Ref ref = c.make_or_and(f.ref0, in[f.level], ret_ref);
            memo[f.level][low] = Entry{high, ref};
            ret_low = low, ret_high = high, ret_ref = ref;
            stack.pop_back();
        }
    }
    return ret_ref;
}

// Sequential weight counter: s[v] after literal i is "x_1..x_i sum to >= v".
std::vector<Ref> counter_thresholds(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w,
                                    Weight cap) {
    const std::size_t top = as_size(cap);
    std::vector<Ref> row(top + 1, kFalse), next(top + 1, kFalse);
    row[0] = kTrue;
    Weight prefix = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        Ref in = c.input(x[i]);
        prefix += w[i];
        // No sum above the prefix is possible yet, so those cells stay constant false and cost no
        // gate.
        const std::size_t reach = static_cast<std::size_t>(std::min<Weight>(prefix, cap));
        next[0] = kTrue;
        for (std::size_t v = 1; v <= top; ++v) {
            if (v > reach) {
                next[v] = kFalse;
                continue;
            }
            // When the weight alone reaches v, nothing is required of the earlier literals: weight
            // 3 and v = 2 give from = -1, hence constant true.
            Weight from = static_cast<Weight>(v) - w[i];
            Ref below = from <= 0 ? kTrue : row[static_cast<std::size_t>(from)];
            next[v] = c.make_or_and(row[v], in, below);
        }
        // Two rows are needed because each new cell reads cells of the previous literal; updating
        // in place could count one literal twice.
        row.swap(next);
    }
    // Dropping the constant cell 0 puts threshold v at index v - 1.
    return std::vector<Ref>(row.begin() + 1, row.end());
}

namespace {

// The clamped subset sums after one more weight: `row` merged with
// min(v + w, cap) for v in {0} and `row`.
std::vector<Weight> next_sums(const std::vector<Weight>& row, Weight w, Weight cap) {
    std::vector<Weight> shifted;
    shifted.reserve(row.size() + 1);
    // Zero is not stored in the row, so the sum made of this weight alone is added by hand.
    shifted.push_back(std::min(w, cap));
    for (Weight v : row) shifted.push_back(std::min(v + w, cap));  // v <= cap, w <= total: no overflow
    std::vector<Weight> merged;
    merged.reserve(row.size() + shifted.size());
    // Both inputs are ascending, since adding a constant and clamping keep the order. For row {2,
    // 3}, w = 2 and cap = 4, shifted is {2, 4, 4} and the result {2, 3, 4}.
    std::merge(row.begin(), row.end(), shifted.begin(), shifted.end(), std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    return merged;
}

}  // namespace

// Walks the same rows as reachable_thresholds without a circuit, at one cell per value per
// literal. Once the limit is passed it stops, so a result above the limit is only a lower bound on
// the full count.
std::size_t reachable_counter_cells(const std::vector<Weight>& w, Weight cap, std::size_t limit) {
    std::vector<Weight> row;
    std::size_t cells = 0;
    for (Weight weight : w) {
        row = next_sums(row, weight, cap);
        cells += row.size();
        if (cells > limit) break;
    }
    return cells;
}

Thresholds reachable_thresholds(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight cap) {
    Thresholds row;
    // "the sum so far >= t": the reference of the least reached value >= t.
    auto at_least = [&row](Weight t) -> Ref {
        if (t <= 0) return kTrue;
        // No sum lies strictly between t and the next reached value, so both thresholds mean the
        // same: with values {2, 5}, "sum >= 3" is the reference of 5. Past the last value the
        // threshold is false.
        auto it = std::lower_bound(row.values.begin(), row.values.end(), t);
        return it == row.values.end() ? kFalse : row.refs[static_cast<std::size_t>(it - row.values.begin())];
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        Ref in = c.input(x[i]);
        Thresholds next;
        next.values = next_sums(row.values, w[i], cap);
        next.refs.reserve(next.values.size());
        // at_least reads the row before this literal, so row may be replaced only after all of
        // next is built.
        for (Weight v : next.values) next.refs.push_back(c.make_or_and(at_least(v), in, at_least(v - w[i])));
        row = std::move(next);
    }
    return row;
}

// "sum > bound" is "sum >= bound + 1", the last threshold of the counter.
Ref exceeds_counter(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight bound) {
    return counter_thresholds(c, x, w, bound + 1).back();
}

// Binary decomposition: bucket i holds the literals whose weight has bit i,
// plus the carries (every second output) of bucket i - 1.  A constant
// offset makes "sum > bound" the carry out of the top bucket.
Ref exceeds_radix(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w, Weight bound,
                  bool merge_buckets) {
    const int levels = bit_length(bound);  // 2^levels >= bound + 1
    // For bound 5, levels is 3 and the offset is 2: a sum of 6 becomes 8 and carries out of the
    // top bucket, while 5 becomes 7 and does not. Weights must not exceed the bound, or their bits
    // above the top level would be lost.
    const Weight offset = (Weight{1} << levels) - (bound + 1);
    std::vector<Ref> in = inputs_of(c, x);
    std::vector<Ref> carries;
    std::vector<Ref> sorted;
    for (int level = 0; level < levels; ++level) {
        std::vector<Ref> bucket;
        if ((offset >> level) & 1) bucket.push_back(kTrue);
        for (std::size_t i = 0; i < x.size(); ++i)
            if ((w[i] >> level) & 1) bucket.push_back(in[i]);
        // The carries are taken in order from a sorted output, so only the new wires need sorting
        // before the merge.
        if (merge_buckets) {
            sorted = merge_sorted(c, sort_all(c, std::move(bucket)), carries);
        } else {
            bucket.insert(bucket.end(), carries.begin(), carries.end());
            sorted = sort_all(c, std::move(bucket));
        }
        carries.clear();
        // sorted[j] is "at least j + 1 wires are true", so indexes 1, 3, 5 mean at least 2, 4, 6:
        // the halved count, in unary.
        for (std::size_t i = 1; i < sorted.size(); i += 2) carries.push_back(sorted[i]);
    }
    return carries.empty() ? kFalse : carries[0];
}

Ref exceeds_cardinality(Circuit& c, const std::vector<Lit>& x, Weight bound) {
    const std::size_t cap = as_size(bound + 1);
    std::vector<Ref> sorted = sort_truncated(c, inputs_of(c, x), cap);
    // Fewer outputs than cap means fewer than bound + 1 literals, which can never exceed the
    // bound.
    return sorted.size() < cap ? kFalse : sorted[cap - 1];
}

std::vector<Ref> sorter_thresholds(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w,
                                   Weight cap) {
    // Each literal enters as many wires as its weight (weights are at most cap).
    std::vector<Ref> wires;
    // The number of wires is the total of the weights, so this grows with their size and not just
    // with the number of literals.
    for (std::size_t i = 0; i < x.size(); ++i) {
        Ref in = c.input(x[i]);
        for (Weight k = 0; k < w[i]; ++k) wires.push_back(in);
    }
    std::vector<Ref> sorted = sort_truncated(c, wires, as_size(cap));
    // Thresholds above the number of wires cannot be reached and are filled with false.
    sorted.resize(as_size(cap), kFalse);
    return sorted;
}

std::vector<Ref> adder_bits(Circuit& c, const std::vector<Lit>& x, const std::vector<Weight>& w) {
    std::vector<std::vector<Ref>> buckets;
    for (std::size_t i = 0; i < x.size(); ++i) {
        Ref in = c.input(x[i]);
        for (int b = 0; (w[i] >> b) > 0; ++b) {
            if (!((w[i] >> b) & 1)) continue;
            // Bit positions skipped here become empty buckets, which later give constant false
            // bits.
            if (buckets.size() <= static_cast<std::size_t>(b)) buckets.resize(b + 1);
            buckets[b].push_back(in);
        }
    }
    std::vector<Ref> bits;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        // A queue per bucket: full adders take three wires, give one back.
        if (buckets[b].size() >= 2 && buckets.size() < b + 2) buckets.resize(b + 2);
        // Taken only after the resize above, which may move the buckets. The carries go to the
        // next bucket, a different vector, so q stays valid.
        std::vector<Ref>& q = buckets[b];
        std::size_t head = 0;
        while (q.size() - head >= 2) {
            Ref carry;
            // Three wires become one, so five wires shrink to three and then to one. The half
            // adder below serves only when exactly two are left.
            if (q.size() - head >= 3) {
                Ref p = q[head], r = q[head + 1], s = q[head + 2];
                head += 3;
                q.push_back(c.make_xor3(p, r, s));
                carry = c.make_majority(p, r, s);
            } else {
                Ref p = q[head], r = q[head + 1];
                head += 2;
                q.push_back(c.make_xor(p, r));
                carry = c.make_and(p, r);
            }
            buckets[b + 1].push_back(carry);
        }
        // The one wire left is this bit of the sum. With weights 3 and 1 both true, bit 0 is 0
        // with a carry, bit 1 is 0 with a carry and bit 2 is 1, which makes 4.
        bits.push_back(q.size() > head ? q[head] : kFalse);
    }
    return bits;
}

Ref at_least_constant(Circuit& c, const std::vector<Ref>& bits, Weight value) {
    if (value <= 0) return kTrue;
    if (bit_length(value) > static_cast<int>(bits.size())) return kFalse;
    // Going up from the lowest bit, g says that the bits seen so far are at least the same low
    // bits of value. A 1 in value needs the bit and g; a 0 is beaten by the bit alone or passed on
    // to g. For 5 the result is b2 and (b1 or b0).
    Ref g = kTrue;
    for (std::size_t i = 0; i < bits.size(); ++i)
        g = ((value >> i) & 1) ? c.make_and(bits[i], g) : c.make_or(bits[i], g);
    return g;
}

// Bit literals here may be 0, standing for a bit that is constantly false.
void bits_at_most(const std::vector<Lit>& bits, Weight value, Clauses& out) {
    // No sum of bits is negative, so the empty clause makes the formula false.
    if (value < 0) {
        out.add({});
        return;
    }
    const int n = static_cast<int>(bits.size());
    // A value with more digits than there are bits cannot be exceeded, so no clause is needed.
    if (bit_length(value) > n) return;
    std::vector<Lit> clause;
    for (int i = 0; i < n; ++i) {
        // The bits exceed value when a bit is true where value has 0 while all higher 1 positions
        // of value are true too. One clause per 0 position forbids that: for 5 over three bits,
        // (not b1 or not b2) rules out 6 and 7.
        if (((value >> i) & 1) || bits[i] == 0) continue;
        clause.assign(1, -bits[i]);
        bool satisfied = false;
        for (int j = i + 1; j < n && !satisfied; ++j) {
            if (!((value >> j) & 1)) continue;
            // A constantly false bit at a 1 position of value already rules this case out, so the
            // clause is dropped.
            if (bits[j] == 0) satisfied = true;
            else clause.push_back(-bits[j]);
        }
        if (!satisfied) out.add(clause);
    }
}

void bits_at_least(const std::vector<Lit>& bits, Weight value, Clauses& out) {
    if (value <= 0) return;
    const int n = static_cast<int>(bits.size());
    if (bit_length(value) > n) {
        out.add({});
        return;
    }
    std::vector<Lit> clause;
    for (int i = 0; i < n; ++i) {
        // The mirror case: where value has 1, that bit or some higher bit at a 0 position must be
        // true. For 5 the clauses are (b0 or b1) and (b2), which rule out 0 to 4.
        if (!((value >> i) & 1)) continue;
        clause.clear();
        // Constantly false bits are left out. If none remain the clause is empty, which is right
        // because value is then out of reach.
        if (bits[i] != 0) clause.push_back(bits[i]);
        for (int j = i + 1; j < n; ++j)
            if (!((value >> j) & 1) && bits[j] != 0) clause.push_back(bits[j]);
        out.add(clause);
    }
}

}  // namespace quarvex::pb::detail
