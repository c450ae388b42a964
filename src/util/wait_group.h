// A counter of workers that a caller waits on. Workers started through
// Spawn() are counted until their function returns and are joined by Wait(),
// so no worker outlives the wait (and nothing it holds is destroyed on a
// thread the caller no longer controls). Workers may spawn further workers on
// the same group while the caller waits; Wait() returns when all are done.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup() { Wait(); }

  // Counts one worker and runs `fn` on a new thread.
  void Spawn(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    threads_.emplace_back([this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // release what the worker captured before signalling
      Done();
    });
  }

  // Blocks until every spawned worker has finished, then joins them.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return count_ == 0; });
      if (threads_.empty()) return;
      std::vector<std::thread> finished;
      finished.swap(threads_);
      lock.unlock();
      for (auto& t : finished) t.join();
      lock.lock();
    }
  }

 private:
  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
