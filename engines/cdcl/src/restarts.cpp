// Restart policy: restart when the average LBD of the last 50 conflicts,
// scaled by K, exceeds the average LBD since the start of the search; block
// (postpone) a restart when the trail is much longer (factor R) than its
// average over the last 5000 conflicts, a hint that a model is near.
#include "cdcl/solver.h"

namespace cdcl {

namespace {
constexpr uint32_t kLbdWindow = 50;
constexpr uint32_t kTrailWindow = 5000;
constexpr uint64_t kBlockingFrom = 10000;
}  // namespace

void Solver::restarts_reset() {
  lbd_queue_.init(kLbdWindow);
  trail_queue_.init(kTrailWindow);
  lbd_sum_ = 0;
  restart_conflicts_ = 0;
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
  return lbd_queue_.full() &&
         lbd_queue_.average() * settings_.restart_k > lbd_sum_ / static_cast<double>(restart_conflicts_);
}

}  // namespace cdcl
