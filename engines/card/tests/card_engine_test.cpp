// Meaning of every encoding, checked over every assignment of its inputs:
// the clauses can be completed to a model exactly when the constraint holds.
#include "card/card.h"
#include "dpll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

namespace card {
namespace {

using testing::satisfiable;

// Drives the parameterised suite and the loops in the size and edge tests; an encoding left out
// here is tested only where a test names it directly.
constexpr Encoding all_encodings[] = {
    Encoding::seqcounter, Encoding::pairwise,  Encoding::sortnetwrk, Encoding::cardnetwrk,  Encoding::bitwise,
    Encoding::ladder,     Encoding::totalizer, Encoding::mtotalizer, Encoding::kmtotalizer,
};
constexpr Comparator all_comparators[] = {Comparator::at_most, Comparator::at_least, Comparator::exactly};

// Reference semantics the clauses are compared with. Both numbers are signed because the tests
// also pass bounds of -1 and n + 1, where at_most -1 and at_least n + 1 hold for no count.
bool holds(Comparator comparator, std::int64_t count, std::int64_t bound) {
    switch (comparator) {
        case Comparator::at_most: return count <= bound;
        case Comparator::at_least: return count >= bound;
        case Comparator::exactly: return count == bound;
    }
    return false;
}

// Predicts when encode must throw UnsupportedBound. "At least b of n" is "at most n - b" over the
// negated literals, hence hard(n - bound); "exactly" needs both directions. For n = 5, at_least 3
// gives hard(2), which is refused, while exactly 1 tests hard(1) and hard(4), neither of them
// hard, so it must be encoded.
bool refused(Encoding encoding, Comparator comparator, std::int64_t n, std::int64_t bound) {
    if (!encodes_only_at_most_one(encoding)) return false;
    auto hard = [n](std::int64_t k) { return k > 1 && k < n - 1; };
    switch (comparator) {
        case Comparator::at_most: return hard(bound);
        case Comparator::at_least: return bound <= n && bound > 0 && hard(n - bound);
        case Comparator::exactly: return bound >= 0 && bound <= n && (hard(bound) || hard(n - bound));
    }
    return false;
}

// Input lists: distinct variables with mixed signs, and lists with a
// repeated literal and a literal beside its negation.
std::vector<std::vector<Literal>> inputs_up_to(std::size_t largest) {
    std::vector<std::vector<Literal>> lists;
    // Starts at 0, so the empty list is among the inputs.
    for (std::size_t n = 0; n <= largest; ++n) {
        std::vector<Literal> lits;
        // Every third literal is negative, starting with the second: n = 5 gives 1, -2, 3, 4, -5.
        for (std::size_t i = 0; i < n; ++i) lits.push_back(i % 3 == 1 ? -Literal(i + 1) : Literal(i + 1));
        lists.push_back(lits);
    }
    // Here 2 counts twice, and -1 beside 1 always adds exactly one, so the count runs from 1 to 4
    // and never reaches 0 or 5.
    lists.push_back({2, 2, -1, 1, 3});
    lists.push_back({-4, 1, -4, 2});
    return lists;
}

// Every assignment of the input variables against the clauses.
void check_meaning(const std::vector<Literal>& lits, const ClauseSet& clauses,
                   const std::function<bool(std::int64_t)>& constraint, const std::string& what) {
    // Distinct variables in order of first appearance. Assigning per list position instead would
    // let a repeated variable take two values at once.
    std::vector<Literal> variables;
    for (Literal l : lits) {
        Literal v = std::abs(l);
        if (std::find(variables.begin(), variables.end(), v) == variables.end()) variables.push_back(v);
    }
    for (std::uint32_t mask = 0; mask < (1u << variables.size()); ++mask) {
        std::vector<Literal> fixed;
        // Bit i of the mask is the value of variables[i]. Only inputs are fixed; the solver is
        // left to choose the fresh variables.
        for (std::size_t i = 0; i < variables.size(); ++i) fixed.push_back(mask >> i & 1 ? variables[i] : -variables[i]);
        std::int64_t count = 0;
        // Counts list positions, not variables, so duplicates weigh as often as they occur. In {2,
        // 2, -1, 1, 3} with only variable 2 true, the count is 2 + 1 = 3.
        for (Literal l : lits) {
            const bool variable_true = mask >> (std::find(variables.begin(), variables.end(), std::abs(l)) - variables.begin()) & 1;
            count += (l > 0) == variable_true;
        }
        // Equality checks both directions: an assignment that meets the constraint must extend to
        // the fresh variables, and one that breaks it must not. A failure leaves only this helper,
        // so the calling test goes on with its next bound.
        ASSERT_EQ(satisfiable(clauses, fixed), constraint(count)) << what << " assignment mask " << mask
                                                                  << " count " << count;
    }
}

// Fresh variables must lie in top + 1..nv, where top is the highest number the caller has
// reserved. A number at or below top that is not an input would collide with a variable of the
// caller's.
void check_numbering(const std::vector<Literal>& lits, const ClauseSet& clauses, std::int64_t top,
                     std::int64_t nv, const std::string& what) {
    std::set<Literal> inputs;
    for (Literal l : lits) inputs.insert(std::abs(l));
    // Holds even when no fresh variable was taken, so a caller can pass nv on as its next top.
    EXPECT_GE(nv, top) << what;
    for (std::size_t c = 0; c < clauses.size(); ++c) {
        for (Literal l : clauses[c]) {
            const Literal v = std::abs(l);
            ASSERT_NE(l, 0) << what;
            if (inputs.count(v)) continue;
            ASSERT_GT(v, top) << what;
            ASSERT_LE(v, nv) << what;
        }
    }
}

class CardMeaning : public ::testing::TestWithParam<Encoding> {};

TEST_P(CardMeaning, EveryAssignmentEveryBound) {
    const Encoding encoding = GetParam();
    const bool cheap = encoding == Encoding::seqcounter || encoding == Encoding::pairwise ||
                       encoding == Encoding::bitwise || encoding == Encoding::ladder ||
                       encoding == Encoding::totalizer;
    const bool modulo = encoding == Encoding::mtotalizer || encoding == Encoding::kmtotalizer;
    // Each further literal doubles the assignments, and every one costs a solver run, so the
    // largest n depends on the encoding.
    for (const auto& lits : inputs_up_to(cheap ? 12 : modulo ? 9 : 10)) {
        const auto n = static_cast<std::int64_t>(lits.size());
        // Lies above every input variable (at most 12), so a fresh variable numbered from the
        // inputs instead of from top falls into the gap and fails check_numbering.
        const std::int64_t top = 20;
        for (Comparator comparator : all_comparators) {
            // Runs one step past both ends, so bounds that are trivially true or impossible are
            // covered too.
            for (std::int64_t bound = -1; bound <= n + 1; ++bound) {
                const std::string what = std::string(encoding_name(encoding)) + " comparator " +
                                         std::to_string(static_cast<int>(comparator)) + " n " +
                                         std::to_string(n) + " bound " + std::to_string(bound);
                if (refused(encoding, comparator, n, bound)) {
                    EXPECT_THROW(encode(comparator, lits, bound, top, encoding), UnsupportedBound) << what;
                    continue;
                }
                Encoded result = encode(comparator, lits, bound, top, encoding);
                check_numbering(lits, result.clauses, top, result.top, what);
                check_meaning(lits, result.clauses,
                              [&](std::int64_t count) { return holds(comparator, count, bound); }, what);
                // The size formulas are for at most k with 1 <= k < n. The at-most-one families
                // also accept bound n - 1, which their formula does not describe, so they are
                // measured at 1 only.
                if (comparator == Comparator::at_most && bound >= 1 && bound < n &&
                    (!encodes_only_at_most_one(encoding) || bound == 1)) {
                    EXPECT_LE(result.clauses.size(), textbook_clauses(encoding, lits.size(), bound)) << what;
                }
            }
        }
    }
}

// The encoding's name becomes the test's suffix; googletest needs these to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AllFamilies, CardMeaning, ::testing::ValuesIn(all_encodings),
                         [](const auto& info) { return std::string(encoding_name(info.param)); });

// A modulus of 4 needs k >= 9, beyond the exhaustive sizes above.
TEST(CardModuloTotalizer, LargerModulus) {
    std::vector<Literal> lits;
    for (Literal i = 1; i <= 12; ++i) lits.push_back(i % 4 == 0 ? -i : i);
    for (Encoding encoding : {Encoding::mtotalizer, Encoding::kmtotalizer}) {
        for (std::int64_t bound : {9, 10}) {
            // Here top equals the largest input variable, so fresh numbering starts directly after
            // the inputs.
            Encoded result = encode(Comparator::at_most, lits, bound, 12, encoding);
            check_meaning(lits, result.clauses, [bound](std::int64_t count) { return count <= bound; },
                          std::string(encoding_name(encoding)) + " bound " + std::to_string(bound));
        }
    }
}

// The stated sizes hold beyond the sizes the exhaustive check reaches.
TEST(CardTextbookSize, LargerInputs) {
    for (Encoding encoding : all_encodings) {
        for (std::int64_t n : {20, 64, 100, 257, 1000}) {
            std::vector<Literal> lits;
            for (std::int64_t i = 1; i <= n; ++i) lits.push_back(static_cast<Literal>(i));
            std::vector<std::int64_t> bounds = {1};
            // All of these stay within 1..n - 1 for the sizes above. With n = 20 the last three
            // are 6, 10 and 18, so 10 simply runs twice.
            if (!encodes_only_at_most_one(encoding)) bounds = {1, 2, 3, 7, 10, n / 3, n / 2, n - 2};
            for (std::int64_t k : bounds) {
                Encoded result = encode(Comparator::at_most, lits, k, n, encoding);
                EXPECT_LE(result.clauses.size(), textbook_clauses(encoding, n, k))
                    << encoding_name(encoding) << " n " << n << " k " << k;
                // These bounds do restrict the inputs, so an empty result would be wrong yet would
                // pass the upper limit above.
                EXPECT_GT(result.clauses.size(), 0u);
            }
        }
    }
}

// An upper limit would not notice a formula that is too generous; equality does. For the
// sequential counter, 2*30*4 + 30 - 3*4 - 1 = 257 clauses; for pairwise, 30*29/2 = 435.
TEST(CardTextbookSize, ExactWhereTheFormulaIsExact) {
    std::vector<Literal> lits;
    for (Literal i = 1; i <= 30; ++i) lits.push_back(i);
    EXPECT_EQ(encode(Comparator::at_most, lits, 4, 30, Encoding::seqcounter).clauses.size(), seqcounter_size(30, 4));
    EXPECT_EQ(encode(Comparator::at_most, lits, 1, 30, Encoding::pairwise).clauses.size(), pairwise_size(30));
    EXPECT_EQ(encode(Comparator::at_most, lits, 1, 30, Encoding::bitwise).clauses.size(), bitwise_size(30));
    EXPECT_EQ(encode(Comparator::at_most, lits, 1, 30, Encoding::ladder).clauses.size(), ladder_size(30));
}

TEST(CardTrivial, EdgesOfTheBound) {
    const std::vector<Literal> lits = {1, -2, 3};
    for (Encoding encoding : all_encodings) {
        EXPECT_TRUE(encode(Comparator::at_most, lits, 3, 3, encoding).clauses.empty());
        EXPECT_TRUE(encode(Comparator::at_least, lits, 0, 3, encoding).clauses.empty());
        // Impossible bounds must yield one empty clause, which no assignment satisfies, and must
        // leave top unchanged.
        for (auto [comparator, bound] : {std::pair{Comparator::at_most, -1}, {Comparator::at_least, 4},
                                         {Comparator::exactly, -1}, {Comparator::exactly, 4}}) {
            Encoded e = encode(comparator, lits, bound, 3, encoding);
            ASSERT_EQ(e.clauses.size(), 1u);
            EXPECT_TRUE(e.clauses[0].empty());
            EXPECT_EQ(e.top, 3);
        }
        // At least n of n forces every literal: one unit clause each, in input order and with the
        // sign kept.
        Encoded all = encode(Comparator::at_least, lits, 3, 3, encoding);
        ASSERT_EQ(all.clauses.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(all.clauses[i][0], lits[i]);
        // Nothing over nothing.
        EXPECT_TRUE(encode(Comparator::exactly, {}, 0, 0, encoding).clauses.empty());
    }
}

TEST(CardNumbering, FreshVariablesBeyondTheRangeOverflow) {
    std::vector<Literal> lits = {1, 2, 3, 4, 5};
    // Only one number is left above top, while the counter needs (5 - 1) * 2 = 8 fresh variables.
    EXPECT_THROW(encode(Comparator::at_most, lits, 2, max_variable - 1, Encoding::seqcounter), std::overflow_error);
    EXPECT_THROW(build_incremental_totalizer(lits, 3, max_variable), std::overflow_error);
    // No fresh variable needed: the top may be the last one.
    EXPECT_EQ(encode(Comparator::at_most, lits, 0, max_variable, Encoding::seqcounter).top, max_variable);
}

TEST(CardRefusal, NamesTheEncodingAndTheBound) {
    std::vector<Literal> lits = {1, 2, 3, 4, 5};
    try {
        // At least 3 of 5 turns into at most 2 of 5, which ladder cannot encode.
        encode(Comparator::at_least, lits, 3, 5, Encoding::ladder);
        FAIL();
    } catch (const UnsupportedBound& e) {
        EXPECT_NE(std::string(e.what()).find("ladder"), std::string::npos);
        // The message must give the caller's bound 3, not the derived 2; the spaces keep a longer
        // number from matching.
        EXPECT_NE(std::string(e.what()).find(" 3 "), std::string::npos);
    }
}

TEST(CardIncrementalTotalizer, EveryOutputGivesItsBound) {
    for (const auto& lits : inputs_up_to(8)) {
        const auto n = static_cast<std::int64_t>(lits.size());
        for (std::int64_t upper = -1; upper <= n + 1; ++upper) {
            const std::string what = "n " + std::to_string(n) + " upper " + std::to_string(upper);
            IncrementalTotalizer t = build_incremental_totalizer(lits, upper, 30);
            // The bound is clipped to n - 1, since at most n always holds: n = 5 with upper 6
            // gives 5 outputs, with upper 2 gives 3.
            const std::size_t expected = upper < 0 || n == 0 ? 0 : static_cast<std::size_t>(std::min(upper, n - 1) + 1);
            ASSERT_EQ(t.outputs.size(), expected) << what;
            check_numbering(lits, t.clauses, 30, t.top, what);
            // Until an output is negated, the clauses must not restrict the inputs at all.
            check_meaning(lits, t.clauses, [](std::int64_t) { return true; }, what + " no bound");
            for (std::size_t k = 0; k < t.outputs.size(); ++k) {
                // A fresh copy per k, so that a bound added in one round does not carry over into
                // the next.
                ClauseSet bounded = t.clauses;
                bounded.add({-t.outputs[k]});
                check_meaning(lits, bounded, [k](std::int64_t count) { return count <= std::int64_t(k); },
                              what + " k " + std::to_string(k));
            }
        }
    }
}

}  // namespace
}  // namespace card
