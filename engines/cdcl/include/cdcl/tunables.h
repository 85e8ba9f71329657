// Tunable parameters of the engine.  They are stored atomically so that they
// can be read and written from another thread while a search runs; a search
// takes a snapshot (SearchSettings) when it starts.
#pragma once

#include <atomic>
#include <cstdint>

namespace cdcl {

struct SearchSettings {
  double var_decay = 0.95;        // VSIDS activity decay
  double clause_decay = 0.999;    // learnt-clause activity decay
  double random_var_freq = 0.0;   // probability of a random decision
  double restart_k = 0.8;         // restart when recent LBD * K > global average
  double restart_r = 1.4;         // block restarts when trail > R * recent trail average
  int64_t first_reduce_db = 2000; // conflicts before the first reduction of the local tier
  int64_t inc_reduce_db = 0;      // growth of that interval after each reduction
  int64_t random_seed = 91648253;
};

class Tunables {
 public:
  Tunables() { store(SearchSettings{}); }
  Tunables(const Tunables& other) { store(other.load()); }
  Tunables& operator=(const Tunables& other) {
    store(other.load());
    return *this;
  }

  SearchSettings load() const {
    SearchSettings s;
    s.var_decay = var_decay.load(std::memory_order_relaxed);
    s.clause_decay = clause_decay.load(std::memory_order_relaxed);
    s.random_var_freq = random_var_freq.load(std::memory_order_relaxed);
    s.restart_k = restart_k.load(std::memory_order_relaxed);
    s.restart_r = restart_r.load(std::memory_order_relaxed);
    s.first_reduce_db = first_reduce_db.load(std::memory_order_relaxed);
    s.inc_reduce_db = inc_reduce_db.load(std::memory_order_relaxed);
    s.random_seed = random_seed.load(std::memory_order_relaxed);
    return s;
  }
  void store(const SearchSettings& s) {
    var_decay.store(s.var_decay);
    clause_decay.store(s.clause_decay);
    random_var_freq.store(s.random_var_freq);
    restart_k.store(s.restart_k);
    restart_r.store(s.restart_r);
    first_reduce_db.store(s.first_reduce_db);
    inc_reduce_db.store(s.inc_reduce_db);
    random_seed.store(s.random_seed);
  }

  std::atomic<double> var_decay;
  std::atomic<double> clause_decay;
  std::atomic<double> random_var_freq;
  std::atomic<double> restart_k;
  std::atomic<double> restart_r;
  std::atomic<int64_t> first_reduce_db;
  std::atomic<int64_t> inc_reduce_db;
  std::atomic<int64_t> random_seed;
};

}  // namespace cdcl
