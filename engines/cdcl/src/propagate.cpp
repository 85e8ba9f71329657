// Watch lists and unit propagation.
//
// Invariant: a clause of three or more literals is watched by its first two
// literals, lits[0] and lits[1], and appears in the watch list of each of them;
// its watcher carries a blocker literal (some literal of the clause) whose
// truth lets propagation skip the clause without touching its memory.  Binary
// clauses live in separate lists that store the other literal directly.
#include "cdcl/solver.h"

namespace cdcl {

void Solver::attach(CRef ref) {
  Clause& c = arena_[ref];
  if (c.size == 2) {
    binary_watches_[c[0]].push_back({c[1], ref});
    binary_watches_[c[1]].push_back({c[0], ref});
  } else {
    watches_[c[0]].push_back({ref, c[1]});
    watches_[c[1]].push_back({ref, c[0]});
  }
}

void Solver::rebuild_watches() {
  for (auto& list : watches_) list.clear();
  for (auto& list : binary_watches_) list.clear();
  for (CRef ref : originals_) attach(ref);
  for (CRef ref : learnts_) attach(ref);
}

// Propagates every literal on the trail from the propagation head; answers
// the conflicting clause or kNoClause.
CRef Solver::propagate() {
  // The tables do not move while propagating: their bases are read once (the
  // truth values are bytes, which the compiler must assume every store may
  // change).
  const int8_t* const values = values_.data();
  uint32_t* const words = arena_.base();
  CRef conflict = kNoClause;
  while (propagate_head_ < trail_.size()) {
    const Lit false_lit = negate(trail_[propagate_head_++]);
    ++propagations_;

    for (const BinaryWatch& w : binary_watches_[false_lit]) {
      const int8_t v = values[w.other];
      if (v == kTrue) continue;
      if (v == kFalse) {
        conflict = w.cref;
        break;
      }
      assign(w.other, w.cref);
    }
    if (conflict != kNoClause) break;

    std::vector<Watch>& list = watches_[false_lit];
    Watch* i = list.data();
    Watch* j = i;
    Watch* const end = i + list.size();
    while (i != end) {
      const Lit blocker = i->blocker;
      if (values[blocker] == kTrue) {
        *j++ = *i++;
        continue;
      }
      const CRef ref = i->cref;
      Clause& c = *reinterpret_cast<Clause*>(words + ref);
      Lit* lits = c.lits();
      if (lits[0] == false_lit) {
        lits[0] = lits[1];
        lits[1] = false_lit;
      }
      ++i;
      const Lit first = lits[0];
      const Watch kept{ref, first};
      if (first != blocker && values[first] == kTrue) {
        *j++ = kept;
        continue;
      }
      // Look for a literal that is not false, resuming (circularly) where the
      // previous search in this clause succeeded: long clauses are then not
      // rescanned from their start every time.
      const uint32_t size = c.size;
      const uint32_t from = c.search_from < size ? c.search_from : 2;
      uint32_t k = from;
      while (k < size && values[lits[k]] == kFalse) ++k;
      if (k == size) {
        k = 2;
        while (k < from && values[lits[k]] == kFalse) ++k;
        if (k == from) k = size;
      }
      if (k < size) {
        c.search_from = k;
        lits[1] = lits[k];
        lits[k] = false_lit;
        watches_[lits[1]].push_back(kept);
        continue;
      }
      *j++ = kept;
      if (values[first] == kFalse) {
        conflict = ref;
        while (i != end) *j++ = *i++;
      } else {
        assign(first, ref);
      }
    }
    list.resize(static_cast<size_t>(j - list.data()));
    if (conflict != kNoClause) break;
  }
  if (conflict != kNoClause) propagate_head_ = trail_.size();
  return conflict;
}

}  // namespace cdcl
