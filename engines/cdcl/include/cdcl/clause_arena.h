// Clause memory.  Every clause lives in one flat array of 32-bit words: a
// four-word header (size, flags and LBD, where the last search for a watch
// stopped, activity) followed by its literals.
// A clause is named by its word offset (CRef).  Deleting a clause only marks it;
// the words are reclaimed by compacting into a fresh arena (see reduce.cpp),
// which leaves a forwarding reference in each moved clause.
#pragma once

#include <cstring>
#include <vector>

#include "cdcl/types.h"

namespace cdcl {

struct Clause {
  uint32_t size;
  uint32_t bits;  // bit 0 learnt, 1 deleted, 2 moved, 3 protected; bits 4.. LBD
  uint32_t search_from;  // propagation resumes its search for a new watch here (>= 2)
  union {
    float activity;
    CRef forward;  // valid once moved
  };

  Lit* lits() { return reinterpret_cast<Lit*>(this + 1); }
  const Lit* lits() const { return reinterpret_cast<const Lit*>(this + 1); }
  Lit& operator[](uint32_t i) { return lits()[i]; }
  Lit operator[](uint32_t i) const { return lits()[i]; }

  bool learnt() const { return bits & 1u; }
  bool deleted() const { return bits & 2u; }
  bool moved() const { return bits & 4u; }
  bool is_protected() const { return bits & 8u; }
  void mark_deleted() { bits |= 2u; }
  void set_protected(bool on) { bits = on ? (bits | 8u) : (bits & ~8u); }
  uint32_t lbd() const { return bits >> 4; }
  void set_lbd(uint32_t lbd) { bits = (bits & 15u) | (lbd << 4); }
};
static_assert(sizeof(Clause) == 16, "clause header is four words");

class ClauseArena {
 public:
  static constexpr uint32_t kHeaderWords = sizeof(Clause) / sizeof(uint32_t);

  CRef allocate(const Lit* lits, uint32_t size, bool learnt) {
    const size_t offset = words_.size();
    words_.resize(offset + kHeaderWords + size);
    Clause& c = at(static_cast<CRef>(offset));
    c.size = size;
    c.bits = learnt ? 1u : 0u;
    c.search_from = 2;
    c.activity = 0.0f;
    std::memcpy(c.lits(), lits, size * sizeof(Lit));
    return static_cast<CRef>(offset);
  }

  Clause& at(CRef ref) { return *reinterpret_cast<Clause*>(&words_[ref]); }
  const Clause& at(CRef ref) const { return *reinterpret_cast<const Clause*>(&words_[ref]); }
  Clause& operator[](CRef ref) { return at(ref); }

  void release(CRef ref) {
    Clause& c = at(ref);
    c.mark_deleted();
    wasted_ += kHeaderWords + c.size;
  }

  // Copies a clause into `target` (once) and answers its new reference.
  CRef move_to(CRef ref, ClauseArena& target) {
    Clause& c = at(ref);
    if (c.moved()) return c.forward;
    const bool learnt = c.learnt();
    const float activity = c.activity;
    const uint32_t bits = c.bits;
    const CRef moved = target.allocate(c.lits(), c.size, learnt);
    Clause& copy = target.at(moved);
    copy.bits = bits;
    copy.activity = activity;
    c.bits |= 4u;
    c.forward = moved;
    return moved;
  }

  size_t size_words() const { return words_.size(); }
  size_t wasted_words() const { return wasted_; }
  void reserve(size_t words) { words_.reserve(words); }
  void swap(ClauseArena& other) {
    words_.swap(other.words_);
    std::swap(wasted_, other.wasted_);
  }

 private:
  std::vector<uint32_t> words_;
  size_t wasted_ = 0;
};

}  // namespace cdcl
