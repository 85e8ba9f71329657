// Restart policy and search modes.
//
// Focused mode: restart when the average LBD of the last 50 conflicts, scaled
// by K, exceeds the average LBD since the start of the search; block
// (postpone) a restart when the trail is much longer (factor R) than its
// average over the last 5000 conflicts, a hint that a model is near.
// Stable mode: restart after a number of conflicts that follows the Luby
// sequence, and branch on the target phases.  The modes alternate, each
// phase longer than the one before.
#include "cdcl/solver.h"

namespace cdcl {

namespace {
constexpr uint32_t kLbdWindow = 50;
constexpr uint32_t kTrailWindow = 5000;
constexpr uint64_t kBlockingFrom = 10000;
constexpr uint64_t kModeBase = 1000;       // conflicts of the first mode phase
constexpr uint64_t kStableRestartUnit = 1024;

// 1, 1, 2, 1, 1, 2, 4, 1, 1, 2, 1, 1, 2, 4, 8, ... (i from 0)
uint64_t luby(uint64_t i) {
  uint64_t size = 1;
  unsigned exponent = 0;
  while (size < i + 1) {
    ++exponent;
    size = 2 * size + 1;
  }
  while (size - 1 != i) {
    size = (size - 1) >> 1;
    --exponent;
    i %= size;
  }
  return uint64_t{1} << exponent;
}
}  // namespace

void Solver::restarts_reset() {
  lbd_queue_.init(kLbdWindow);
  trail_queue_.init(kTrailWindow);
  lbd_sum_ = 0;
  restart_conflicts_ = 0;
  if (next_mode_switch_ == 0) next_mode_switch_ = conflicts_ + kModeBase;
}

void Solver::restarts_on_conflict(uint32_t lbd) {
  ++restart_conflicts_;
  trail_queue_.push(static_cast<uint32_t>(trail_.size()));
  if (restart_conflicts_ > kBlockingFrom && lbd_queue_.full() &&
      static_cast<double>(trail_.size()) > settings_.restart_r * trail_queue_.average())
    lbd_queue_.clear();
  lbd_queue_.push(lbd);
  lbd_sum_ += lbd;
}

bool Solver::restart_due() const {
  if (conflicts_ >= next_mode_switch_) return true;
  if (stable_) return conflicts_ >= next_stable_restart_;
  return lbd_queue_.full() &&
         lbd_queue_.average() * settings_.restart_k > lbd_sum_ / static_cast<double>(restart_conflicts_);
}

void Solver::restarted() {
  if (conflicts_ >= next_mode_switch_) switch_mode();
  lbd_queue_.clear();
  if (stable_) {
    next_stable_restart_ = conflicts_ + kStableRestartUnit * luby(++luby_index_);
    target_size_ = 0;
  }
}

void Solver::switch_mode() {
  stable_ = !stable_;
  ++mode_switches_;
  const uint64_t round = 1 + mode_switches_ / 2;
  next_mode_switch_ = conflicts_ + kModeBase * round * round;
  if (stable_) luby_index_ = 0;
}

// At a conflict in stable mode: the trail below the conflict level is a
// conflict-free assignment; the longest one since the last restart gives the
// target phases.
void Solver::update_target_phases() {
  const size_t consistent = trail_limits_.back();
  if (consistent <= target_size_) return;
  target_size_ = consistent;
  for (size_t i = 0; i < consistent; ++i) target_phase_[var_of(trail_[i])] = is_negative(trail_[i]) ? 1 : 0;
}

}  // namespace cdcl
