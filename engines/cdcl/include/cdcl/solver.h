// The CDCL solver facade.
//
// Search: two watched literals with blocker literals (binary clauses in their
// own watch lists), VSIDS with phase saving, first-UIP learning with recursive
// and binary-implication minimisation, a focused mode (LBD-driven restarts
// with blocking) alternating with a stable mode (Luby restarts, target
// phases), and learnt clauses in three tiers (core kept, middle kept while
// used, local reduced by activity).  Incremental: clauses may be added
// between searches and a search may run under assumptions; an UNSAT answer
// under assumptions gives the subset of them responsible (core()).
//
// The public interface speaks DIMACS integers; callers are expected to have
// checked them (no 0, no INT_MIN).  Thread safety: while solve() runs on one
// thread, another thread may only call interrupt(), clear_interrupt(),
// num_conflicts() and touch tunables().
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cdcl/bounded_queue.h"
#include "cdcl/clause_arena.h"
#include "cdcl/proof.h"
#include "cdcl/tunables.h"
#include "cdcl/types.h"
#include "cdcl/var_heap.h"

namespace cdcl {

enum class Limit { None, AtRestart, Immediate };

// Members with their own copy rules, so that Solver can use the member-wise copy.
struct InterruptFlag : std::atomic<bool> {
  InterruptFlag() : std::atomic<bool>(false) {}
  InterruptFlag(const InterruptFlag&) : std::atomic<bool>(false) {}  // a copy starts clear
};
struct PublishedCounter : std::atomic<long long> {
  PublishedCounter() : std::atomic<long long>(0) {}
  PublishedCounter(const PublishedCounter& o) : std::atomic<long long>(o.load()) {}
};
struct ProofHandle : std::unique_ptr<ProofWriter> {
  ProofHandle() = default;
  ProofHandle(const ProofHandle&) : std::unique_ptr<ProofWriter>() {}  // not shared with a copy
};

class Solver {
 public:
  Solver();
  ~Solver();
  // A copy takes clauses, parameters, polarities and the static order; it does
  // not take the interrupt flag, the proof output or a running budget.
  Solver(const Solver& other) = default;
  Solver& operator=(const Solver&) = delete;

  // ---- problem ----
  int new_var();
  void ensure_vars(int count);
  int num_vars() const { return static_cast<int>(num_vars_); }
  bool add_clause(const std::vector<int>& clause);
  bool okay() const { return ok_; }

  // ---- search ----
  Answer solve(const std::vector<int>& assumptions, Limit limit = Limit::None);
  // Unit propagation of the assumptions at a fresh level; see the .cpp.
  bool propagate_assumptions(const std::vector<int>& assumptions, std::vector<int>& propagated,
                             bool save_phases);
  void set_conflict_budget(long long budget) { conflict_budget_ = budget; }
  void set_propagation_budget(long long budget) { propagation_budget_ = budget; }
  void interrupt() { interrupted_.store(true, std::memory_order_relaxed); }
  void clear_interrupt() { interrupted_.store(false, std::memory_order_relaxed); }
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }

  // ---- results ----
  Answer last_answer() const { return last_answer_; }
  // Value of DIMACS variable v in the last model: Sat/Unsat/Unknown (unassigned).
  Answer model_value(int v) const;
  bool model_is_full() const;
  const std::vector<int>& core() const { return core_; }
  long long num_conflicts() const { return conflicts_published_.load(std::memory_order_relaxed); }
  void learnt_clauses(std::vector<std::vector<int>>& out) const;
  uint64_t num_propagations() const { return propagations_; }
  uint64_t num_restarts() const { return restarts_; }
  size_t num_learnts() const { return learnts_.size(); }
  size_t num_eliminated() const;
  void activities(std::vector<double>& out) const;

  // ---- decisions ----
  // User polarity: -1 none, 0 false first, 1 true first.
  void set_user_polarity(int v, int polarity);
  int user_polarity(int v) const { return user_polarity_[v - 1]; }
  void set_decision_var(int v, bool decision);
  void set_static_order(const std::vector<int>& literals);
  void enable_static_order(bool on) { static_enabled_ = on; }

  // ---- proof ----
  // Tracing a proof restores every eliminated variable (the proof then
  // starts from the whole formula).
  bool trace_proof(const std::string& path);

  Tunables& tunables() { return tunables_; }
  const Tunables& tunables() const { return tunables_; }

 private:
  struct Watch {
    CRef cref;
    Lit blocker;
  };
  struct BinaryWatch {
    Lit other;
    CRef cref;
  };
  enum class Outcome { Sat, Unsat, Restart, Stop };

  // assignment (solver.cpp)
  int8_t value(Lit l) const { return values_[l]; }
  uint32_t decision_level() const { return static_cast<uint32_t>(trail_limits_.size()); }
  void assign(Lit l, CRef reason) {
    const Var v = var_of(l);
    values_[l] = kTrue;
    values_[negate(l)] = kFalse;
    var_data_[v].level = decision_level();
    var_data_[v].reason = reason;
    trail_.push_back(l);
  }
  void new_decision_level() { trail_limits_.push_back(static_cast<uint32_t>(trail_.size())); }
  void backtrack(uint32_t level, bool save_phases = true);
  void grow_to(Var count);
  Outcome search(Limit limit);
  bool budget_spent() const;

  // watches and propagation (propagate.cpp)
  void attach(CRef ref);
  CRef propagate();
  void rebuild_watches();

  // conflict analysis (analyze.cpp)
  void analyze(CRef conflict, std::vector<Lit>& learnt, uint32_t& backtrack_level, uint32_t& lbd);
  bool literal_redundant(Lit p, uint32_t abstract_levels);
  void minimise_with_binaries(std::vector<Lit>& learnt);
  uint32_t compute_lbd(const Lit* lits, uint32_t size);
  void analyze_final(Lit failed);
  uint32_t abstract_level(Var v) const { return 1u << (var_data_[v].level & 31u); }

  // decision heuristic (heuristic.cpp)
  Lit pick_branch_literal();
  void bump_var(Var v);
  void decay_vars() { var_increment_ /= var_decay_; }
  void bump_clause(Clause& c);
  void decay_clauses() { clause_increment_ /= settings_.clause_decay; }
  double random_unit();

  // restarts (restarts.cpp)
  void restarts_reset();
  void restarts_on_conflict(uint32_t lbd);
  bool restart_due() const;
  void restarted();
  void switch_mode();
  void update_target_phases();

  // clause database (reduce.cpp)
  void reduce_learnts();
  void demote_unused_middle();
  static Tier tier_for(uint32_t lbd) {
    return lbd <= kCoreLbd ? kCoreTier : lbd <= kMiddleLbd ? kMiddleTier : kLocalTier;
  }
  static constexpr uint32_t kCoreLbd = 2;
  static constexpr uint32_t kMiddleLbd = 6;
  void remove_satisfied();
  void collect_garbage();
  bool locked(CRef ref) const;
  void delete_clause(CRef ref);

  // variable elimination (eliminate.cpp)
  struct EliminationRecord {
    Var var;
    size_t start, end;  // its clauses on elimination_stack_
    bool active;
  };
  void eliminate();
  bool resolve(CRef a, CRef b, Var v, std::vector<Lit>& out, uint64_t& effort);
  void extend_model();
  void restore(Var v);
  void restore_all();
  bool add_clause_internal(const std::vector<int>& clause);

  // ---- state ----
  bool ok_ = true;
  Var num_vars_ = 0;
  ClauseArena arena_;
  std::vector<CRef> originals_;
  std::vector<CRef> learnts_;
  std::vector<std::vector<Watch>> watches_;             // by the literal that becomes false
  std::vector<std::vector<BinaryWatch>> binary_watches_;  // idem

  std::vector<int8_t> values_;  // per literal
  struct VarData {
    CRef reason;
    uint32_t level;
  };
  std::vector<VarData> var_data_;  // reason and level side by side: read together
  std::vector<Lit> trail_;
  std::vector<uint32_t> trail_limits_;
  size_t propagate_head_ = 0;

  // heuristic
  std::vector<double> activity_;
  VarHeap heap_;
  double var_increment_ = 1.0;
  double var_decay_ = 0.95;
  double clause_increment_ = 1.0;
  std::vector<uint8_t> saved_phase_;     // 1 = negative
  std::vector<int8_t> user_polarity_;    // -1 none
  std::vector<uint8_t> decision_;
  std::vector<Lit> static_order_;
  bool static_enabled_ = false;
  size_t static_position_ = 0;
  uint64_t random_state_ = 1;

  // analysis scratch
  std::vector<uint8_t> seen_;
  std::vector<Lit> analyze_stack_;
  std::vector<Lit> analyze_clear_;
  std::vector<Lit> learnt_scratch_;
  std::vector<uint64_t> level_stamp_;
  uint64_t stamp_ = 0;

  // restarts
  BoundedQueue lbd_queue_;
  BoundedQueue trail_queue_;
  double lbd_sum_ = 0;
  uint64_t restart_conflicts_ = 0;
  // Search modes: a focused mode (restarts driven by LBD) alternates with a
  // stable mode (rare restarts on a Luby schedule, decisions follow the
  // target phases: those of the longest conflict-free trail seen).
  bool stable_ = false;
  uint64_t mode_switches_ = 0;
  uint64_t next_mode_switch_ = 0;
  uint64_t luby_index_ = 0;
  uint64_t next_stable_restart_ = 0;
  std::vector<uint8_t> target_phase_;  // 1 = negative, 2 = none yet
  size_t target_size_ = 0;

  // reduction
  uint64_t next_reduce_ = 0;
  uint64_t reduce_interval_ = 0;
  uint64_t next_middle_check_ = 0;
  size_t simplified_trail_ = 0;  // level-0 trail size at the last simplification

  // counters and limits
  uint64_t conflicts_ = 0;
  uint64_t restarts_ = 0;
  uint64_t propagations_ = 0;
  PublishedCounter conflicts_published_;
  long long conflict_budget_ = -1;
  long long propagation_budget_ = -1;
  uint64_t conflict_limit_ = 0;
  uint64_t propagation_limit_ = 0;
  InterruptFlag interrupted_;

  // the current search
  Tunables tunables_;
  SearchSettings settings_;
  std::vector<Lit> assumptions_;
  Answer last_answer_ = Answer::Unknown;
  std::vector<int8_t> model_;  // per variable, kTrue/kFalse/kUnassigned
  std::vector<int> core_;

  ProofHandle proof_;

  // eliminated variables: each clause on the stack is its pivot literal, the
  // other literals, then the clause size
  bool elimination_done_ = false;
  std::vector<uint8_t> eliminated_;
  std::vector<uint32_t> record_of_;
  std::vector<EliminationRecord> elimination_records_;
  std::vector<Lit> elimination_stack_;
  std::vector<uint64_t> lit_stamp_;
};

}  // namespace cdcl
