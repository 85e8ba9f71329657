// Clause memory.  Every clause lives in one flat array of 32-bit words: a
// four-word header (size, flags and LBD, where the last search for a watch
// stopped, activity) followed by its literals.
// A clause is named by its word offset (CRef).  Deleting a clause only marks it;
// the words are reclaimed by compacting the arena in place.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdcl/types.h"

namespace cdcl {

// Learnt clauses sit in one of three tiers: the core (kept for good), the
// middle tier (kept while conflict analysis keeps using them) and the local
// tier (reduced by activity).
enum Tier : uint32_t { kCoreTier = 0, kMiddleTier = 1, kLocalTier = 2 };

struct Clause {
  uint32_t size;
  uint32_t bits;  // bit 0 learnt, 1 deleted, 2 used, 4-5 tier, bits 6.. LBD
  uint32_t search_from;  // propagation resumes its search for a new watch here (>= 2)
  float activity;

  Lit* lits() { return reinterpret_cast<Lit*>(this + 1); }
  const Lit* lits() const { return reinterpret_cast<const Lit*>(this + 1); }
  Lit& operator[](uint32_t i) { return lits()[i]; }
  Lit operator[](uint32_t i) const { return lits()[i]; }

  bool learnt() const { return bits & 1u; }
  bool deleted() const { return bits & 2u; }
  void mark_deleted() { bits |= 2u; }
  // Set when conflict analysis resolves with the clause; cleared by reductions.
  bool used() const { return bits & 4u; }
  void set_used(bool on) { bits = on ? (bits | 4u) : (bits & ~4u); }
  Tier tier() const { return static_cast<Tier>((bits >> 4) & 3u); }
  void set_tier(Tier t) { bits = (bits & ~48u) | (static_cast<uint32_t>(t) << 4); }
  uint32_t lbd() const { return bits >> 6; }
  void set_lbd(uint32_t lbd) { bits = (bits & 63u) | (std::min(lbd, kMaxLbd) << 6); }
  static constexpr uint32_t kMaxLbd = (1u << 26) - 1;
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

  // In-place compaction, in three steps so that no memory is allocated:
  // plan() gives every live clause its new offset (kept in search_from),
  // the owner then rewrites its references with new_ref(), and slide()
  // moves the clauses down, in address order.
  void plan() {
    CRef next = 0;
    for (size_t at_word = 0; at_word < words_.size();) {
      Clause& c = at(static_cast<CRef>(at_word));
      const size_t words = kHeaderWords + c.size;
      if (!c.deleted()) {
        c.search_from = next;
        next += static_cast<CRef>(words);
      }
      at_word += words;
    }
  }
  CRef new_ref(CRef ref) const { return at(ref).search_from; }
  void slide() {
    size_t to = 0;
    for (size_t from = 0; from < words_.size();) {
      Clause& c = at(static_cast<CRef>(from));
      const size_t words = kHeaderWords + c.size;
      if (!c.deleted()) {
        c.search_from = 2;
        if (to != from) std::memmove(&words_[to], &words_[from], words * sizeof(uint32_t));
        to += words;
      }
      from += words;
    }
    words_.resize(to);
    wasted_ = 0;
  }

  // Base of the words, for loops that reach many clauses (valid until the
  // next allocation or compaction).
  uint32_t* base() { return words_.data(); }
  size_t size_words() const { return words_.size(); }
  size_t wasted_words() const { return wasted_; }
  void reserve(size_t words) { words_.reserve(words); }

 private:
  std::vector<uint32_t> words_;
  size_t wasted_ = 0;
};

}  // namespace cdcl
