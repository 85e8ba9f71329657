// Meaning of every encoding: for each assignment of the constraint's
// variables the clauses have a satisfying extension exactly when the
// constraint holds.
#include "quarvex_pb/pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace pb = quarvex::pb;
using pb::Clauses;
using pb::Lit;
using pb::Weight;

namespace {

// A small DPLL solver, plenty for a few hundred variables under fixed inputs.
class Solver {
public:
    // vars_ becomes the biggest variable in the clauses and sizes the assignment table in solve.
    explicit Solver(std::vector<std::vector<Lit>> clauses) : clauses_(std::move(clauses)) {
        for (auto& c : clauses_)
            for (Lit l : c) vars_ = std::max<Lit>(vars_, std::llabs(l));
    }
    bool solve(const std::vector<Lit>& assumptions) {
        std::vector<int> value(vars_ + 1, 0);
        for (Lit l : assumptions) {
            // A variable above vars_ occurs in no clause, so its assumed value cannot matter and
            // has no slot in the table.
            if (std::llabs(l) > vars_) continue;
            int want = l > 0 ? 1 : -1;
            // Two assumptions that contradict each other have no solution.
            if (value[std::llabs(l)] == -want) return false;
            value[std::llabs(l)] = want;
        }
        return search(value);
    }

private:
    // Value of the literal, not of the variable: 1 is true, -1 false and 0 unassigned.
    int val(const std::vector<int>& value, Lit l) const { return l > 0 ? value[l] : -value[-l]; }
    // Unit propagation by full sweeps until nothing changes. It writes forced values into `value`
    // and returns false once some clause has all its literals false; an empty clause fails the
    // same way.
    bool propagate(std::vector<int>& value) const {
        bool changed = true;
        while (changed) {
            changed = false;
            for (const auto& c : clauses_) {
                int unassigned = 0;
                Lit last = 0;
                bool sat = false;
                for (Lit l : c) {
                    int v = val(value, l);
                    if (v > 0) { sat = true; break; }
                    // Remembers the literal to force should it prove the only unassigned one.
                    if (v == 0) ++unassigned, last = l;
                }
                if (sat) continue;
                if (unassigned == 0) return false;
                if (unassigned == 1) {
                    value[std::llabs(last)] = last > 0 ? 1 : -1;
                    changed = true;
                }
            }
        }
        return true;
    }
    // Propagates, then branches on the lowest unassigned variable. Each choice works on its own
    // copy, so nothing has to be undone after a failed branch.
    bool search(std::vector<int>& value) const {
        if (!propagate(value)) return false;
        for (Lit v = 1; v <= vars_; ++v) {
            if (value[v] != 0) continue;
            for (int choice : {1, -1}) {
                std::vector<int> copy = value;
                copy[v] = choice;
                if (search(copy)) return true;
            }
            // Both values of this variable failed, so branching on another one could not help.
            return false;
        }
        // Everything is assigned and propagate found no false clause, so every clause is
        // satisfied.
        return true;
    }
    std::vector<std::vector<Lit>> clauses_;
    // Stays 0 without any literals; solve then skips all assumptions and the answer depends only
    // on whether there is an empty clause.
    Lit vars_ = 0;
};

// Copies into plain vectors so that the tests can append the clauses of steps to the initial ones.
std::vector<std::vector<Lit>> to_vectors(const Clauses& c) {
    std::vector<std::vector<Lit>> v;
    for (std::size_t i = 0; i < c.size(); ++i) v.push_back(c.clause(i));
    return v;
}

struct Problem {
    int vars;  // inputs are 1..vars
    std::vector<pb::Term> terms;
};

// Kept to six variables so that all assignments, at most 64, can be tried.
Problem random_problem(std::mt19937& rng) {
    Problem p;
    p.vars = std::uniform_int_distribution<int>(1, 6)(rng);
    int count = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int i = 0; i < count; ++i) {
        // Every variable appears at least once; some appear twice.
        Lit var = i < p.vars ? i + 1 : std::uniform_int_distribution<int>(1, p.vars)(rng);
        Lit lit = std::uniform_int_distribution<int>(0, 1)(rng) ? var : -var;
        // Zero and negative weights, negated literals and repeated variables are all possible, so
        // the encoder meets terms it has to normalise first.
        Weight w = std::uniform_int_distribution<int>(-5, 7)(rng);
        p.terms.push_back({lit, w});
    }
    return p;
}

// Bit v - 1 of mask is the value of variable v, and a negative literal counts when its variable is
// false. With mask binary 10 and terms 3*1, 4*-1 and 5*2, the sum is 4 + 5 = 9.
Weight sum_under(const Problem& p, unsigned mask) {
    Weight s = 0;
    for (const auto& t : p.terms) {
        bool var_true = (mask >> (std::llabs(t.lit) - 1)) & 1u;
        if ((t.lit > 0) == var_true) s += t.weight;
    }
    return s;
}

// Uses the same mask layout as sum_under, so both describe one assignment.
std::vector<Lit> assumptions(int vars, unsigned mask) {
    std::vector<Lit> a;
    for (int v = 1; v <= vars; ++v) a.push_back(((mask >> (v - 1)) & 1u) ? v : -v);
    return a;
}

std::pair<Weight, Weight> sum_range(const Problem& p) {
    Weight lo = 0, hi = 0;
    for (unsigned m = 0; m < (1u << p.vars); ++m) {
        Weight s = sum_under(p, m);
        // The first sum replaces the initial zeros, which may lie outside the range: 3*1 + 3*-1 is
        // 3 under both assignments.
        if (m == 0 || s < lo) lo = s;
        if (m == 0 || s > hi) hi = s;
    }
    return {lo, hi};
}

// Every literal is an input or a fresh variable handed out by `aux`.
void expect_fresh_only(const Clauses& c, int vars, Lit first_free, const pb::AuxVars& aux, const std::string& what) {
    // Also rejects variables in the gap between the inputs and first_free. A failed ASSERT leaves
    // only this helper, not the test that called it.
    for (Lit l : c.lits()) {
        Lit v = std::llabs(l);
        ASSERT_TRUE(v <= vars || (v >= first_free && v <= aux.biggest())) << what << ": variable " << v;
    }
}

// Checks both directions: an assignment that satisfies the constraint must extend to a solution,
// and one that breaks it must not. The auxiliary variables are left for the solver to choose.
void expect_meaning(const std::vector<std::vector<Lit>>& clauses, int vars,
                    const std::function<bool(unsigned)>& holds, const std::string& what) {
    Solver solver(clauses);
    for (unsigned m = 0; m < (1u << vars); ++m)
        ASSERT_EQ(solver.solve(assumptions(vars, m)), holds(m)) << what << " assignment " << m;
}

std::string describe(const Problem& p, const std::string& prefix) {
    std::string s = prefix + " [";
    // The cast is needed because std::to_string has no overload for a type wider than 64 bits.
    for (const auto& t : p.terms) s += std::to_string(static_cast<long long>(t.weight)) + "*" + std::to_string(t.lit) + " ";
    return s + "]";
}

struct Named {
    const char* name;
    pb::Config config;
};

// The test parameter is an index into this list, and the names become part of the test names, so
// they must be distinct and hold only letters, digits and underscores.
const std::vector<Named>& all_configs() {
    static const std::vector<Named> configs = {
        {"PB_BEST", {pb::PB_BEST, pb::AMO_BEST, pb::AMK_BEST}},
        {"PB_BDD", {pb::PB_BDD, pb::AMO_NESTED, pb::AMK_BDD}},
        {"PB_SWC", {pb::PB_SWC, pb::AMO_BDD, pb::AMK_CARD}},
        {"PB_SORTINGNETWORKS", {pb::PB_SORTINGNETWORKS, pb::AMO_BIMANDER, pb::AMK_BEST}},
        {"PB_ADDER", {pb::PB_ADDER, pb::AMO_COMMANDER, pb::AMK_BDD}},
        {"PB_BINARY_MERGE", {pb::PB_BINARY_MERGE, pb::AMO_KPRODUCT, pb::AMK_CARD}},
        {"AMO_BINARY", {pb::PB_BEST, pb::AMO_BINARY, pb::AMK_CARD}},
        {"AMO_PAIRWISE", {pb::PB_ADDER, pb::AMO_PAIRWISE, pb::AMK_BDD}},
    };
    return configs;
}

class EveryEncoding : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryEncoding, OneShotMeaningForEveryComparator) {
    const Named& named = all_configs()[GetParam()];
    // A fixed seed per configuration keeps each failure repeatable while the configurations see
    // different problems.
    std::mt19937 rng(1234 + GetParam());
    for (int trial = 0; trial < 150; ++trial) {
        Problem p = random_problem(rng);
        auto [lo, hi] = sum_range(p);
        // Reaches two past both ends of the possible sums, so constraints that are trivially true
        // or trivially false are drawn as well.
        Weight bound = std::uniform_int_distribution<int>(static_cast<int>(lo) - 2, static_cast<int>(hi) + 2)(rng);
        for (auto cmp : {pb::Comparator::leq, pb::Comparator::geq, pb::Comparator::both}) {
            Clauses out;
            // Leaves two variables unused after the inputs. An encoder that numbered its variables
            // from the biggest input instead of asking aux would be caught by expect_fresh_only.
            const Lit first_free = p.vars + 3;
            pb::AuxVars aux(first_free);
            pb::encode(p.terms, cmp, bound, named.config, out, aux);
            std::string what = describe(p, named.name) + " cmp " + std::to_string(static_cast<int>(cmp)) +
                               " bound " + std::to_string(static_cast<long long>(bound));
            expect_fresh_only(out, p.vars, first_free, aux, what);
            expect_meaning(to_vectors(out), p.vars, [&](unsigned m) {
                Weight s = sum_under(p, m);
                return cmp == pb::Comparator::leq ? s <= bound : cmp == pb::Comparator::geq ? s >= bound : s == bound;
            }, what);
        }
    }
}

TEST_P(EveryEncoding, CardinalityAndRanges) {
    const Named& named = all_configs()[GetParam()];
    std::mt19937 rng(99 + GetParam());
    for (int trial = 0; trial < 100; ++trial) {
        int n = std::uniform_int_distribution<int>(1, 8)(rng);
        Problem p{n, {}};
        for (int v = 1; v <= n; ++v) p.terms.push_back({std::uniform_int_distribution<int>(0, 1)(rng) ? v : -v, 1});
        // With unit weights the sum is the number of true literals, 0 to n, so -1 and n + 1 are
        // bounds just outside it.
        Weight upper = std::uniform_int_distribution<int>(-1, n + 1)(rng);
        if (trial % 3 == 0) upper = 1;  // the at-most-one road
        // Drawn independently of upper, so lower may be the larger one; the range is then empty
        // and every assignment must be refused.
        Weight lower = std::uniform_int_distribution<int>(-1, n + 1)(rng);
        for (int which = 0; which < 2; ++which) {
            Clauses out;
            // Here the fresh variables start right after the inputs, with no gap.
            pb::AuxVars aux(n + 1);
            if (which == 0) pb::encode(p.terms, pb::Comparator::leq, upper, named.config, out, aux);
            else pb::encode_range(p.terms, upper, lower, named.config, out, aux);
            std::string what = describe(p, named.name) + (which ? " range " : " leq ") +
                               std::to_string(static_cast<long long>(upper)) + " " +
                               std::to_string(static_cast<long long>(lower));
            expect_fresh_only(out, n, n + 1, aux, what);
            expect_meaning(to_vectors(out), n, [&](unsigned m) {
                Weight s = sum_under(p, m);
                return s <= upper && (which == 0 || s >= lower);
            }, what);
        }
    }
}

// Incremental: each step exact with the initial clauses alone, in any
// order; steps together mean the conjunction; BOTH at-least steps are one
// clause each.
TEST_P(EveryEncoding, IncrementalSteps) {
    const Named& named = all_configs()[GetParam()];
    std::mt19937 rng(777 + GetParam());
    for (int trial = 0; trial < 100; ++trial) {
        Problem p = random_problem(rng);
        if (trial % 4 == 0)  // unit weights: the AMO and AMK selectors
            for (auto& t : p.terms) t.weight = 1;
        auto [lo, hi] = sum_range(p);
        // Only odd trials have a lower bound, so the unit-weight trials, which are multiples of 4,
        // are one-sided and get the upper bound 1 below.
        const bool both = trial % 2 == 1;
        Weight upper = std::uniform_int_distribution<int>(static_cast<int>(lo), static_cast<int>(hi) + 1)(rng);
        if (trial % 4 == 0 && !both) upper = 1;
        // Never above upper, so the two initial bounds do not cross; lo - 1 gives a lower bound
        // that is already true.
        Weight lower = both ? std::uniform_int_distribution<int>(static_cast<int>(lo) - 1, static_cast<int>(upper))(rng) : 0;
        Clauses initial;
        const Lit first_free = p.vars + 2;
        pb::AuxVars aux(first_free);
        pb::IncrementalState st = pb::encode_incremental(
            p.terms, upper, both ? std::optional<Weight>(lower) : std::nullopt, both, named.config, initial, aux);
        std::string what = describe(p, named.name) + (both ? " both " : " leq ") +
                           std::to_string(static_cast<long long>(upper)) + " " + std::to_string(static_cast<long long>(lower));
        // What the initial clauses alone must mean. Steps can only narrow this.
        auto base_holds = [&](unsigned m) {
            Weight s = sum_under(p, m);
            return s <= upper && (!both || s >= lower);
        };
        expect_meaning(to_vectors(initial), p.vars, base_holds, what + " initial");

        // Steps in random order, tighter and looser.
        std::vector<std::pair<bool, Weight>> steps;
        // Runs from one below the least sum to one above the largest, so some steps change nothing
        // and others leave no solution.
        for (Weight b = lo - 1; b <= hi + 1; ++b) steps.push_back({true, b}), steps.push_back({false, b});
        std::shuffle(steps.begin(), steps.end(), rng);
        std::vector<std::vector<Lit>> together = to_vectors(initial);
        std::vector<std::pair<bool, Weight>> taken;
        for (auto [is_leq, b] : steps) {
            Clauses step;
            if (is_leq) pb::encode_step_leq(st, b, step, aux);
            else pb::encode_step_geq(st, b, step, aux);
            expect_fresh_only(step, p.vars, first_free, aux, what);
            std::string step_what = what + (is_leq ? " leq step " : " geq step ") + std::to_string(static_cast<long long>(b));
            // (a bound at or below the least reachable sum is already true: no clause)
            if (both && !is_leq && b > std::max(lower, lo) && b <= upper) {
                // With lower 0, least sum -2 and upper 5, the at-least steps 1 to 5 must each be a
                // single clause.
                ASSERT_EQ(step.size(), 1u) << step_what;
            }
            // The bound already follows from the initial lower bound, or from the least sum when
            // there is none, so the step has nothing to add.
            if (!is_leq && b <= (both ? lower : lo)) {
                ASSERT_EQ(step.size(), 0u) << step_what;
            }
            // Only the initial clauses are joined to the step, although st and aux have been
            // through the earlier steps. A step that relied on clauses handed out by an earlier
            // one would fail here.
            std::vector<std::vector<Lit>> alone = to_vectors(initial);
            for (auto& c : to_vectors(step)) alone.push_back(c);
            expect_meaning(alone, p.vars, [&](unsigned m) {
                Weight s = sum_under(p, m);
                return base_holds(m) && (is_leq ? s <= b : s >= b);
            }, step_what);
            // Keeps up to three randomly picked steps for the joint check after the loop, where
            // all their bounds must hold at once.
            if (taken.size() < 3 && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                for (auto& c : to_vectors(step)) together.push_back(c);
                taken.push_back({is_leq, b});
            }
        }
        expect_meaning(together, p.vars, [&](unsigned m) {
            Weight s = sum_under(p, m);
            if (!base_holds(m)) return false;
            for (auto [is_leq, b] : taken)
                if (is_leq ? s > b : s < b) return false;
            return true;
        }, what + " steps together");
    }
}

// The end of Range is excluded, so the parameters are 0 to 7 and must match the entries of
// all_configs(); a new entry is not tested until the end is raised.
INSTANTIATE_TEST_SUITE_P(Configs, EveryEncoding, ::testing::Range<std::size_t>(0, 8),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(all_configs()[info.param].name);
                         });

TEST(Normalisation, BoundsAndErrors) {
    pb::Config config;
    Clauses out;
    pb::AuxVars aux(10);
    // 3x - 3x cancels: 0 <= -1 is false, 0 <= 0 true.
    pb::encode({{1, 3}, {1, -3}}, pb::Comparator::leq, -1, config, out, aux);
    // A false constraint is stated as one empty clause.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.clause(0).size(), 0u);
    out.clear();
    // The two literals are opposites, so the sum is 3 whatever the variable is, and the bound 3
    // needs no clause.
    pb::encode({{1, 3}, {-1, 3}}, pb::Comparator::leq, 3, config, out, aux);
    EXPECT_EQ(out.size(), 0u);
    // aux started at 10, so a biggest variable of 9 means that none was handed out.
    EXPECT_EQ(aux.biggest(), 9);
    // Literal 0 names no variable and must be rejected.
    EXPECT_THROW(pb::encode({{0, 1}}, pb::Comparator::leq, 1, config, out, aux), std::invalid_argument);
    const Weight huge = (Weight{1} << 126);
    // The two weights total 2^127, one more than a signed 128-bit integer can hold.
    EXPECT_THROW(pb::encode({{1, huge}, {2, huge}}, pb::Comparator::leq, 1, config, out, aux), std::overflow_error);
    // Weights far beyond 64 bits work.
    out.clear();
    pb::encode({{1, huge}, {2, 1}}, pb::Comparator::geq, huge, config, out, aux);
    // Variable 2 adds only 1, so the sum reaches the bound exactly when variable 1 is true, which
    // is bit 0 of the mask.
    expect_meaning(to_vectors(out), 2, [](unsigned m) { return (m & 1u) != 0; }, "huge weight");
}

// Weights and bounds far above what the literals can sum to: the structure
// follows the sums the weights can reach, never the bound.
TEST(Incremental, SizedByReachableSumsNotByTheBound) {
    struct Case {
        std::vector<pb::Term> terms;
        Weight upper;
        std::vector<Weight> steps;
    };
    const Weight giga = 1000000000;
    // The first case forces variable 1 false from the start, as its weight is above the bound. The
    // second has a bound above the total, so only the steps restrict anything. The third allows
    // either big weight but not both, since 20 giga is above 15 giga.
    const std::vector<Case> cases = {
        {{{1, Weight{1} << 40}}, giga, {giga - 1, 0, -1}},
        {{{1, giga}, {2, 1}}, Weight{1} << 40, {giga + 1, giga, giga - 1, 1, 0}},
        {{{1, 10 * giga}, {2, 10 * giga}, {-3, 3}}, 15 * giga, {10 * giga, 10 * giga - 1, 3, 2}},
    };
    for (int selector : {pb::PB_SWC, pb::PB_BDD, pb::PB_BEST, pb::PB_ADDER}) {
        for (const Case& k : cases) {
            pb::Config config;
            config.pb = selector;
            Clauses initial;
            pb::AuxVars aux(4);
            pb::IncrementalState st = pb::encode_incremental(k.terms, k.upper, std::nullopt, false, config, initial, aux);
            const std::string what = "selector " + std::to_string(selector) + " case " + std::to_string(&k - cases.data());
            // A structure with one cell per value up to the bound would need about a billion of
            // them, far beyond these limits.
            EXPECT_LE(initial.size(), 300u) << what;  // the adder: a few clauses per bit
            EXPECT_LE(aux.biggest(), 200) << what;
            // All three variables are enumerated even where a case names fewer; the unnamed ones
            // must stay free.
            Problem p{3, k.terms};
            expect_meaning(to_vectors(initial), 3, [&](unsigned m) { return sum_under(p, m) <= k.upper; }, what);
            for (Weight b : k.steps) {
                Clauses step;
                pb::encode_step_leq(st, b, step, aux);
                std::vector<std::vector<Lit>> alone = to_vectors(initial);
                for (auto& c : to_vectors(step)) alone.push_back(c);
                // A step adds to the initial bound and does not replace it, so the smaller of the
                // two counts. A step of -1 leaves no solution, as no sum in its case is negative.
                expect_meaning(alone, 3, [&](unsigned m) { return sum_under(p, m) <= std::min(b, k.upper); },
                               what + " step " + std::to_string(static_cast<long long>(b)));
            }
        }
    }
}

// A structure that really grows with the bound is refused before anything is
// built; the adder takes the same constraint.
TEST(Incremental, GrowthWithTheBoundIsRefused) {
    std::vector<pb::Term> terms;
    // The weights run from 10001 to 10200 and total 2020100, so the bound of 1000000 really
    // restricts them. As they all differ, their subsets reach a great many different sums.
    for (Lit v = 1; v <= 200; ++v) terms.push_back({v, 10000 + v});
    for (int selector : {pb::PB_SWC, pb::PB_BDD, pb::PB_SORTINGNETWORKS, pb::PB_BINARY_MERGE}) {
        pb::Config config;
        config.pb = selector;
        Clauses out;
        pb::AuxVars aux(201);
        // A try block is used because the message is checked too: it must name the bound.
        try {
            pb::encode_incremental(terms, Weight{1000000}, std::nullopt, false, config, out, aux);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "selector " << selector << " was not refused";
        } catch (const std::length_error& e) {
            EXPECT_NE(std::string(e.what()).find("the bound 1000000"), std::string::npos) << e.what();
        }
        // The refusal must come before any output: no clause is left behind and no variable is
        // taken, so the biggest is still one below the first free 201.
        EXPECT_EQ(out.size(), 0u);
        EXPECT_EQ(aux.biggest(), 200);
    }
    pb::Config adder;
    adder.pb = pb::PB_ADDER;
    Clauses out;
    pb::AuxVars aux(201);
    pb::encode_incremental(terms, Weight{1000000}, std::nullopt, false, adder, out, aux);
    // Only checks that something was built; trying all assignments of 200 variables is out of the
    // question.
    EXPECT_GT(out.size(), 0u);
}

}  // namespace
