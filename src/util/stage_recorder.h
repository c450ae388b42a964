// Runtime timeline of a run: code marks named stages as it proceeds and each
// mark keeps the time since the recorder started, the time since the previous
// mark and a snapshot of the process's memory. Report() prints the marks as a
// fixed-width table. Purely diagnostic: nothing else reads the marks.
//
// Where the memory figures come from (C++ has no managed heap, so the figures
// are mapped onto what the C library and the kernel can tell us cheaply):
//   HeapAlloc   glibc mallinfo2(): uordblks + hblkhd (bytes handed out by
//               malloc, including chunks it served with their own mmap).
//   HeapSys     glibc mallinfo2(): arena + hblkhd (bytes malloc got from the
//               kernel through brk/sbrk and mmap).
//   StackInuse  always 0: thread stacks are plain anonymous mappings and there
//               is no cheap way to tell them apart from other mappings.
//   OtherSys    the "data" field of /proc/self/statm (data + stack mappings,
//               virtual size) minus HeapSys minus StackInuse, clamped at 0.
//               The statm figure is virtual, not committed, memory.
//   RSS         resident pages * page size, through a ProcessQuery; 0 when it
//               cannot be read.
//   NumGC       always 0: there are no collection cycles.
// Without glibc's mallinfo2 (other C libraries, glibc before 2.33) the heap
// figures are 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <mutex>

namespace quorvel {

struct ProcessMem {
  uint64_t HeapAlloc = 0;
  uint64_t HeapSys = 0;
  uint64_t StackInuse = 0;
  uint64_t OtherSys = 0;
  uint64_t RSS = 0;
  uint32_t NumGC = 0;
};

struct StageMark {
  std::string Name;
  std::chrono::steady_clock::time_point At;
  std::chrono::nanoseconds SinceStart{0};
  std::chrono::nanoseconds SincePrev{0};
  ProcessMem Mem;
};

// What the operating system reports about the current process's memory.
struct ProcMemoryInfo {
  uint64_t RSS = 0;  // bytes
};

// Query of the current process, behind an interface so tests can stand in
// for the operating system. Implementations must be safe to call from several
// threads at once.
class ProcessQuery {
 public:
  virtual ~ProcessQuery() = default;
  // nullopt when the process or its memory information cannot be read.
  virtual std::optional<ProcMemoryInfo> MemoryInfo() = 0;
};

// Reads /proc/self/statm: resident pages * page size.
class StatmProcessQuery : public ProcessQuery {
 public:
  std::optional<ProcMemoryInfo> MemoryInfo() override;
};

// The process-wide StatmProcessQuery.
ProcessQuery& DefaultProcessQuery();

// Duration as shown in the timeline: up to and including 60 s "%ds%03dms"
// (2.5 s -> "2s500ms", 60 s -> "60s000ms"), above that "%dm%02ds" with whole
// minutes and the remaining whole seconds (125 s -> "2m05s"). Sub-millisecond
// parts are dropped. A negative duration is its magnitude prefixed with "-".
std::string dur(std::chrono::nanoseconds d);

// Resident set size in bytes, 0 when it cannot be read.
uint64_t readRSS(ProcessQuery& query);
uint64_t readRSS();

// Memory figures of the process right now (see the top of this file).
ProcessMem readMemSnapshot(ProcessQuery& query);
ProcessMem readMemSnapshot();

class StageRecorder {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` and `query` are for tests; `query` may be null for the default.
  // The clock is called with the recorder's lock held, so it must not call
  // back into the recorder.
  explicit StageRecorder(Clock clock = &std::chrono::steady_clock::now,
                         std::shared_ptr<ProcessQuery> query = nullptr);

  StageRecorder(const StageRecorder&) = delete;
  StageRecorder& operator=(const StageRecorder&) = delete;

  // Appends one mark. Safe to call from several threads: marks are kept in
  // the order in which they took the lock and each SincePrev is measured from
  // the mark recorded just before it, whichever thread made that one.
  void Mark(std::string_view name);

  // Writes the table: a blank line, "=== Runtime timeline ===", the column
  // headings, a rule and one row per mark.
  void Report(std::ostream& out) const;

  // A copy of the marks so far, in marking order.
  std::vector<StageMark> Marks() const;

 private:
  Clock clock_;
  std::shared_ptr<ProcessQuery> query_;  // null: DefaultProcessQuery()

  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point t0_;
  std::chrono::steady_clock::time_point prev_ ABSL_GUARDED_BY(mu_);
  std::vector<StageMark> log_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quorvel
