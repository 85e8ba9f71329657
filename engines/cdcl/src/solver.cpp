// The solver facade: problem intake, the search loop, solving under
// assumptions, assumption propagation and the result queries.
#include "cdcl/solver.h"

#include <algorithm>

namespace cdcl {

namespace {
// Counted in conflicts. At each check a middle-tier clause whose used mark has not been set again
// since the last one drops to the local tier.
constexpr uint64_t kMiddleCheckInterval = 10000;
}  // namespace

// Gives the two restart queues their window sizes and schedules the first mode switch. solve()
// calls restarts_reset() again, but a switch already scheduled stays, so the modes carry on across
// calls.
Solver::Solver() { restarts_reset(); }

Solver::~Solver() = default;

// Grows every per-variable table.  The count changes only once all of them
// have room, so an allocation failure leaves the solver as it was.
void Solver::grow_to(Var count) {
  if (count <= num_vars_) return;
  const Var old = num_vars_;
  values_.resize(2 * static_cast<size_t>(count), kUnassigned);
  watches_.resize(2 * static_cast<size_t>(count));
  binary_watches_.resize(2 * static_cast<size_t>(count));
  var_data_.resize(count, VarData{kNoClause, 0});
  activity_.resize(count, 0.0);
  // The start values carry meaning: saved phase 1 is negative, target phase 2 is neither of the 0
  // and 1 that update_target_phases() writes, user polarity -1 is no preference, and decision 1
  // lets the search branch on the variable.
  saved_phase_.resize(count, 1);
  eliminated_.resize(count, 0);
  record_of_.resize(count, 0);
  target_phase_.resize(count, 2);
  user_polarity_.resize(count, -1);
  decision_.resize(count, 1);
  seen_.resize(count, 0);
  level_stamp_.resize(static_cast<size_t>(count) + 1, 0);
  heap_.grow(count);
  trail_.reserve(count);
  for (Var v = old; v < count; ++v) heap_.insert(v, activity_);
  num_vars_ = count;
}

int Solver::new_var() {
  grow_to(num_vars_ + 1);
  // The new count is also the 1-based number of the new variable: growing from 4 to 5 answers 5,
  // whose internal index is 4.
  return static_cast<int>(num_vars_);
}

void Solver::ensure_vars(int count) {
  if (count > 0) grow_to(static_cast<Var>(count));
}

bool Solver::add_clause(const std::vector<int>& clause) {
  int greatest = 0;
  for (int d : clause) greatest = std::max(greatest, d < 0 ? -d : d);
  // Runs before the test of ok_, so the variable count rises even when the clause is refused.
  ensure_vars(greatest);
  if (!ok_) return false;
  // The clause may name eliminated variables; they must be back in the formula before a clause on
  // them is stored.
  for (int d : clause) restore(var_of(from_dimacs(d)));
  return add_clause_internal(clause);
}

bool Solver::add_clause_internal(const std::vector<int>& clause) {
  if (!ok_) return false;
  // The simplification below drops false literals for good, which is right only for values fixed
  // at level 0.
  if (decision_level() > 0) backtrack(0);

  // This buffer is shared with search(), which keeps its learnt clause there, so its contents do
  // not outlive the call.
  std::vector<Lit>& lits = learnt_scratch_;
  lits.clear();
  for (int d : clause) lits.push_back(from_dimacs(d));
  // Sorting brings equal and opposite literals together, so comparing with the last kept literal
  // finds both. {1, 1, 1} shrinks to {1} with changed set; {3, -3} returns early and stores
  // nothing.
  std::sort(lits.begin(), lits.end());
  size_t kept = 0;
  Lit previous = kNoLit;
  bool changed = false;
  for (Lit l : lits) {
    if (value(l) == kTrue || l == negate(previous)) return true;  // satisfied or tautology
    if (l == previous || value(l) == kFalse) {
      changed = true;
      continue;
    }
    lits[kept++] = previous = l;
  }
  lits.resize(kept);
  if (proof_ && changed) proof_->add(lits.data(), static_cast<uint32_t>(lits.size()));

  if (lits.empty()) {
    ok_ = false;
    return false;
  }
  if (lits.size() == 1) {
    // A unit is not stored as a clause: it becomes a level-0 assignment without a reason.
    // Propagating at once lets later clauses be simplified against its consequences.
    assign(lits[0], kNoClause);
    if (propagate() != kNoClause) {
      ok_ = false;
      if (proof_) proof_->add(nullptr, 0);
      return false;
    }
    return true;
  }
  // The literals left are distinct and unassigned, so any two of them can be watched and attach()
  // may take the first two.
  const CRef ref = arena_.allocate(lits.data(), static_cast<uint32_t>(lits.size()), false);
  originals_.push_back(ref);
  attach(ref);
  return true;
}

void Solver::backtrack(uint32_t level, bool save_phases) {
  if (decision_level() <= level) return;
  // The trail length at which level + 1 began. With limits {3, 7} and ten literals on the trail,
  // backtrack(1) removes the last three and keeps one limit.
  const size_t stop = trail_limits_[level];
  for (size_t i = trail_.size(); i-- > stop;) {
    const Lit l = trail_[i];
    const Var v = var_of(l);
    values_[l] = kUnassigned;
    values_[negate(l)] = kUnassigned;
    var_data_[v].reason = kNoClause;
    if (save_phases) saved_phase_[v] = is_negative(l) ? 1 : 0;
    // The variable is open again, so it must be available to branching.
    heap_.insert(v, activity_);
  }
  trail_.resize(stop);
  trail_limits_.resize(level);
  propagate_head_ = stop;
  // Literals early in the static order may have lost their values, so the scan starts over.
  static_position_ = 0;
}

bool Solver::budget_spent() const {
  // A negative budget means no limit. The limits are absolute counter values that solve() computes
  // at its start.
  return (conflict_budget_ >= 0 && conflicts_ >= conflict_limit_) ||
         (propagation_budget_ >= 0 && propagations_ >= propagation_limit_);
}

// One restart phase.  Stops with Restart when the policy asks for one, with
// Stop when interrupted or (Immediate limits) when the budget is spent.
Solver::Outcome Solver::search(Limit limit) {
  std::vector<Lit>& learnt = learnt_scratch_;
  for (;;) {
    const CRef conflict = propagate();
    if (conflict != kNoClause) {
      ++conflicts_;
      conflicts_published_.store(static_cast<long long>(conflicts_), std::memory_order_relaxed);
      // A conflict without decisions refutes the formula whatever the assumptions are. core_ stays
      // empty, which tells solve() to clear ok_.
      if (decision_level() == 0) {
        if (proof_) proof_->add(nullptr, 0);
        return Outcome::Unsat;
      }
      uint32_t backtrack_level = 0;
      uint32_t lbd = 0;
      // This and restarts_on_conflict() read the trail as it stood at the conflict, so both must
      // run before backtrack().
      if (stable_) update_target_phases();
      analyze(conflict, learnt, backtrack_level, lbd);
      restarts_on_conflict(lbd);
      backtrack(backtrack_level);
      if (proof_) proof_->add(learnt.data(), static_cast<uint32_t>(learnt.size()));
      if (learnt.size() == 1) {
        assign(learnt[0], kNoClause);
      } else {
        const CRef ref = arena_.allocate(learnt.data(), static_cast<uint32_t>(learnt.size()), true);
        // The reference points into the arena, so nothing may allocate a clause while it is in
        // use.
        Clause& c = arena_[ref];
        c.set_lbd(lbd);
        c.set_tier(tier_for(lbd));
        learnts_.push_back(ref);
        attach(ref);
        bump_clause(c);
        assign(learnt[0], ref);
      }
      decay_vars();
      decay_clauses();
      if (interrupted() || (limit == Limit::Immediate && budget_spent())) return Outcome::Stop;
      continue;
    }

    // Propagation can use up its budget without meeting a conflict, so the test is repeated on
    // this path.
    if (limit == Limit::Immediate && budget_spent()) return Outcome::Stop;
    if (restart_due()) {
      restarted();
      backtrack(0);
      ++restarts_;
      return Outcome::Restart;
    }
    // Runs only when level 0 has gained literals since the last sweep, since otherwise no further
    // clause can have become satisfied there.
    if (decision_level() == 0 && trail_.size() > simplified_trail_) remove_satisfied();
    if (conflicts_ >= next_reduce_) {
      // The gap grows at each reduction. With a first interval of 100 and an increment of 50,
      // reductions fall due at 100, 250 and 450 conflicts.
      reduce_interval_ += static_cast<uint64_t>(std::max<int64_t>(0, settings_.inc_reduce_db));
      next_reduce_ = conflicts_ + reduce_interval_;
      reduce_learnts();
    }
    if (conflicts_ >= next_middle_check_) {
      next_middle_check_ = conflicts_ + kMiddleCheckInterval;
      demote_unused_middle();
    }

    Lit next = kNoLit;
    // Assumption i is decided at level i + 1, so the level is also the index of the next one.
    // After a restart or a long backjump this loop puts the missing ones back.
    while (decision_level() < assumptions_.size()) {
      const Lit a = assumptions_[decision_level()];
      if (value(a) == kTrue) {
        new_decision_level();  // already satisfied: an empty level keeps the indexing
      } else if (value(a) == kFalse) {
        // The formula with the earlier assumptions already makes this one false. The core is
        // collected here, while the trail still holds the reasons.
        analyze_final(a);
        return Outcome::Unsat;
      } else {
        next = a;
        break;
      }
    }
    if (next == kNoLit) {
      next = pick_branch_literal();
      if (next == kNoLit) return Outcome::Sat;
    }
    new_decision_level();
    assign(next, kNoClause);
  }
}

Answer Solver::solve(const std::vector<int>& assumptions, Limit limit) {
  // Cleared before any early return, so that no model or core of a previous call survives.
  model_.clear();
  core_.clear();
  last_answer_ = Answer::Unknown;
  int greatest = 0;
  for (int d : assumptions) greatest = std::max(greatest, d < 0 ? -d : d);
  ensure_vars(greatest);
  if (!ok_) {
    if (proof_) proof_->flush();
    return last_answer_ = Answer::Unsat;
  }
  if (interrupted()) return last_answer_;

  settings_ = tunables_.load();
  var_decay_ = settings_.var_decay;
  random_state_ = static_cast<uint64_t>(settings_.random_seed) * 0x9E3779B97F4A7C15ull + 1;
  // Zero means no reduction has been scheduled yet; later calls continue the schedule they find.
  if (next_reduce_ == 0) {
    reduce_interval_ = static_cast<uint64_t>(std::max<int64_t>(1, settings_.first_reduce_db));
    next_reduce_ = conflicts_ + reduce_interval_;
  }
  if (limit != Limit::None) {
    // Budgets count per call: a budget of 100 on a solver with 100 conflicts behind it stops at
    // 200.
    conflict_limit_ = conflicts_ + static_cast<uint64_t>(std::max(0LL, conflict_budget_));
    propagation_limit_ = propagations_ + static_cast<uint64_t>(std::max(0LL, propagation_budget_));
  }
  for (int d : assumptions) restore(var_of(from_dimacs(d)));
  assumptions_.clear();
  for (int d : assumptions) assumptions_.push_back(from_dimacs(d));
  if (!elimination_done_) {
    elimination_done_ = true;
    eliminate();
  }
  restarts_reset();

  // Restoring or eliminating variables may itself have refuted the formula.
  Answer answer = ok_ ? Answer::Unknown : Answer::Unsat;
  for (; ok_;) {
    if (interrupted() || (limit != Limit::None && budget_spent())) break;
    const Outcome outcome = search(limit);
    if (outcome == Outcome::Sat) {
      model_.resize(num_vars_);
      // Copied before the final backtrack(0) wipes the values; extend_model() then works on the
      // copy.
      for (Var v = 0; v < num_vars_; ++v) model_[v] = values_[make_lit(v, false)];
      extend_model();
      answer = Answer::Sat;
      break;
    }
    if (outcome == Outcome::Unsat) {
      // An empty core means no assumption was needed, so the formula stays unsatisfiable for later
      // calls. Otherwise only this query failed.
      if (core_.empty()) ok_ = false;
      answer = Answer::Unsat;
      break;
    }
    if (outcome == Outcome::Stop) break;
  }
  backtrack(0);
  if (proof_) proof_->flush();
  return last_answer_ = answer;
}

// Propagates the assumptions at a fresh decision level: all of them are put on
// the trail first (in the given order), then their consequences.  Fills the
// literals assigned at that level in trail order and answers false on a
// conflict (also when the formula is already unsatisfiable).  Returns to
// level 0; phases are kept only when asked for.
bool Solver::propagate_assumptions(const std::vector<int>& assumptions, std::vector<int>& propagated,
                                   bool save_phases) {
  propagated.clear();
  int greatest = 0;
  for (int d : assumptions) greatest = std::max(greatest, d < 0 ? -d : d);
  ensure_vars(greatest);
  restore_all();  // the consequences over the whole formula
  if (!ok_) return false;
  if (decision_level() > 0) backtrack(0);
  if (propagate() != kNoClause) {
    ok_ = false;
    if (proof_) proof_->add(nullptr, 0);
    return false;
  }
  // Opened even for an empty list, since trail_limits_[0] is read below.
  new_decision_level();
  bool result = true;
  for (int d : assumptions) {
    const Lit l = from_dimacs(d);
    if (value(l) == kFalse) {
      result = false;
      break;
    }
    // Literals already true, by repetition or from level 0, are not assigned again, so those fixed
    // at level 0 are missing from the output.
    if (value(l) == kUnassigned) assign(l, kNoClause);
  }
  if (result && propagate() != kNoClause) result = false;
  for (size_t i = trail_limits_[0]; i < trail_.size(); ++i) propagated.push_back(to_dimacs(trail_[i]));
  backtrack(0, save_phases);
  return result;
}

Answer Solver::model_value(int v) const {
  // Sat stands for true and Unsat for false. Unknown covers a last call without a model, a number
  // out of range and a variable left unassigned.
  if (last_answer_ != Answer::Sat || v < 1 || static_cast<size_t>(v) > model_.size()) return Answer::Unknown;
  const int8_t x = model_[static_cast<size_t>(v) - 1];
  return x == kTrue ? Answer::Sat : x == kFalse ? Answer::Unsat : Answer::Unknown;
}

bool Solver::model_is_full() const {
  if (last_answer_ != Answer::Sat) return false;
  return std::none_of(model_.begin(), model_.end(), [](int8_t x) { return x == kUnassigned; });
}

void Solver::learnt_clauses(std::vector<std::vector<int>>& out) const {
  // Appends to the list and keeps what the caller had in it, whereas activities() replaces its
  // output.
  for (CRef ref : learnts_) {
    const Clause& c = arena_.at(ref);
    std::vector<int> clause;
    clause.reserve(c.size);
    for (uint32_t k = 0; k < c.size; ++k) clause.push_back(to_dimacs(c[k]));
    out.push_back(std::move(clause));
  }
}

void Solver::activities(std::vector<double>& out) const {
  out.assign(activity_.begin(), activity_.end());
}

void Solver::set_user_polarity(int v, int polarity) {
  // v must be between 1 and the variable count; it is not tested here.
  restore(static_cast<Var>(v - 1));
  user_polarity_[static_cast<size_t>(v) - 1] = static_cast<int8_t>(polarity < 0 ? -1 : polarity ? 1 : 0);
}

void Solver::set_decision_var(int v, bool decision) {
  const Var x = static_cast<Var>(v - 1);
  restore(x);
  decision_[x] = decision ? 1 : 0;
  // The variable may have left the heap while it was barred from branching.
  if (decision) heap_.insert(x, activity_);
}

void Solver::set_static_order(const std::vector<int>& literals) {
  static_order_.clear();
  for (int d : literals) static_order_.push_back(from_dimacs(d));
  for (Lit l : static_order_) restore(var_of(l));
  static_position_ = 0;
}

bool Solver::trace_proof(const std::string& path) {
  auto writer = std::make_unique<ProofWriter>();
  // A failed open returns before anything changes, so a proof already being written goes on.
  if (!writer->open(path)) return false;
  restore_all();
  proof_.reset(writer.release());
  return true;
}

}  // namespace cdcl
