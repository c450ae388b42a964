// Turns of a run's flows at the point where a flow's results join the
// run's shared state in an order that shows in the output: a group's first
// data source fixes its match key fields. Flows run side by side and finish
// their profiles in whatever order their sizes and the machine give; taking
// turns in the order the flows were started (the order the sources were
// given) makes that point see the sources in the same order on every run.
//
// A flow takes its place with Join on the thread that starts it, before its
// worker runs, waits with WaitTurn until every flow that joined before it
// has passed, and passes with Pass (once; FlowTurn passes for a flow that
// ends without reaching that point). A flow that never passes holds up
// every later one, so Pass must be reached on every path: use FlowTurn.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include <absl/base/thread_annotations.h>

namespace quorvel::run {

class FlowTurns {
 public:
  // The next place, in the order of the calls.
  size_t Join();
  // Blocks until every place before `place` has passed.
  void WaitTurn(size_t place);
  // Marks `place` passed; a second call for a place changes nothing.
  void Pass(size_t place);

 private:
  std::mutex mu_;
  std::condition_variable passed_cv_;
  std::vector<bool> passed_ ABSL_GUARDED_BY(mu_);
  // Every place before this one has passed.
  size_t first_open_ ABSL_GUARDED_BY(mu_) = 0;
};

// One flow's place: passes when told to or, at the latest, when it goes.
class FlowTurn {
 public:
  FlowTurn(FlowTurns& turns, size_t place) : turns_(&turns), place_(place) {}
  FlowTurn(const FlowTurn&) = delete;
  FlowTurn& operator=(const FlowTurn&) = delete;
  ~FlowTurn() { Pass(); }

  void Wait() { turns_->WaitTurn(place_); }
  void Pass() { turns_->Pass(place_); }

 private:
  FlowTurns* turns_;
  size_t place_;
};

}  // namespace quorvel::run
