// Engine tests: answers against brute force on many small random formulas,
// models, cores, assumption propagation against a naive propagator, DRAT
// proofs checked by a small forward checker, clones, budgets and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cdcl/solver.h"

using cdcl::Answer;
using cdcl::Solver;
using Clause = std::vector<int>;
using Formula = std::vector<Clause>;

namespace {

// Draws clauses of 1 to max_len literals, never an empty one. Repeated literals and tautologies
// are welcome, since they exercise the simplification at intake.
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

// The vector is indexed by variable number, with slot 0 unused. An empty clause has no true
// literal and makes the formula false.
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
  // Bit v - 1 of the mask is the value of variable v, so mask 5 over three variables sets 1 and 3
  // true and 2 false. The cost doubles with each variable, which keeps the callers to small
  // counts.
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
  // Unknown is read as false here, so a test that cares about missing values must also ask
  // model_is_full().
  for (int v = 1; v <= vars; ++v) value[v] = s.model_value(v) == Answer::Sat;
  return value;
}

// Naive unit propagation: the closure of `start` under f, or nullopt-like
// (false) on a conflict.
bool naive_propagate(const Formula& f, std::set<int>& assigned) {
  for (bool changed = true; changed;) {
    changed = false;
    // Catches a start set that contradicts itself, such as {1, -1}. The insertions below cannot
    // cause this, because a literal enters `open` only when neither it nor its negation is
    // assigned.
    for (int l : assigned)
      if (assigned.count(-l)) return false;
    for (const Clause& c : f) {
      // A set, so that {1, 1} counts as one open literal and is treated as a unit.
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
// current clause set by unit propagation (two watched literals); a deletion
// must name a clause of the set; the proof must add the empty clause.
class RupChecker {
 public:
  // A variable v uses slots 2v and 2v + 1, so numbers up to vars need 2 * (vars + 1) slots.
  explicit RupChecker(int vars) : watches_(2 * (vars + 1)), value_(2 * (vars + 1), 0) {}

  // Clauses of two or more literals are watched by their first two; units and empty clauses are
  // kept apart, since they have no second literal to watch. Values need no care here, because
  // implied() leaves the trail empty between calls.
  void add(Clause c) {
    c = normal(c);
    const size_t id = clauses_.size();
    // Keyed by the sorted clause without repeats, so a deletion finds it in any literal order.
    // Identical clauses share a key and keep one id each.
    index_[c].push_back(id);
    alive_.push_back(true);
    grow(c);
    if (c.empty()) ++empties_;
    if (c.size() == 1) units_.push_back(id);
    if (c.size() >= 2) {
      watches_[slot(c[0])].push_back(id);
      watches_[slot(c[1])].push_back(id);
    }
    clauses_.push_back(std::move(c));
  }
  bool remove(Clause c) {
    auto it = index_.find(normal(c));
    if (it == index_.end() || it->second.empty()) return false;
    // One copy goes at a time, the latest first. Its watchers stay behind until propagate() meets
    // them and drops them.
    const size_t id = it->second.back();
    it->second.pop_back();
    alive_[id] = false;
    if (clauses_[id].empty()) --empties_;
    return true;
  }
  // True when the negation of c propagates to a conflict.
  bool implied(const Clause& c) {
    // A lemma may name variables that the original formula does not.
    grow(c);
    bool conflict = empties_ > 0;
    // Assumes the negation of the lemma. With {1, 2} and {-1, 2} in the set, the lemma {2} assumes
    // -2; the first clause then gives 1 and the second fails, so it is implied. A lemma with both
    // l and -l conflicts at once.
    for (int l : c) conflict = conflict || !assign(-l);
    // Units have no watchers, so they are put on the trail anew for each lemma.
    for (size_t id : units_)
      if (!conflict && alive_[id]) conflict = !assign(clauses_[id][0]);
    // The trail grows while the loop runs. Each true literal makes its negation false, and the
    // watchers of that negation are visited.
    for (size_t head = 0; !conflict && head < trail_.size(); ++head) conflict = !propagate(-trail_[head]);
    // Undoes just the slots that were set, so a check costs nothing for untouched variables.
    for (int l : trail_) value_[slot(l)] = value_[slot(-l)] = 0;
    trail_.clear();
    return conflict;
  }

 private:
  static Clause normal(Clause c) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    return c;
  }
  // The positive literal takes the even slot and the negative the odd one: 5 maps to 10 and -5 to
  // 11.
  static size_t slot(int l) { return 2 * static_cast<size_t>(std::abs(l)) + (l < 0); }
  void grow(const Clause& c) {
    for (int l : c)
      if (slot(-l) >= value_.size() || slot(l) >= value_.size()) {
        value_.resize(2 * std::abs(l) + 2, 0);
        watches_.resize(value_.size());
      }
  }
  // Answers false only when l is already false, which is how a conflict shows itself.
  bool assign(int l) {
    if (value_[slot(l)] == 1) return true;
    if (value_[slot(l)] == -1) return false;
    value_[slot(l)] = 1;
    value_[slot(-l)] = -1;
    trail_.push_back(l);
    return true;
  }
  // Visits the clauses watching the false literal f.
  bool propagate(int f) {
    // The reference stays valid while watchers move: they go to the list of a literal that is not
    // false, hence never to this one, and the outer vector is not resized here.
    std::vector<size_t>& list = watches_[slot(f)];
    size_t kept = 0;
    bool ok = true;
    for (size_t i = 0; i < list.size(); ++i) {
      const size_t id = list[i];
      if (!alive_[id]) continue;  // dropped for good
      Clause& c = clauses_[id];
      // After a conflict the remaining watchers are still copied down; otherwise the resize below
      // would lose them for later lemmas.
      if (!ok) {
        list[kept++] = id;
        continue;
      }
      // Puts the false literal second, so that c[0] is the other watched literal from here on.
      if (c[0] == f) std::swap(c[0], c[1]);
      if (value_[slot(c[0])] == 1) {
        list[kept++] = id;
        continue;
      }
      size_t k = 2;
      while (k < c.size() && value_[slot(c[k])] == -1) ++k;
      if (k < c.size()) {
        std::swap(c[1], c[k]);
        watches_[slot(c[1])].push_back(id);
        continue;
      }
      list[kept++] = id;
      // No replacement was found, so all literals but c[0] are false. The clause forces c[0], or
      // is in conflict when that is false too.
      ok = assign(c[0]);
    }
    list.resize(kept);
    return ok;
  }

  // propagate() reorders the literals inside these clauses to keep the watched pair in front. The
  // keys in index_ are separate copies and stay sorted.
  std::vector<Clause> clauses_;
  std::vector<bool> alive_;
  std::map<Clause, std::vector<size_t>> index_;
  std::vector<std::vector<size_t>> watches_;
  // By slot: 1 is true, -1 false and 0 unassigned. The two slots of a variable are set and cleared
  // together.
  std::vector<int8_t> value_;
  // Ids of unit clauses, deleted ones included; alive_ tells them apart.
  std::vector<size_t> units_;
  std::vector<int> trail_;
  size_t empties_ = 0;
};

::testing::AssertionResult check_proof(const Formula& original, const std::string& path) {
  // Replays the proof against the original clauses in file order, since a lemma may rest on
  // earlier lemmas and a deletion may remove what a later step would need.
  int vars = 0;
  for (const Clause& c : original)
    for (int l : c) vars = std::max(vars, std::abs(l));
  RupChecker db(vars);
  for (const Clause& c : original) db.add(c);
  std::ifstream in(path);
  std::string line;
  bool empty_added = false;
  // Lines are counted from 1 for the failure messages.
  for (size_t number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    bool deletion = false;
    if (line.rfind("d ", 0) == 0) {
      deletion = true;
      std::string d;
      words >> d;
    }
    // Literals are read up to the closing 0, so a line holding just 0 yields the empty clause.
    Clause c;
    int l;
    while (words >> l && l != 0) c.push_back(l);
    if (deletion) {
      if (!db.remove(c)) return ::testing::AssertionFailure() << "line " << number << " deletes a missing clause: " << line;
      continue;
    }
    // Tested before the lemma joins the set, since afterwards it would support itself.
    if (!db.implied(c)) return ::testing::AssertionFailure() << "line " << number << " is not implied: " << line;
    if (c.empty()) empty_added = true;
    db.add(c);
  }
  // Lemmas that all follow do not yet refute the formula; only the derived empty clause does.
  if (!empty_added) return ::testing::AssertionFailure() << "no empty clause";
  return ::testing::AssertionSuccess();
}

// A proof file of this process alone (the suite may run in several at once).
std::string proof_path(const std::string& stem) {
  return ::testing::TempDir() + stem + "." + std::to_string(getpid()) + ".drat";
}

// Puts holes + 1 pigeons into the given number of holes with no sharing, which is impossible, so
// the formula is unsatisfiable. With 6 holes it has 7 long clauses and 6 * 21 = 126 binary ones.
Formula pigeonhole(int holes) {
  Formula f;
  // Pigeons and holes count from 0 and variables from 1: with 6 holes, pigeon 2 in hole 3 is
  // variable 16.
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

// The benchmark's families, built the same way: random 3-SAT, graph
// 3-colouring with the colour of vertex 0 fixed, and array multipliers that
// factor a number into two factors of `bits` bits, both above 1.
Formula random_3sat(std::mt19937& rng, int n, double ratio) {
  Formula f;
  std::uniform_int_distribution<int> var(1, n);
  // The clause count is rounded to the nearest integer: 100 variables at ratio 4.26 give 426
  // clauses.
  for (int i = 0; i < static_cast<int>(ratio * n + 0.5); ++i) {
    Clause c;
    // Redraws until the three variables differ, so n must be at least 3 or the loop does not end.
    while (c.size() < 3) {
      const int v = var(rng);
      if (std::find(c.begin(), c.end(), v) == c.end() && std::find(c.begin(), c.end(), -v) == c.end())
        c.push_back(rng() % 2 ? v : -v);
    }
    f.push_back(c);
  }
  return f;
}

Formula colouring(std::mt19937& rng, int vertices, int edges) {
  auto var = [](int v, int c) { return 3 * v + c + 1; };
  std::set<std::pair<int, int>> pairs;
  std::uniform_int_distribution<int> vertex(0, vertices - 1);
  // The set ignores repeated pairs, so the loop runs until enough distinct edges exist. More edges
  // than the graph has pairs of vertices would never be reached.
  while (static_cast<int>(pairs.size()) < edges) {
    const int u = vertex(rng), v = vertex(rng);
    if (u != v) pairs.insert({std::min(u, v), std::max(u, v)});
  }
  Formula f;
  for (int v = 0; v < vertices; ++v) {
    f.push_back({var(v, 0), var(v, 1), var(v, 2)});
    for (int c = 0; c < 3; ++c)
      for (int d = c + 1; d < 3; ++d) f.push_back({-var(v, c), -var(v, d)});
  }
  for (auto [u, v] : pairs)
    for (int c = 0; c < 3; ++c) f.push_back({-var(u, c), -var(v, c)});
  // Colours are interchangeable, so fixing one vertex does not change whether a colouring exists;
  // it just removes equivalent solutions.
  f.push_back({var(0, 0)});
  return f;
}

// Builds a formula gate by gate. Each gate takes a fresh variable for its output and adds clauses
// that tie it to the inputs in both directions, so the input values determine the output.
struct Circuit {
  int n = 0;
  Formula f;
  int fresh() { return ++n; }
  int and_(int a, int b) {
    const int o = fresh();
    f.insert(f.end(), {{-o, a}, {-o, b}, {o, -a, -b}});
    return o;
  }
  int xor_(int a, int b) {
    const int o = fresh();
    // One clause for each input pair, ruling out the wrong output: for a = b = 1, {-o, -a, -b}
    // forces o to be false.
    f.insert(f.end(), {{-o, a, b}, {-o, -a, -b}, {o, -a, b}, {o, a, -b}});
    return o;
  }
  int or_(int a, int b) {
    const int o = fresh();
    f.insert(f.end(), {{o, -a}, {o, -b}, {-o, a, b}});
    return o;
  }
};

// Schoolbook multiplication. Each round adds the next row of partial products to the running
// total, and the lowest bit of the sum is final and moves to `out`. Two factors of n bits give 2n
// product bits.
Formula factoring(long long number, int bits) {
  Circuit c;
  std::vector<int> a, b;
  for (int i = 0; i < bits; ++i) a.push_back(c.fresh());
  for (int i = 0; i < bits; ++i) b.push_back(c.fresh());
  std::vector<int> total, out;
  for (int i = 0; i < bits; ++i) total.push_back(c.and_(a[i], b[0]));
  out.push_back(total[0]);
  total.erase(total.begin());
  for (int j = 1; j < bits; ++j) {
    std::vector<int> row, next;
    for (int i = 0; i < bits; ++i) row.push_back(c.and_(a[i], b[j]));
    // Zero is no variable number, so it stands for a bit that is constantly false, for the carry
    // here and for x below.
    int carry = 0;
    for (int i = 0; i < bits; ++i) {
      // The total is one bit short just in the first round, after its lowest bit was taken away;
      // later the final carry fills the top place.
      const int x = i < static_cast<int>(total.size()) ? total[i] : 0;
      if (x == 0 && carry == 0) {
        next.push_back(row[i]);
      } else if (x == 0 || carry == 0) {
        // Two real inputs need a half adder: the sum is their exclusive or and the carry their
        // conjunction.
        const int other = x != 0 ? x : carry;
        next.push_back(c.xor_(other, row[i]));
        carry = c.and_(other, row[i]);
      } else {
        // A full adder. For inputs 1, 0 and carry 1, t is 1, the sum bit is 0 and the new carry is
        // 1.
        const int t = c.xor_(x, row[i]);
        next.push_back(c.xor_(t, carry));
        carry = c.or_(c.and_(x, row[i]), c.and_(t, carry));
      }
    }
    if (carry != 0) next.push_back(carry);
    out.push_back(next[0]);
    total.assign(next.begin() + 1, next.end());
  }
  out.insert(out.end(), total.begin(), total.end());
  // Fixes each product bit with a unit clause, lowest bit first.
  for (size_t k = 0; k < out.size(); ++k) c.f.push_back({(number >> k) & 1 ? out[k] : -out[k]});
  // Some bit above the lowest must be set, so the factor is at least 2. This excludes the trivial
  // product of 1 and the number itself.
  c.f.push_back(Clause(a.begin() + 1, a.end()));
  c.f.push_back(Clause(b.begin() + 1, b.end()));
  return c.f;
}

}  // namespace

TEST(CdclEngine, RandomFormulasAgreeWithBruteForce) {
  std::mt19937 rng(12345);
  int sat = 0, unsat = 0;
  for (int round = 0; round < 3000; ++round) {
    // 3 to 11 variables, few enough for brute force to give the expected answer in each round.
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
      // Without assumptions an Unsat answer condemns the formula itself, so the solver must
      // remember it.
      ASSERT_FALSE(s.okay());
    }
  }
  // Guards the test itself: a generator that produced mostly one kind of answer would leave the
  // other half untested.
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
        // Variables are drawn independently, so the assumptions may repeat or contradict one
        // another.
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
        // A core must consist of given assumptions and must be enough, on its own, to refute the
        // formula. It need not be the smallest.
        for (int l : core)
          ASSERT_NE(std::find(assumptions.begin(), assumptions.end(), l), assumptions.end());
        ASSERT_FALSE(brute_force(f, vars, core)) << round;
        // An empty core claims that the formula fails without assumptions, so it is wrong when the
        // formula has a model.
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
      // Adding clauses cannot make an unsatisfiable formula satisfiable again, so the later steps
      // would show nothing new.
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
  // The unit 1 is fixed at level 0, so the assumption -1 fails by itself and is the whole core.
  // The formula is unharmed, as the next solve shows.
  EXPECT_EQ(s.solve({-1}), Answer::Unsat);
  EXPECT_EQ(s.core(), std::vector<int>{-1});
  EXPECT_EQ(s.solve({7}), Answer::Sat);  // an assumption extends the count
  EXPECT_EQ(s.num_vars(), 7);
  EXPECT_FALSE(s.add_clause({}));
  EXPECT_FALSE(s.okay());
  // Once the formula is refuted, even a harmless clause is refused.
  EXPECT_FALSE(s.add_clause({2}));
  EXPECT_EQ(s.solve({}), Answer::Unsat);
  EXPECT_TRUE(s.core().empty());
  // The model of the earlier Sat answer must not survive the later Unsat.
  EXPECT_EQ(s.model_value(1), Answer::Unknown);
}

// Variables eliminated by the first search come back whenever a later call
// mentions them: every answer, model, core and propagation is the one of the
// whole formula.
TEST(CdclEngine, EliminatedVariablesComeBackExactly) {
  std::mt19937 rng(31337);
  int eliminated = 0;
  for (int round = 0; round < 600; ++round) {
    const int vars = 5 + round % 7;
    Formula f = random_formula(rng, vars, vars + vars / 2, 3);
    Solver s;
    // The formula may leave some variables out, while the steps below name any number up to vars.
    s.ensure_vars(vars);
    for (const Clause& c : f) s.add_clause(c);
    ASSERT_EQ(s.solve({}), brute_force(f, vars) ? Answer::Sat : Answer::Unsat);
    eliminated += s.num_eliminated() > 0;
    for (int step = 0; step < 4 && s.okay(); ++step) {
      const int v = 1 + static_cast<int>(rng() % vars);
      const int lit = rng() % 2 ? v : -v;
      switch (rng() % 4) {
        case 0: {  // a clause on it
          // The second literal may repeat the first or negate it, so units and tautologies occur
          // as well.
          const Clause c{lit, rng() % 2 ? 1 + static_cast<int>(rng() % vars) : -1 - static_cast<int>(rng() % vars)};
          f.push_back(c);
          s.add_clause(c);
          break;
        }
        case 1: {  // propagation of it: at least the naive closure (the
                   // learnt clauses may give more), and only consequences
          std::set<int> fixed, closure{lit};
          std::vector<int> propagated;
          // `fixed` is the closure without the assumption, `closure` the one with it. A conflict
          // in either must be found by the solver too.
          const bool naive = naive_propagate(f, fixed) && naive_propagate(f, closure);
          const bool result = s.propagate_assumptions({lit}, propagated, false);
          if (!naive) {
            ASSERT_FALSE(result) << round;
          }
          if (!result) {
            // The solver may see a conflict that the naive closure misses, thanks to learnt
            // clauses, but then the literal must really be impossible.
            ASSERT_FALSE(brute_force(f, vars, {lit})) << round;
            break;
          }
          // l follows from the formula and lit exactly when adding -l leaves no model.
          for (int l : propagated) ASSERT_FALSE(brute_force(f, vars, {lit, -l})) << round;
          for (int l : closure) {
            if (std::find(propagated.begin(), propagated.end(), l) == propagated.end()) {
              ASSERT_FALSE(brute_force(f, vars, {-l})) << round;  // fixed at level 0
            }
          }
          break;
        }
        case 2:
          s.set_user_polarity(v, lit > 0);
          break;
        default:
          break;
      }
      // Runs after each kind of step, so a variable wrongly restored shows up in the answer, the
      // model or the core.
      const Answer answer = s.solve({lit});
      ASSERT_EQ(answer, brute_force(f, vars, {lit}) ? Answer::Sat : Answer::Unsat) << round;
      if (answer == Answer::Sat) {
        ASSERT_TRUE(satisfies(f, model_of(s, vars))) << round;
        ASSERT_TRUE(s.model_is_full());
        ASSERT_EQ(s.model_value(v), lit > 0 ? Answer::Sat : Answer::Unsat);
      } else if (!s.core().empty()) {
        ASSERT_EQ(s.core(), std::vector<int>{lit});
      }
    }
  }
  EXPECT_GT(eliminated, 100);  // the rounds do exercise elimination
}

TEST(CdclEngine, ContradictoryAssumptionsFormTheCore) {
  Solver s;
  s.add_clause({1, 2});
  // 3 and 2 are decided first, then -3 is found false. The core names the clashing pair and leaves
  // out 2, which plays no part.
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
    // The call stands first in the condition, so each clause is added even after one has failed.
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
    // Nothing has been learnt yet, so the solver and the naive closure must agree exactly, unlike
    // in the elimination test.
    const bool expected = base && naive_propagate(f, closure);
    ASSERT_EQ(result, expected) << round;
    // Intake propagates units at once, so a conflict at level 0 shows while the clauses are being
    // added.
    ASSERT_EQ(consistent, base);
    if (!expected) continue;
    // Assumptions first, as given (those not already fixed), then consequences.
    size_t k = 0;
    for (int a : assumptions) {
      // The pointer difference is the position of a, so the search covers just the earlier
      // assumptions. A repeated or already fixed literal is not reported again.
      if (fixed.count(a) || std::find(assumptions.begin(), assumptions.begin() + (&a - assumptions.data()), a) !=
                                assumptions.begin() + (&a - assumptions.data()))
        continue;
      ASSERT_LT(k, propagated.size());
      ASSERT_EQ(propagated[k++], a);
    }
    std::set<int> got(propagated.begin(), propagated.end());
    ASSERT_EQ(got.size(), propagated.size());
    // Literals fixed at level 0 are missing from the output, but the naive closure derives them
    // too.
    got.insert(fixed.begin(), fixed.end());
    ASSERT_EQ(got, closure) << round;
    // The solver is back at level 0 and still answers correctly.
    ASSERT_EQ(s.solve({}), brute_force(f, vars) ? Answer::Sat : Answer::Unsat);
  }
}

TEST(CdclEngine, ProofsOfUnsatisfiableFormulasCheck) {
  std::mt19937 rng(2024);
  const std::string path = proof_path("cdcl_proof");
  int checked = 0;
  // Satisfiable formulas are skipped, so the loop is bounded by tries as well as by proofs; the
  // count below ensures enough were checked.
  for (int round = 0; round < 300 && checked < 60; ++round) {
    const Formula f = random_formula(rng, 12, 60, 3);
    if (brute_force(f, 12)) continue;
    Solver s;
    // Tracing starts before the clauses go in, because simplification at intake already writes
    // lemmas.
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
  // An early first reduction makes sure that learnt clauses are deleted; the search for "d " below
  // confirms it.
  s.tunables().first_reduce_db = 100;
  for (const Clause& c : php) s.add_clause(c);
  ASSERT_EQ(s.solve({}), Answer::Unsat);
  ASSERT_TRUE(check_proof(php, path));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("d "), std::string::npos);
  std::remove(path.c_str());
}

// The unsatisfiable instances of the benchmark's first tier, a selection:
// their proofs (reductions, level-0 simplification and deletions included)
// pass the checker, and a lemma that is not implied is refused.
TEST(CdclEngine, ProofsOfBenchmarkInstancesCheck) {
  const std::string path = proof_path("cdcl_bench_proof");
  std::vector<Formula> selection = {pigeonhole(7), factoring(4195483, 12), factoring(16779053, 13)};
  EXPECT_EQ(selection[1].size(), 2582u);  // as the benchmark writes it
  std::mt19937 rng(20261221);
  for (int found = 0; found < 2;) {
    Formula f = random_3sat(rng, 175, 4.26);
    Solver s;
    for (const Clause& c : f) s.add_clause(c);
    // The solver itself picks the unsatisfiable instances, but its word is not relied on: the
    // checker must accept a proof for each one.
    if (s.solve({}) == Answer::Unsat) selection.push_back(std::move(f)), ++found;
  }
  for (int found = 0; found < 2;) {
    Formula f = colouring(rng, 300, 690);
    Solver s;
    for (const Clause& c : f) s.add_clause(c);
    if (s.solve({}) == Answer::Unsat) selection.push_back(std::move(f)), ++found;
  }
  for (size_t i = 0; i < selection.size(); ++i) {
    Solver s;
    ASSERT_TRUE(s.trace_proof(path));
    s.tunables().first_reduce_db = 300;  // many reductions
    for (const Clause& c : selection[i]) s.add_clause(c);
    ASSERT_EQ(s.solve({}), Answer::Unsat) << i;
    ASSERT_TRUE(check_proof(selection[i], path)) << i;
  }
  {
    std::ofstream bad(path);
    // The formula has a model with 1, 2 and 3 true. The lemma 1 does follow, since -1 forces both
    // 2 and -2, but the empty clause does not and must be refused.
    bad << "1 0\n0\n";
  }
  EXPECT_FALSE(check_proof({{1, 2}, {-1, 2}, {1, -2}, {-1, -2, 3}}, path));
  std::remove(path.c_str());
}

TEST(CdclEngine, LargerRandomInstancesGiveValidModels) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Formula f;
    std::uniform_int_distribution<int> var(1, 120);
    // 480 clauses over 120 variables are far beyond brute force, so only the models are verified;
    // an Unsat answer is merely accepted.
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
  // The copy takes the clauses and polarities but not the pending interrupt.
  EXPECT_FALSE(b.interrupted());
  EXPECT_EQ(b.user_polarity(2), 1);
  EXPECT_EQ(a.solve({}), Answer::Unknown);  // interrupted
  a.clear_interrupt();
  b.add_clause({-3});
  EXPECT_EQ(b.solve({}), Answer::Sat);
  // In the clone -3 forces -1, which forces 2. The original lacks that clause, so there -2 still
  // gives 1 and then 3.
  EXPECT_EQ(b.model_value(1), Answer::Unsat);
  EXPECT_EQ(a.solve({-2}), Answer::Sat);
  EXPECT_EQ(a.model_value(3), Answer::Sat);
  b.add_clause({-2});
  EXPECT_EQ(b.solve({}), Answer::Unsat);
  EXPECT_EQ(a.solve({}), Answer::Sat);

  // A clone of a solver that has learnt and reduced agrees with it.
  const Formula php = pigeonhole(7);
  Solver c;
  for (const Clause& cl : php) c.add_clause(cl);
  c.set_conflict_budget(300);
  // Stops between two restarts, so the copy below is taken from a solver with search history.
  EXPECT_EQ(c.solve({}, cdcl::Limit::AtRestart), Answer::Unknown);
  Solver d(c);
  EXPECT_EQ(d.solve({}), Answer::Unsat);
  // The refutation found by the clone must not mark the original as refuted.
  EXPECT_TRUE(c.okay());
  EXPECT_EQ(c.solve({}), Answer::Unsat);
}

TEST(CdclEngine, BudgetsAndInterrupts) {
  const Formula php = pigeonhole(8);
  Solver s;
  for (const Clause& c : php) s.add_clause(c);
  s.set_conflict_budget(100);
  EXPECT_EQ(s.solve({}, cdcl::Limit::Immediate), Answer::Unknown);
  // An immediate limit is tested after each conflict, so the count is exact.
  EXPECT_EQ(s.num_conflicts(), 100);
  EXPECT_EQ(s.solve({}, cdcl::Limit::Immediate), Answer::Unknown);  // counted per call
  EXPECT_EQ(s.num_conflicts(), 200);
  EXPECT_EQ(s.solve({}, cdcl::Limit::AtRestart), Answer::Unknown);
  // A limit checked at restarts lets the current phase run on, so the count may pass 300.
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
      // The count is published atomically by the search, so this thread may read it. Waiting for
      // 1000 conflicts ensures the interrupt arrives in the middle of the search.
      if (t.num_conflicts() > 1000) t.interrupt();
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(t.solve({}), Answer::Unknown);
  done = true;
  stopper.join();
  EXPECT_TRUE(t.interrupted());
  // The flag holds until clear_interrupt() is called, so this call gives up at its start.
  EXPECT_EQ(t.solve({}), Answer::Unknown);  // stays set
}

TEST(CdclEngine, PolaritiesStaticOrderAndDecisionVariables) {
  Solver s;
  s.ensure_vars(4);
  // Odd variables prefer true and even ones false. No clause constrains them, so the model must
  // show the preferences unchanged.
  for (int v = 1; v <= 4; ++v) s.set_user_polarity(v, v % 2);
  EXPECT_EQ(s.solve({}), Answer::Sat);
  for (int v = 1; v <= 4; ++v) EXPECT_EQ(s.model_value(v), v % 2 ? Answer::Sat : Answer::Unsat);

  Solver t;
  t.add_clause({1, 2, 3});
  // The order gives signs as well as variables: 1 is decided false, then 3 true, which satisfies
  // the clause, and then 2 false.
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
  // Variable 3 is in no clause and may not be branched on, so nothing gives it a value. The answer
  // is still Sat, with an incomplete model.
  EXPECT_EQ(u.model_value(3), Answer::Unknown);
  EXPECT_FALSE(u.model_is_full());
}
