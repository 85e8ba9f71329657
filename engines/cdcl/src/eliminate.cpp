// Bounded variable elimination, kept exact under incremental use.
//
// Before the first search a variable that occurs in few original clauses is
// replaced by the resolvents of its positive and negative occurrences, when
// they are not many more than the clauses they replace (and the formula as
// a whole grows by half at most).  The removed
// clauses are kept on a stack: a model is extended over the eliminated
// variables by going through it backwards, and a variable that a later
// clause, assumption or query mentions is restored by adding its clauses
// back (with those of every eliminated variable they mention), so that every
// later answer is the one the whole formula gives.
//
// Elimination is skipped while a proof is traced, for non-decision variables,
// variables with a user polarity or in the static order, and assumptions.
#include <algorithm>

#include "cdcl/solver.h"

namespace cdcl {

namespace {
constexpr size_t kMaxOccurrences = 40;     // positive plus negative occurrences
constexpr size_t kExtraResolvents = 10;    // resolvents allowed beyond the clauses removed
constexpr int kPasses = 3;
constexpr uint32_t kMaxResolventSize = 24;
constexpr uint64_t kEffort = 20000000;     // literal visits of one elimination run
}  // namespace


// The resolvent of a and b on v into out; false when it is a tautology or
// satisfied at level 0 (false literals are left out).
bool Solver::resolve(CRef a, CRef b, Var v, std::vector<Lit>& out, uint64_t& effort) {
  out.clear();
  ++stamp_;
  for (CRef ref : {a, b}) {
    const Clause& c = arena_.at(ref);
    effort += c.size;
    for (uint32_t k = 0; k < c.size; ++k) {
      const Lit l = c[k];
      if (var_of(l) == v || value(l) == kFalse) continue;
      if (value(l) == kTrue || lit_stamp_[negate(l)] == stamp_) return false;
      if (lit_stamp_[l] == stamp_) continue;
      lit_stamp_[l] = stamp_;
      out.push_back(l);
    }
  }
  return true;
}

void Solver::eliminate() {
  if (proof_ || !ok_ || decision_level() > 0 || !learnts_.empty()) return;
  if (propagate() != kNoClause) {
    ok_ = false;
    return;
  }
  remove_satisfied();
  std::vector<std::vector<CRef>> occurs(2 * static_cast<size_t>(num_vars_));
  for (CRef ref : originals_) {
    const Clause& c = arena_.at(ref);
    for (uint32_t k = 0; k < c.size; ++k) occurs[c[k]].push_back(ref);
  }
  lit_stamp_.assign(2 * static_cast<size_t>(num_vars_), 0);
  // Frozen: the assumptions, the static order, user polarities, non-decision variables.
  std::vector<uint8_t> frozen(num_vars_, 0);
  for (Lit l : assumptions_) frozen[var_of(l)] = 1;
  for (Lit l : static_order_)
    if (var_of(l) < num_vars_) frozen[var_of(l)] = 1;
  for (Var v = 0; v < num_vars_; ++v) frozen[v] |= !decision_[v] || user_polarity_[v] >= 0;
  std::vector<CRef> positive, negative;
  std::vector<Lit> resolvent;
  std::vector<std::vector<Lit>> resolvents;
  uint64_t effort = 0;
  size_t removed = 0;
  const size_t clause_limit = originals_.size() + originals_.size() / 2;
  for (int pass = 0; pass < kPasses; ++pass) {
    const size_t before = removed;
    std::vector<Var> order;
    for (Var v = 0; v < num_vars_; ++v) {
      if (eliminated_[v] || frozen[v] || value(make_lit(v, false)) != kUnassigned) continue;
      const size_t total = occurs[make_lit(v, false)].size() + occurs[make_lit(v, true)].size();
      if (total > 0 && total <= kMaxOccurrences) order.push_back(v);
    }
    auto cost = [&](Var v) { return occurs[make_lit(v, false)].size() * occurs[make_lit(v, true)].size(); };
    std::stable_sort(order.begin(), order.end(), [&](Var a, Var b) { return cost(a) < cost(b); });

    for (Var v : order) {
      if (effort > kEffort || originals_.size() - removed > clause_limit) break;
      auto live = [&](Lit l, std::vector<CRef>& out) {
        out.clear();
        for (CRef ref : occurs[l])
          if (!arena_.at(ref).deleted()) out.push_back(ref);
      };
      live(make_lit(v, false), positive);
      live(make_lit(v, true), negative);
      if (positive.size() + negative.size() > kMaxOccurrences) continue;
      // Resolve everything first: elimination must not add too many clauses, nor units.
      resolvents.clear();
      bool fits = true;
      for (CRef p : positive) {
        for (CRef n : negative) {
          if (!resolve(p, n, v, resolvent, effort)) continue;
          if (resolvent.size() < 2 || resolvent.size() > kMaxResolventSize ||
              resolvents.size() + 1 > positive.size() + negative.size() + kExtraResolvents) {
            fits = false;
            break;
          }
          resolvents.push_back(resolvent);
        }
        if (!fits) break;
      }
      if (!fits) continue;

      // Keep the clauses, the one with the fewer occurrences on top, then
      // replace them by the resolvents.
      eliminated_[v] = 1;
      record_of_[v] = static_cast<uint32_t>(elimination_records_.size());
      elimination_records_.push_back({v, elimination_stack_.size(), 0, true});
      for (const std::vector<CRef>* side : {&positive, &negative}) {
        for (CRef ref : *side) {
          Clause& c = arena_[ref];
          const Lit pivot = side == &positive ? make_lit(v, false) : make_lit(v, true);
          elimination_stack_.push_back(pivot);
          for (uint32_t k = 0; k < c.size; ++k)
            if (c[k] != pivot) elimination_stack_.push_back(c[k]);
          elimination_stack_.push_back(c.size);
          delete_clause(ref);
          ++removed;
        }
      }
      elimination_records_.back().end = elimination_stack_.size();
      for (const std::vector<Lit>& r : resolvents) {
        const CRef ref = arena_.allocate(r.data(), static_cast<uint32_t>(r.size()), false);
        originals_.push_back(ref);
        attach(ref);
        for (Lit l : r) occurs[l].push_back(ref);
      }
    }
    if (removed == before) break;
  }
  if (removed == 0) return;
  originals_.erase(std::remove_if(originals_.begin(), originals_.end(),
                                  [this](CRef ref) { return arena_.at(ref).deleted(); }),
                   originals_.end());
  collect_garbage();
}

// Sets every eliminated variable in model_ so that the clauses it was
// eliminated from hold: the stack is gone through from the top.
void Solver::extend_model() {
  for (const EliminationRecord& record : elimination_records_)
    if (record.active) model_[record.var] = kFalse;
  for (size_t r = elimination_records_.size(); r-- > 0;) {
    const EliminationRecord& record = elimination_records_[r];
    if (!record.active) continue;
    size_t end = record.end;
    while (end > record.start) {
      const uint32_t size = elimination_stack_[end - 1];
      const size_t first = end - 1 - size;
      bool satisfied = false;
      for (size_t i = first; i < end - 1 && !satisfied; ++i) {
        const Lit l = elimination_stack_[i];
        const int8_t x = model_[var_of(l)];
        satisfied = x != kUnassigned && (x == kTrue) != is_negative(l);
      }
      if (!satisfied) {
        const Lit pivot = elimination_stack_[first];
        model_[var_of(pivot)] = is_negative(pivot) ? kFalse : kTrue;
      }
      end = first;
    }
  }
}

// Restores v (when eliminated) and, through the clauses that come back, every
// eliminated variable they mention.
void Solver::restore(Var v) {
  if (v >= num_vars_ || !eliminated_[v]) return;
  if (decision_level() > 0) backtrack(0);
  std::vector<Var> work{v};
  std::vector<std::vector<int>> clauses;
  while (!work.empty()) {
    const Var x = work.back();
    work.pop_back();
    if (!eliminated_[x]) continue;
    eliminated_[x] = 0;
    heap_.insert(x, activity_);
    {
      EliminationRecord& record = elimination_records_[record_of_[x]];
      record.active = false;
      for (size_t end = record.end; end > record.start;) {
        const uint32_t size = elimination_stack_[end - 1];
        const size_t first = end - 1 - size;
        std::vector<int> clause;
        for (size_t i = first; i < end - 1; ++i) {
          const Lit l = elimination_stack_[i];
          clause.push_back(to_dimacs(l));
          if (eliminated_[var_of(l)]) work.push_back(var_of(l));
        }
        clauses.push_back(std::move(clause));
        end = first;
      }
    }
  }
  for (const std::vector<int>& clause : clauses) add_clause_internal(clause);
}

size_t Solver::num_eliminated() const {
  return static_cast<size_t>(
      std::count_if(elimination_records_.begin(), elimination_records_.end(),
                    [](const EliminationRecord& r) { return r.active; }));
}

void Solver::restore_all() {
  for (const EliminationRecord& record : elimination_records_)
    if (record.active) restore(record.var);
}

}  // namespace cdcl
