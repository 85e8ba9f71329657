// Engine tests: answers against brute force on many small random formulas,
// models, cores, assumption propagation against a naive propagator, DRAT
// proofs checked by a small forward checker, clones, budgets and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cdcl/solver.h"

using cdcl::Answer;
using cdcl::Solver;
using Clause = std::vector<int>;
using Formula = std::vector<Clause>;

namespace {

Formula random_formula(std::mt19937& rng, int vars, int clauses, int max_len) {
  Formula f;
  std::uniform_int_distribution<int> var(1, vars), len(1, max_len), coin(0, 1);
  for (int i = 0; i < clauses; ++i) {
    Clause c;
    const int n = len(rng);
    for (int k = 0; k < n; ++k) c.push_back(coin(rng) ? var(rng) : -var(rng));  // may repeat
    f.push_back(c);
  }
  return f;
}

bool satisfies(const Formula& f, const std::vector<bool>& value) {
  for (const Clause& c : f) {
    bool sat = false;
    for (int l : c) sat = sat || (value[std::abs(l)] == (l > 0));
    if (!sat) return false;
  }
  return true;
}

// Brute force: is f together with the units satisfiable?
bool brute_force(const Formula& f, int vars, const std::vector<int>& units = {}) {
  std::vector<bool> value(vars + 1);
  for (long mask = 0; mask < (1L << vars); ++mask) {
    for (int v = 1; v <= vars; ++v) value[v] = (mask >> (v - 1)) & 1;
    bool ok = true;
    for (int u : units) ok = ok && value[std::abs(u)] == (u > 0);
    if (ok && satisfies(f, value)) return true;
  }
  return false;
}

std::vector<bool> model_of(const Solver& s, int vars) {
  std::vector<bool> value(vars + 1);
  for (int v = 1; v <= vars; ++v) value[v] = s.model_value(v) == Answer::Sat;
  return value;
}

// Naive unit propagation: the closure of `start` under f, or nullopt-like
// (false) on a conflict.
bool naive_propagate(const Formula& f, std::set<int>& assigned) {
  for (bool changed = true; changed;) {
    changed = false;
    for (int l : assigned)
      if (assigned.count(-l)) return false;
    for (const Clause& c : f) {
      std::set<int> open;  // distinct unassigned literals
      bool sat = false;
      for (int l : c) {
        if (assigned.count(l)) sat = true;
        else if (!assigned.count(-l)) open.insert(l);
      }
      if (sat) continue;
      if (open.empty()) return false;
      if (open.size() == 1) {
        assigned.insert(*open.begin());
        changed = true;
      }
    }
  }
  return true;
}

// Forward DRAT (RUP only) checker: every added clause must follow from the
// current clause set by unit propagation; the proof must add the empty clause.
bool check_proof(const Formula& original, const std::string& path) {
  std::multiset<std::vector<int>> db;
  auto normal = [](Clause c) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    return c;
  };
  for (const Clause& c : original) db.insert(normal(c));
  std::ifstream in(path);
  std::string line;
  bool empty_added = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    bool deletion = false;
    if (line.rfind("d ", 0) == 0) {
      deletion = true;
      std::string d;
      words >> d;
    }
    Clause c;
    int l;
    while (words >> l && l != 0) c.push_back(l);
    c = normal(c);
    if (deletion) {
      auto it = db.find(c);
      if (it == db.end()) return false;
      db.erase(it);
      continue;
    }
    Formula current(db.begin(), db.end());
    std::set<int> assigned;
    for (int x : c) assigned.insert(-x);
    if (naive_propagate(current, assigned)) return false;  // not RUP
    if (c.empty()) empty_added = true;
    db.insert(c);
  }
  return empty_added;
}

Formula pigeonhole(int holes) {
  Formula f;
  auto var = [holes](int p, int h) { return p * holes + h + 1; };
  for (int p = 0; p <= holes; ++p) {
    Clause c;
    for (int h = 0; h < holes; ++h) c.push_back(var(p, h));
    f.push_back(c);
  }
  for (int h = 0; h < holes; ++h)
    for (int p = 0; p <= holes; ++p)
      for (int q = p + 1; q <= holes; ++q) f.push_back({-var(p, h), -var(q, h)});
  return f;
}

}  // namespace

TEST(CdclEngine, RandomFormulasAgreeWithBruteForce) {
  std::mt19937 rng(12345);
  int sat = 0, unsat = 0;
  for (int round = 0; round < 3000; ++round) {
    const int vars = 3 + round % 9;
    const Formula f = random_formula(rng, vars, 1 + static_cast<int>(rng() % (5 * vars)), 4);
    Solver s;
    for (const Clause& c : f) s.add_clause(c);
    const Answer answer = s.solve({});
    const bool expected = brute_force(f, vars);
    ASSERT_EQ(answer, expected ? Answer::Sat : Answer::Unsat) << "round " << round;
    if (expected) {
      ++sat;
      ASSERT_TRUE(satisfies(f, model_of(s, vars))) << "round " << round;
      ASSERT_TRUE(s.model_is_full());
    } else {
      ++unsat;
      ASSERT_FALSE(s.okay());
    }
  }
  EXPECT_GT(sat, 300);
  EXPECT_GT(unsat, 300);
}

TEST(CdclEngine, AssumptionsGiveModelsOrCores) {
  std::mt19937 rng(777);
  for (int round = 0; round < 2000; ++round) {
    const int vars = 4 + round % 8;
    const Formula f = random_formula(rng, vars, 2 * vars, 3);
    Solver s;
    for (const Clause& c : f) s.add_clause(c);
    // Several searches on one solver: learnt clauses must not leak assumptions.
    for (int query = 0; query < 3; ++query) {
      std::vector<int> assumptions;
      const int n = static_cast<int>(rng() % 5);
      for (int k = 0; k < n; ++k) {
        const int v = 1 + static_cast<int>(rng() % vars);
        assumptions.push_back(rng() % 2 ? v : -v);
      }
      const Answer answer = s.solve(assumptions);
      const bool expected = brute_force(f, vars, assumptions);
      ASSERT_EQ(answer, expected ? Answer::Sat : Answer::Unsat) << round;
      if (expected) {
        const auto model = model_of(s, vars);
        ASSERT_TRUE(satisfies(f, model));
        for (int a : assumptions) ASSERT_EQ(model[std::abs(a)], a > 0);
      } else {
        const std::vector<int>& core = s.core();
        for (int l : core)
          ASSERT_NE(std::find(assumptions.begin(), assumptions.end(), l), assumptions.end());
        ASSERT_FALSE(brute_force(f, vars, core)) << round;
        if (brute_force(f, vars)) {
          ASSERT_FALSE(core.empty());
        }
      }
    }
  }
}

TEST(CdclEngine, IncrementalClausesBetweenSearches) {
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    const int vars = 6 + round % 6;
    Formula f;
    Solver s;
    for (int step = 0; step < 8; ++step) {
      for (const Clause& c : random_formula(rng, vars, 1 + vars / 2, 3)) {
        f.push_back(c);
        s.add_clause(c);
      }
      const bool expected = brute_force(f, vars);
      ASSERT_EQ(s.solve({}), expected ? Answer::Sat : Answer::Unsat);
      if (!expected) break;
      ASSERT_TRUE(satisfies(f, model_of(s, vars)));
    }
  }
}

TEST(CdclEngine, ClauseIntakeEdgeCases) {
  Solver s;
  EXPECT_TRUE(s.add_clause({3, -3}));   // tautology, still raises the count
  EXPECT_EQ(s.num_vars(), 3);
  EXPECT_TRUE(s.add_clause({1, 1, 1}));  // duplicates collapse to a unit
  EXPECT_EQ(s.solve({}), Answer::Sat);
  EXPECT_EQ(s.model_value(1), Answer::Sat);
  EXPECT_EQ(s.solve({-1}), Answer::Unsat);
  EXPECT_EQ(s.core(), std::vector<int>{-1});
  EXPECT_EQ(s.solve({7}), Answer::Sat);  // an assumption extends the count
  EXPECT_EQ(s.num_vars(), 7);
  EXPECT_FALSE(s.add_clause({}));
  EXPECT_FALSE(s.okay());
  EXPECT_FALSE(s.add_clause({2}));
  EXPECT_EQ(s.solve({}), Answer::Unsat);
  EXPECT_TRUE(s.core().empty());
  EXPECT_EQ(s.model_value(1), Answer::Unknown);
}

TEST(CdclEngine, ContradictoryAssumptionsFormTheCore) {
  Solver s;
  s.add_clause({1, 2});
  EXPECT_EQ(s.solve({3, 2, -3}), Answer::Unsat);
  std::vector<int> core = s.core();
  std::sort(core.begin(), core.end());
  EXPECT_EQ(core, (std::vector<int>{-3, 3}));
}

TEST(CdclEngine, PropagateAgreesWithNaivePropagation) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 2000; ++round) {
    const int vars = 4 + round % 10;
    const Formula f = random_formula(rng, vars, 2 * vars, 3);
    Solver s;
    bool consistent = true;
    for (const Clause& c : f) consistent = s.add_clause(c) && consistent;
    std::set<int> fixed;
    const bool base = naive_propagate(f, fixed);
    std::vector<int> assumptions;
    for (int k = 0, n = static_cast<int>(rng() % 4); k < n; ++k) {
      const int v = 1 + static_cast<int>(rng() % vars);
      assumptions.push_back(rng() % 2 ? v : -v);
    }
    std::vector<int> propagated;
    const bool result = s.propagate_assumptions(assumptions, propagated, false);
    std::set<int> closure(assumptions.begin(), assumptions.end());
    const bool expected = base && naive_propagate(f, closure);
    ASSERT_EQ(result, expected) << round;
    ASSERT_EQ(consistent, base);
    if (!expected) continue;
    // Assumptions first, as given (those not already fixed), then consequences.
    size_t k = 0;
    for (int a : assumptions) {
      if (fixed.count(a) || std::find(assumptions.begin(), assumptions.begin() + (&a - assumptions.data()), a) !=
                                assumptions.begin() + (&a - assumptions.data()))
        continue;
      ASSERT_LT(k, propagated.size());
      ASSERT_EQ(propagated[k++], a);
    }
    std::set<int> got(propagated.begin(), propagated.end());
    ASSERT_EQ(got.size(), propagated.size());
    got.insert(fixed.begin(), fixed.end());
    ASSERT_EQ(got, closure) << round;
    // The solver is back at level 0 and still answers correctly.
    ASSERT_EQ(s.solve({}), brute_force(f, vars) ? Answer::Sat : Answer::Unsat);
  }
}

TEST(CdclEngine, ProofsOfUnsatisfiableFormulasCheck) {
  std::mt19937 rng(2024);
  const std::string path = ::testing::TempDir() + "cdcl_proof.drat";
  int checked = 0;
  for (int round = 0; round < 300 && checked < 60; ++round) {
    const Formula f = random_formula(rng, 12, 60, 3);
    if (brute_force(f, 12)) continue;
    Solver s;
    ASSERT_TRUE(s.trace_proof(path));
    for (const Clause& c : f) s.add_clause(c);
    ASSERT_EQ(s.solve({}), Answer::Unsat);
    ASSERT_TRUE(check_proof(f, path)) << round;
    ++checked;
  }
  EXPECT_GE(checked, 20);
  // A harder one with reductions and deletions in the proof.
  const Formula php = pigeonhole(6);
  Solver s;
  ASSERT_TRUE(s.trace_proof(path));
  s.tunables().first_reduce_db = 100;
  for (const Clause& c : php) s.add_clause(c);
  ASSERT_EQ(s.solve({}), Answer::Unsat);
  ASSERT_TRUE(check_proof(php, path));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("d "), std::string::npos);
  std::remove(path.c_str());
}

TEST(CdclEngine, LargerRandomInstancesGiveValidModels) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Formula f;
    std::uniform_int_distribution<int> var(1, 120);
    for (int i = 0; i < 480; ++i) {
      Clause c;
      while (c.size() < 3) {
        int v = var(rng);
        if (std::find(c.begin(), c.end(), v) == c.end() && std::find(c.begin(), c.end(), -v) == c.end())
          c.push_back(rng() % 2 ? v : -v);
      }
      f.push_back(c);
    }
    Solver s;
    for (const Clause& c : f) s.add_clause(c);
    const Answer answer = s.solve({});
    ASSERT_NE(answer, Answer::Unknown);
    if (answer == Answer::Sat) {
      ASSERT_TRUE(satisfies(f, model_of(s, 120)));
    }
  }
}

TEST(CdclEngine, ClonesSolveIndependently) {
  Solver a;
  a.add_clause({1, 2});
  a.add_clause({-1, 3});
  a.set_user_polarity(2, 1);
  a.interrupt();
  Solver b(a);
  EXPECT_FALSE(b.interrupted());
  EXPECT_EQ(b.user_polarity(2), 1);
  EXPECT_EQ(a.solve({}), Answer::Unknown);  // interrupted
  a.clear_interrupt();
  b.add_clause({-3});
  EXPECT_EQ(b.solve({}), Answer::Sat);
  EXPECT_EQ(b.model_value(1), Answer::Unsat);
  EXPECT_EQ(a.solve({-2}), Answer::Sat);
  EXPECT_EQ(a.model_value(3), Answer::Sat);
  b.add_clause({-2});
  EXPECT_EQ(b.solve({}), Answer::Unsat);
  EXPECT_EQ(a.solve({}), Answer::Sat);

  // A clone of a solver that has learnt and reduced agrees with it.
  const Formula php = pigeonhole(6);
  Solver c;
  for (const Clause& cl : php) c.add_clause(cl);
  c.set_conflict_budget(300);
  EXPECT_EQ(c.solve({}, cdcl::Limit::AtRestart), Answer::Unknown);
  Solver d(c);
  EXPECT_EQ(d.solve({}), Answer::Unsat);
  EXPECT_TRUE(c.okay());
  EXPECT_EQ(c.solve({}), Answer::Unsat);
}

TEST(CdclEngine, BudgetsAndInterrupts) {
  const Formula php = pigeonhole(8);
  Solver s;
  for (const Clause& c : php) s.add_clause(c);
  s.set_conflict_budget(100);
  EXPECT_EQ(s.solve({}, cdcl::Limit::Immediate), Answer::Unknown);
  EXPECT_EQ(s.num_conflicts(), 100);
  EXPECT_EQ(s.solve({}, cdcl::Limit::Immediate), Answer::Unknown);  // counted per call
  EXPECT_EQ(s.num_conflicts(), 200);
  EXPECT_EQ(s.solve({}, cdcl::Limit::AtRestart), Answer::Unknown);
  EXPECT_GE(s.num_conflicts(), 300);
  s.set_conflict_budget(-1);
  s.set_propagation_budget(50);
  EXPECT_EQ(s.solve({}, cdcl::Limit::Immediate), Answer::Unknown);
  s.set_propagation_budget(-1);

  // An interrupt from another thread stops a long search.
  const Formula hard = pigeonhole(11);
  Solver t;
  for (const Clause& c : hard) t.add_clause(c);
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      if (t.num_conflicts() > 1000) t.interrupt();
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(t.solve({}), Answer::Unknown);
  done = true;
  stopper.join();
  EXPECT_TRUE(t.interrupted());
  EXPECT_EQ(t.solve({}), Answer::Unknown);  // stays set
}

TEST(CdclEngine, PolaritiesStaticOrderAndDecisionVariables) {
  Solver s;
  s.ensure_vars(4);
  for (int v = 1; v <= 4; ++v) s.set_user_polarity(v, v % 2);
  EXPECT_EQ(s.solve({}), Answer::Sat);
  for (int v = 1; v <= 4; ++v) EXPECT_EQ(s.model_value(v), v % 2 ? Answer::Sat : Answer::Unsat);

  Solver t;
  t.add_clause({1, 2, 3});
  t.set_static_order({-1, 3, -2});
  t.enable_static_order(true);
  EXPECT_EQ(t.solve({}), Answer::Sat);
  EXPECT_EQ(t.model_value(1), Answer::Unsat);
  EXPECT_EQ(t.model_value(3), Answer::Sat);
  EXPECT_EQ(t.model_value(2), Answer::Unsat);

  Solver u;
  u.ensure_vars(3);
  u.add_clause({1, 2});
  u.set_decision_var(3, false);
  EXPECT_EQ(u.solve({}), Answer::Sat);
  EXPECT_EQ(u.model_value(3), Answer::Unknown);
  EXPECT_FALSE(u.model_is_full());
}
