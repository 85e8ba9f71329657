// Conflict analysis: first-UIP learning, recursive minimisation, binary
// implication minimisation of short low-LBD clauses, LBD computation and
// update, and the final analysis that explains a failed assumption.
#include <algorithm>

#include "cdcl/solver.h"

namespace cdcl {

namespace {
constexpr uint32_t kBinaryMinimiseMaxSize = 30;
constexpr uint32_t kBinaryMinimiseMaxLbd = 6;
}  // namespace

// Number of distinct decision levels among the literals.
uint32_t Solver::compute_lbd(const Lit* lits, uint32_t size) {
  ++stamp_;
  uint32_t lbd = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t l = var_data_[var_of(lits[i])].level;
    if (level_stamp_[l] != stamp_) {
      level_stamp_[l] = stamp_;
      ++lbd;
    }
  }
  return lbd;
}

// Learns a clause from `conflict`.  On return learnt[0] is the asserting
// literal, learnt[1] (if any) has the greatest level among the rest, which is
// `backtrack_level`.
void Solver::analyze(CRef conflict, std::vector<Lit>& learnt, uint32_t& backtrack_level,
                     uint32_t& lbd) {
  learnt.clear();
  learnt.push_back(kNoLit);
  const uint32_t current = decision_level();
  int open_paths = 0;
  Lit pivot = kNoLit;
  size_t index = trail_.size();

  do {
    Clause& c = arena_[conflict];
    Lit* lits = c.lits();
    // Binary reasons may hold the implied literal second.
    if (pivot != kNoLit && var_of(lits[0]) != var_of(pivot)) std::swap(lits[0], lits[1]);
    if (c.learnt()) {
      bump_clause(c);
      c.set_used(true);
      if (c.tier() != kCoreTier) {
        const uint32_t fresh = compute_lbd(lits, c.size);
        if (fresh < c.lbd()) {
          c.set_lbd(fresh);
          if (tier_for(fresh) < c.tier()) c.set_tier(tier_for(fresh));
        }
      }
    }
    for (uint32_t k = (pivot == kNoLit) ? 0 : 1; k < c.size; ++k) {
      const Lit q = lits[k];
      const Var v = var_of(q);
      if (seen_[v] || var_data_[v].level == 0) continue;
      bump_var(v);
      seen_[v] = 1;
      if (var_data_[v].level >= current) {
        ++open_paths;
      } else {
        learnt.push_back(q);
      }
    }
    while (!seen_[var_of(trail_[--index])]) {
    }
    pivot = trail_[index];
    conflict = var_data_[var_of(pivot)].reason;
    seen_[var_of(pivot)] = 0;
    --open_paths;
  } while (open_paths > 0);
  learnt[0] = negate(pivot);

  // Recursive minimisation: drop literals implied by the others.
  analyze_clear_.assign(learnt.begin(), learnt.end());
  uint32_t abstract_levels = 0;
  for (size_t i = 1; i < learnt.size(); ++i) abstract_levels |= abstract_level(var_of(learnt[i]));
  size_t kept = 1;
  for (size_t i = 1; i < learnt.size(); ++i) {
    const Var v = var_of(learnt[i]);
    if (var_data_[v].reason == kNoClause || !literal_redundant(learnt[i], abstract_levels)) learnt[kept++] = learnt[i];
  }
  learnt.resize(kept);

  lbd = compute_lbd(learnt.data(), static_cast<uint32_t>(learnt.size()));
  if (learnt.size() <= kBinaryMinimiseMaxSize && lbd <= kBinaryMinimiseMaxLbd) {
    minimise_with_binaries(learnt);
    lbd = compute_lbd(learnt.data(), static_cast<uint32_t>(learnt.size()));
  }

  // Find the backtrack level and put its literal second.
  if (learnt.size() == 1) {
    backtrack_level = 0;
  } else {
    size_t best = 1;
    for (size_t i = 2; i < learnt.size(); ++i)
      if (var_data_[var_of(learnt[i])].level > var_data_[var_of(learnt[best])].level) best = i;
    std::swap(learnt[1], learnt[best]);
    backtrack_level = var_data_[var_of(learnt[1])].level;
  }

  for (Lit l : analyze_clear_) seen_[var_of(l)] = 0;
}

// True when p is implied by literals already in the learnt clause (marked in
// seen_).  Walks reasons with an explicit stack; marks what it proves.
bool Solver::literal_redundant(Lit p, uint32_t abstract_levels) {
  analyze_stack_.clear();
  analyze_stack_.push_back(p);
  const size_t top = analyze_clear_.size();
  while (!analyze_stack_.empty()) {
    const Var v = var_of(analyze_stack_.back());
    analyze_stack_.pop_back();
    Clause& c = arena_[var_data_[v].reason];
    Lit* lits = c.lits();
    if (var_of(lits[0]) != v) std::swap(lits[0], lits[1]);
    for (uint32_t k = 1; k < c.size; ++k) {
      const Lit q = lits[k];
      const Var u = var_of(q);
      if (seen_[u] || var_data_[u].level == 0) continue;
      if (var_data_[u].reason != kNoClause && (abstract_level(u) & abstract_levels) != 0) {
        seen_[u] = 1;
        analyze_stack_.push_back(q);
        analyze_clear_.push_back(q);
      } else {
        for (size_t j = top; j < analyze_clear_.size(); ++j) seen_[var_of(analyze_clear_[j])] = 0;
        analyze_clear_.resize(top);
        return false;
      }
    }
  }
  return true;
}

// For a binary clause (learnt[0] or x) with x true, the literal of x's
// variable in the learnt clause is resolved away.
void Solver::minimise_with_binaries(std::vector<Lit>& learnt) {
  // Mark 2: in the clause; mark 3: resolved away.  analyze() zeroes all marks.
  for (size_t i = 1; i < learnt.size(); ++i) seen_[var_of(learnt[i])] = 2;
  size_t removed = 0;
  for (const BinaryWatch& w : binary_watches_[learnt[0]]) {
    const Var u = var_of(w.other);
    if (seen_[u] == 2 && value(w.other) == kTrue) {
      seen_[u] = 3;
      ++removed;
    }
  }
  if (removed) {
    size_t kept = 1;
    for (size_t i = 1; i < learnt.size(); ++i)
      if (seen_[var_of(learnt[i])] != 3) learnt[kept++] = learnt[i];
    learnt.resize(kept);
  }
}

// Explains why the assumption `failed` is false: the core is `failed` plus the
// assumptions (decisions of the assumption levels) whose propagation made it so.
void Solver::analyze_final(Lit failed) {
  core_.clear();
  core_.push_back(to_dimacs(failed));
  const Var fv = var_of(failed);
  if (decision_level() == 0 || var_data_[fv].level == 0) return;
  seen_[fv] = 1;
  for (size_t i = trail_.size(); i-- > trail_limits_[0];) {
    const Var v = var_of(trail_[i]);
    if (!seen_[v]) continue;
    const CRef r = var_data_[v].reason;
    if (r == kNoClause) {
      // A decision below the search levels is an assumption (possibly the
      // opposite of `failed`, when both were given).
      core_.push_back(to_dimacs(trail_[i]));
    } else {
      const Clause& c = arena_[r];
      for (uint32_t k = 0; k < c.size; ++k) {
        const Var u = var_of(c[k]);
        if (u != v && var_data_[u].level > 0) seen_[u] = 1;
      }
    }
    seen_[v] = 0;
  }
  seen_[fv] = 0;
}

}  // namespace cdcl
