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

// Keeps the clauses of LBD <= 2, the reasons and the clauses whose LBD just
// improved; of the rest, removes the worse half (higher LBD, then lower
// activity).
void Solver::reduce_learnts() {
  std::sort(learnts_.begin(), learnts_.end(), [this](CRef a, CRef b) {
    const Clause& x = arena_.at(a);
    const Clause& y = arena_.at(b);
    if (x.lbd() != y.lbd()) return x.lbd() > y.lbd();
    return x.activity < y.activity;
  });
  size_t candidates = 0;
  for (CRef ref : learnts_)
    if (arena_.at(ref).lbd() > 2) ++candidates;
  const size_t limit = candidates / 2;
  size_t removed = 0;
  size_t kept = 0;
  for (CRef ref : learnts_) {
    Clause& c = arena_[ref];
    bool remove = false;
    if (c.lbd() > 2 && removed < limit && !locked(ref)) {
      if (c.is_protected()) {
        c.set_protected(false);
      } else {
        remove = true;
      }
    }
    if (remove) {
      delete_clause(ref);
      ++removed;
    } else {
      learnts_[kept++] = ref;
    }
  }
  learnts_.resize(kept);
  collect_garbage();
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
