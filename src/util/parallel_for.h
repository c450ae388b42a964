// Runs independent pieces of work on the cores the process may use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/cpu_limit.h"

namespace quorvel {

// Calls fn(i) once for every i in [0, n), spreading the calls over up to one
// thread per usable core (the caller's thread among them) and returning when
// all are done. Items are taken in index order, so putting the largest first
// balances the threads. The first exception thrown by a call is rethrown
// here once every thread has stopped; the calls not yet started are skipped.
// `maxThreads` bounds the threads (the caller's included); 0 means one per
// core the process may use (UsableCores).
template <class Fn>
void ParallelFor(size_t n, size_t maxThreads, Fn&& fn) {
  if (n == 0) return;
  if (maxThreads == 0) maxThreads = static_cast<size_t>(UsableCores());
  const size_t threads = std::min<size_t>(n, maxThreads);
  if (threads == 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMu;
  auto work = [&] {
    for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMu);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (error) std::rethrow_exception(error);
}

template <class Fn>
void ParallelFor(size_t n, Fn&& fn) {
  ParallelFor(n, 0, std::forward<Fn>(fn));
}

}  // namespace quorvel
