// Clause-database maintenance: periodic reduction of the learnt clauses,
// removal of clauses satisfied at level 0, and compaction of the arena.
#include <algorithm>

#include "cdcl/solver.h"

namespace cdcl {

bool Solver::locked(CRef ref) const {
  const Clause& c = arena_.at(ref);
  for (uint32_t k = 0; k < (c.size == 2 ? 2u : 1u); ++k) {
    const Lit l = c[k];
    if (values_[l] == kTrue && var_data_[var_of(l)].reason == ref) return true;
  }
  return false;
}

void Solver::delete_clause(CRef ref) {
  Clause& c = arena_[ref];
  if (proof_) proof_->remove(c.lits(), c.size);
  arena_.release(ref);
}

// The local tier: a clause used since the last reduction stays (and loses
// the mark); of the others, the less active half is removed.
void Solver::reduce_learnts() {
  // Candidates are gathered at the end of the list, then sorted by activity.
  auto keep = [this](CRef ref) {
    Clause& c = arena_[ref];
    if (c.tier() != kLocalTier) return true;
    if (c.used()) {
      c.set_used(false);
      return true;
    }
    return locked(ref);
  };
  const auto first = std::partition(learnts_.begin(), learnts_.end(), keep);
  std::sort(first, learnts_.end(),
            [this](CRef a, CRef b) { return arena_.at(a).activity < arena_.at(b).activity; });
  const auto last = first + (learnts_.end() - first) / 2;
  for (auto it = first; it != last; ++it) delete_clause(*it);
  learnts_.erase(first, last);
  collect_garbage();
}

// The middle tier: a clause not used since the last check moves to the
// local tier.
void Solver::demote_unused_middle() {
  for (CRef ref : learnts_) {
    Clause& c = arena_[ref];
    if (c.tier() != kMiddleTier) continue;
    if (!c.used()) c.set_tier(kLocalTier);
    c.set_used(false);
  }
}

// At level 0: drops every clause satisfied by a fixed literal.  The fixed
// literals are written to the proof first, so that deleting their reasons
// loses nothing a checker needs.
void Solver::remove_satisfied() {
  if (proof_) {
    for (size_t i = simplified_trail_; i < trail_.size(); ++i) proof_->add(&trail_[i], 1);
  }
  for (size_t i = 0; i < trail_.size(); ++i) var_data_[var_of(trail_[i])].reason = kNoClause;
  auto sweep = [this](std::vector<CRef>& list) {
    size_t kept = 0;
    for (CRef ref : list) {
      const Clause& c = arena_.at(ref);
      bool satisfied = false;
      for (uint32_t k = 0; k < c.size && !satisfied; ++k) satisfied = values_[c[k]] == kTrue;
      if (satisfied) {
        delete_clause(ref);
      } else {
        list[kept++] = ref;
      }
    }
    list.resize(kept);
  };
  sweep(originals_);
  sweep(learnts_);
  simplified_trail_ = trail_.size();
  collect_garbage();
}

// Compacts the arena (in place) when enough of it is dead, then rebuilds
// the watches.
// Must run with propagation complete (watched literals are lits[0], lits[1]).
void Solver::collect_garbage() {
  if (arena_.wasted_words() * 5 < arena_.size_words()) {
    // Few dead clauses: only drop their watchers.
    auto dead = [this](CRef ref) { return arena_.at(ref).deleted(); };
    for (auto& list : watches_)
      list.erase(std::remove_if(list.begin(), list.end(), [&](const Watch& w) { return dead(w.cref); }),
                 list.end());
    for (auto& list : binary_watches_)
      list.erase(
          std::remove_if(list.begin(), list.end(), [&](const BinaryWatch& w) { return dead(w.cref); }),
          list.end());
    return;
  }
  arena_.plan();
  for (size_t i = 0; i < trail_.size(); ++i) {
    CRef& r = var_data_[var_of(trail_[i])].reason;
    if (r != kNoClause) r = arena_.at(r).deleted() ? kNoClause : arena_.new_ref(r);
  }
  for (CRef& ref : originals_) ref = arena_.new_ref(ref);
  for (CRef& ref : learnts_) ref = arena_.new_ref(ref);
  arena_.slide();
  rebuild_watches();
}

}  // namespace cdcl
