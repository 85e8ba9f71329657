// The decision heuristic: a static order given by the user (when enabled),
// occasional random decisions, then VSIDS (activity heap with exponentially
// growing bump increments).  The sign comes from the user polarity when one is
// set, otherwise from the saved phase.
#include "cdcl/solver.h"

namespace cdcl {

void Solver::bump_var(Var v) {
  if ((activity_[v] += var_increment_) > 1e100) {
    for (double& a : activity_) a *= 1e-100;
    var_increment_ *= 1e-100;
  }
  heap_.increased(v, activity_);
}

void Solver::bump_clause(Clause& c) {
  if ((c.activity += static_cast<float>(clause_increment_)) > 1e20f) {
    for (CRef ref : learnts_) arena_[ref].activity *= 1e-20f;
    clause_increment_ *= 1e-20;
  }
}

double Solver::random_unit() {
  // xorshift64*
  random_state_ ^= random_state_ >> 12;
  random_state_ ^= random_state_ << 25;
  random_state_ ^= random_state_ >> 27;
  const uint64_t r = random_state_ * 2685821657736338717ull;
  return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
}

Lit Solver::pick_branch_literal() {
  if (static_enabled_) {
    for (; static_position_ < static_order_.size(); ++static_position_) {
      const Lit l = static_order_[static_position_];
      if (var_of(l) < num_vars_ && value(l) == kUnassigned && decision_[var_of(l)] && !eliminated_[var_of(l)]) return l;
    }
  }

  Var next = static_cast<Var>(-1);
  if (settings_.random_var_freq > 0 && !heap_.empty() && random_unit() < settings_.random_var_freq) {
    const Var v = heap_.at(static_cast<size_t>(random_unit() * heap_.size()) % heap_.size());
    if (value(make_lit(v, false)) == kUnassigned && decision_[v] && !eliminated_[v]) next = v;
  }
  while (next == static_cast<Var>(-1)) {
    if (heap_.empty()) return kNoLit;
    const Var v = heap_.pop(activity_);
    if (value(make_lit(v, false)) == kUnassigned && decision_[v] && !eliminated_[v]) next = v;
  }
  const int8_t user = user_polarity_[next];
  bool negative = saved_phase_[next] != 0;
  if (user >= 0) {
    negative = user == 0;
  } else if (stable_ && target_phase_[next] != 2) {
    negative = target_phase_[next] != 0;
  }
  return make_lit(next, negative);
}

}  // namespace cdcl
