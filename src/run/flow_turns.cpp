/*
 * Keeps one passed flag per place and the index of the first open place, which Pass advances and
 * WaitTurn waits on.
 */
#include "run/flow_turns.h"

namespace quorvel::run {

size_t FlowTurns::Join() {
  std::lock_guard<std::mutex> lock(mu_);
  passed_.push_back(false);
  return passed_.size() - 1;
}

void FlowTurns::WaitTurn(size_t place) {
  std::unique_lock<std::mutex> lock(mu_);
  passed_cv_.wait(lock, [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return first_open_ >= place; });
}

void FlowTurns::Pass(size_t place) {
  std::lock_guard<std::mutex> lock(mu_);
  if (place >= passed_.size() || passed_[place]) return;
  passed_[place] = true;
  const size_t before = first_open_;
  while (first_open_ < passed_.size() && passed_[first_open_]) ++first_open_;
  // If place 1 passes before place 0, the index stays at 0 and nobody is woken.
  if (first_open_ != before) passed_cv_.notify_all();
}

}  // namespace quorvel::run
