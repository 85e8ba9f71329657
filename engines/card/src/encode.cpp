// The trivial bounds, "at least" and "exactly" in terms of "at most", and the
// hand-over to the family.
#include "card/card.h"

#include <string>

namespace card {

// Maps each enumerator to the name that refusal() puts in its message. The views point at string
// literals, so they stay valid for the whole run.
std::string_view encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::seqcounter: return "seqcounter";
        case Encoding::pairwise: return "pairwise";
        case Encoding::sortnetwrk: return "sortnetwrk";
        case Encoding::cardnetwrk: return "cardnetwrk";
        case Encoding::bitwise: return "bitwise";
        case Encoding::ladder: return "ladder";
        case Encoding::totalizer: return "totalizer";
        case Encoding::mtotalizer: return "mtotalizer";
        case Encoding::kmtotalizer: return "kmtotalizer";
    }
    // Reached only by a value outside the enumerators, which an enum with a fixed underlying int
    // can hold.
    return "unknown";
}

// The functions of these three families take no k, so a larger bound would be lost on the way;
// check_supported() relies on this test to refuse it first.
bool encodes_only_at_most_one(Encoding encoding) {
    return encoding == Encoding::pairwise || encoding == Encoding::bitwise || encoding == Encoding::ladder;
}

// The ends are absolute positions in the literal list, so each copied one is shifted by the count
// held before the insert. With 5 literals here, ends 2 and 5 of the other set become 7 and 10.
void ClauseSet::append(const ClauseSet& other) {
    std::size_t offset = literals_.size();
    literals_.insert(literals_.end(), other.literals_.begin(), other.literals_.end());
    for (std::size_t end : other.ends_) ends_.push_back(end + offset);
}

// Evaluates a formula and builds nothing, so shortcuts in encode() do not show: for n = 2, k = 1
// the ladder formula gives 2, while encode() writes the single clause "not all of them". For the
// cardinality network and both modulo totalizers the number is an upper limit.
std::uint64_t textbook_clauses(Encoding encoding, std::uint64_t n, std::uint64_t k) {
    switch (encoding) {
        case Encoding::seqcounter: return seqcounter_size(n, k);
        case Encoding::pairwise: return pairwise_size(n);
        case Encoding::sortnetwrk: return sortnetwrk_size(n, k);
        case Encoding::cardnetwrk: return cardnetwrk_size(n, k);
        case Encoding::bitwise: return bitwise_size(n);
        case Encoding::ladder: return ladder_size(n);
        case Encoding::totalizer: return totalizer_size(n, k);
        case Encoding::mtotalizer: return mtotalizer_size(n, k);
        case Encoding::kmtotalizer: return kmtotalizer_size(n, k);
    }
    return 0;
}

namespace {

// Literals of this list, or their negations.
struct Polarised {
    // Views either the caller's literals or `storage` below, so the object must outlive every use
    // of this span.
    std::span<const Literal> literals;
    bool negated;
    std::vector<Literal> storage;

    Polarised(std::span<const Literal> given, bool negate) : literals(given), negated(negate) {
        if (negate) {
            storage.reserve(given.size());
            for (Literal l : given) storage.push_back(-l);
            // Set only after the loop, when the buffer of `storage` no longer moves.
            literals = storage;
        }
    }
};

// Takes the bound as the caller asked for it, not the k derived from it: "at least 2" of 6 is
// tested as k = 4, but the message says "at least 2 of 6 literals".
UnsupportedBound refusal(std::int64_t n, Encoding encoding, Comparator comparator, std::int64_t requested) {
    const char* what = comparator == Comparator::at_most    ? "at most"
                       : comparator == Comparator::at_least ? "at least"
                                                            : "exactly";
    return UnsupportedBound(std::string(encoding_name(encoding)) + " encodes at most one: cannot encode " + what +
                            " " + std::to_string(requested) + " of " + std::to_string(n) + " literals");
}

// "At most k" of `literals`; k has passed check_supported.
void at_most(std::span<const Literal> literals, std::int64_t k, Encoding encoding, VariablePool& pool,
             ClauseSet& out) {
    const auto n = static_cast<std::int64_t>(literals.size());
    // Tested first so that an empty list with k = 0 yields no clause.
    if (k >= n) return;
    if (k < 0) {
        out.close();  // the empty clause
        return;
    }
    // Each literal gets its own unit clause, so no fresh variable is drawn.
    if (k == 0) {
        for (Literal l : literals) out.add({-l});
        return;
    }
    if (k == n - 1) {  // not all of them
        for (Literal l : literals) out.push(-l);
        out.close();
        return;
    }
    // Here 1 <= k <= n - 2, hence n >= 3, which the families count on: the ladder, for one,
    // indexes n - 1 steps and the first and last literal.
    switch (encoding) {
        case Encoding::seqcounter: seqcounter_at_most(literals, k, pool, out); return;
        // k is dropped here and in the other two "at most one" calls; check_supported() has made
        // sure that it is 1.
        case Encoding::pairwise: pairwise_at_most_one(literals, out); return;
        case Encoding::sortnetwrk: sortnetwrk_at_most(literals, k, pool, out); return;
        case Encoding::cardnetwrk: cardnetwrk_at_most(literals, k, pool, out); return;
        case Encoding::bitwise: bitwise_at_most_one(literals, pool, out); return;
        case Encoding::ladder: ladder_at_most_one(literals, pool, out); return;
        case Encoding::totalizer: totalizer_at_most(literals, k, pool, out); return;
        case Encoding::mtotalizer: mtotalizer_at_most(literals, k, pool, out); return;
        case Encoding::kmtotalizer: kmtotalizer_at_most(literals, k, pool, out); return;
    }
}

// The "at most one" families take "at most k" only where it is trivial, a
// single clause or k == 1. Refuses before anything is built, so that
// "exactly" fails as a whole.
void check_supported(std::int64_t n, std::int64_t k, Encoding encoding, Comparator comparator,
                     std::int64_t requested) {
    if (!encodes_only_at_most_one(encoding)) return;
    // With n = 5, k = 4 passes as a single clause and k = 1 goes to the family, while k = 2 and k
    // = 3 are refused. Negative k passes too, since at_most() turns it into the empty clause.
    if (k >= n - 1 || k <= 1) return;
    throw refusal(n, encoding, comparator, requested);
}

}  // namespace

// The caller must pass a `top` no smaller than any variable in use, as this is not checked and
// fresh variables would otherwise clash with existing ones.
Encoded encode(Comparator comparator, std::span<const Literal> literals, std::int64_t bound, std::int64_t top,
               Encoding encoding) {
    const auto n = static_cast<std::int64_t>(literals.size());
    Encoded result;
    VariablePool pool(top);
    switch (comparator) {
        case Comparator::at_most:
            check_supported(n, bound, encoding, comparator, bound);
            at_most(literals, bound, encoding, pool, result.clauses);
            break;
        case Comparator::at_least: {
            if (bound > n) {
                result.clauses.close();
                break;
            }
            // Together with the test above this leaves 1 <= bound <= n, so n - bound lies in 0..n
            // - 1.
            if (bound <= 0) break;
            check_supported(n, n - bound, encoding, comparator, bound);
            // At least 2 of 5 true means at most 3 of the 5 negations true.
            Polarised negations(literals, true);
            at_most(negations.literals, n - bound, encoding, pool, result.clauses);
            break;
        }
        case Comparator::exactly: {
            if (bound < 0 || bound > n) {
                result.clauses.close();
                break;
            }
            // Both halves are tested before either writes a clause. Exactly 1 of 5 passes as k = 1
            // and k = 4; exactly 2 of 5 is refused.
            check_supported(n, bound, encoding, comparator, bound);
            check_supported(n, n - bound, encoding, comparator, bound);
            at_most(literals, bound, encoding, pool, result.clauses);
            Polarised negations(literals, true);
            // Draws from the same pool as the first half, so the two halves never share a fresh
            // variable.
            at_most(negations.literals, n - bound, encoding, pool, result.clauses);
            break;
        }
    }
    // Read after all drawing is done; it equals the given top when no fresh variable was needed.
    result.top = pool.top();
    return result;
}

}  // namespace card
