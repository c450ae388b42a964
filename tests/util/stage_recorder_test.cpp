/*
 * Checks stage timing from three sides: duration text, the marks and table of a StageRecorder, and
 * the memory figures stored with a mark. A clock moved by hand and a process that reports nothing
 * make times and RSS exact, so report rows can be compared as text, while heap figures stay real
 * and get a tolerance. Marks are made first, then read back through Marks() or Report().
 */
#include "util/stage_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Compared byte for byte, and its length is used to cut the heading off a report before the rows
// are read.
constexpr char kHeading[] =
    "\n=== Runtime timeline ===\n"
    "Stage                                   | +SinceStart | +SincePrev | Heap(MB) | RSS(MB) | GC\n"
    "----------------------------------------|------------|-----------|----------|---------|----\n";

// Stands in for an operating system that refuses to report on the process.
class UnreadableProcess : public ProcessQuery {
 public:
  // With no answer RSS reads as 0, which fixes the RSS column at 0.0.
  std::optional<ProcMemoryInfo> MemoryInfo() override { return std::nullopt; }
};

// A clock the test moves by hand.
struct ManualClock {
  steady_clock::time_point now{};
  // The returned function holds a pointer to this clock, so the clock must outlive the recorder
  // and stay where it is.
  StageRecorder::Clock fn() {
    return [this] { return now; };
  }
};

// A final newline adds no empty last line, so the size of the result is the number of rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DurTest, FormatsSecondsUpToAMinuteAndMinutesAbove) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // The form changes just past 60 s: 60 s is 60s000ms, one millisecond more is 1m00s and the
  // milliseconds are gone. Minutes run on past 59 without hours.
  const Case cases[] = {
      {0ns, "0s000ms"},
      {999ms, "0s999ms"},
      {999999us, "0s999ms"},  // sub-millisecond part is dropped, not rounded
      {2500ms, "2s500ms"},
      {60s, "60s000ms"},      // a whole minute still counts as seconds
      {60s + 1ms, "1m00s"},
      {61s, "1m01s"},
      {125s, "2m05s"},
      {125min + 59s, "125m59s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dur(c.d), c.want) << c.d.count() << "ns";
  }
}

TEST(StageRecorderTest, ReportWithoutMarksIsOnlyTheHeadings) {
  StageRecorder rec;
  std::ostringstream out;
  rec.Report(out);
  EXPECT_EQ(out.str(), kHeading);
}

TEST(StageRecorderTest, MarksMeasureFromStartAndFromThePreviousMark) {
  ManualClock clock;
  clock.now = steady_clock::time_point(5h);  // t0 is wherever the clock is at creation
  const auto t0 = clock.now;
  StageRecorder rec(clock.fn(), std::make_shared<UnreadableProcess>());

  clock.now = t0 + 999ms;
  rec.Mark("Start profiling");
  clock.now = t0 + 60s;
  rec.Mark("Start Validation");
  clock.now = t0 + 61s;
  rec.Mark("Done Profiling File");

  const std::vector<StageMark> marks = rec.Marks();
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].Name, "Start profiling");
  EXPECT_EQ(marks[2].Name, "Done Profiling File");
  EXPECT_EQ(marks[1].At, t0 + 60s);
  EXPECT_EQ(marks[0].SinceStart, 999ms);
  // The first mark has no predecessor, so both of its figures count from the recorder's creation.
  EXPECT_EQ(marks[0].SincePrev, 999ms);
  EXPECT_EQ(marks[1].SinceStart, 60s);
  // 60 s less 0.999 s is 59.001 s, printed below as 59s001ms.
  EXPECT_EQ(marks[1].SincePrev, 59001ms);
  EXPECT_EQ(marks[2].SinceStart, 61s);
  EXPECT_EQ(marks[2].SincePrev, 1s);
  for (const StageMark& m : marks) {
    EXPECT_EQ(m.Mem.RSS, 0u);
    EXPECT_EQ(m.Mem.NumGC, 0u);
  }

  std::ostringstream out;
  rec.Report(out);
  const std::string text = out.str();
  ASSERT_EQ(text.rfind(kHeading, 0), 0u) << text;
  const std::vector<std::string> rows = Lines(text.substr(std::strlen(kHeading)));
  ASSERT_EQ(rows.size(), 3u) << text;

  // The heap column reflects this process's real allocations, so only its
  // width and value are checked; the rest of each row is exact.
  struct Row {
    const char* before_heap;
    const char* after_heap;
  };
  const Row want[] = {
      {"Start profiling                          |    0s999ms |   0s999ms | ", " |     0.0 | 0"},
      {"Start Validation                         |   60s000ms |  59s001ms | ", " |     0.0 | 0"},
      {"Done Profiling File                      |      1m01s |   1s000ms | ", " |     0.0 | 0"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    const std::string before = want[i].before_heap;
    const std::string after = want[i].after_heap;
    // The heap column is 8 characters wide. The cuts below rely on this length, so a mismatch ends
    // the test here.
    ASSERT_EQ(row.size(), before.size() + 8 + after.size()) << row;
    EXPECT_EQ(row.substr(0, before.size()), before);
    EXPECT_EQ(row.substr(before.size() + 8), after);
    const double heap_mib = std::strtod(row.substr(before.size(), 8).c_str(), nullptr);
    // One decimal place can be off by up to 0.05 MiB from the exact byte count.
    EXPECT_NEAR(heap_mib, marks[i].Mem.HeapAlloc / 1048576.0, 0.05) << row;
  }
}

TEST(StageRecorderTest, NameColumnCountsCharactersNotBytes) {
  StageRecorder rec(&steady_clock::now, std::make_shared<UnreadableProcess>());
  rec.Mark("Prüfung");  // 7 characters, 8 bytes
  std::ostringstream out;
  rec.Report(out);
  const std::vector<std::string> rows = Lines(out.str().substr(std::strlen(kHeading)));
  ASSERT_EQ(rows.size(), 1u);
  // 7 characters and 33 spaces fill the 40 columns, and the separator adds 3. That is 44 bytes, as
  // ü takes two; padding by bytes would leave only 32 spaces.
  EXPECT_EQ(rows[0].substr(0, 44), "Prüfung" + std::string(33, ' ') + " | ");
}

TEST(StageRecorderTest, ConcurrentMarksAreAllKeptInTimeOrder) {
  constexpr int kThreads = 8;
  constexpr int kMarksPerThread = 200;
  StageRecorder rec;

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&rec, t] {
      for (int i = 0; i < kMarksPerThread; ++i) {
        rec.Mark("w" + std::to_string(t) + "-" + std::to_string(i));
      }
    });
  }
  // All threads must finish before Marks() is read, or the count of 8 * 200 = 1600 could fall
  // short.
  for (std::thread& w : workers) w.join();

  const std::vector<StageMark> marks = rec.Marks();
  ASSERT_EQ(marks.size(), static_cast<std::size_t>(kThreads * kMarksPerThread));

  std::set<std::string> names;
  std::chrono::nanoseconds sum_prev{0};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    names.insert(marks[i].Name);
    EXPECT_GE(marks[i].SincePrev.count(), 0) << "mark " << i;
    if (i > 0) {
      // Each SincePrev is measured from the mark logged just before it.
      EXPECT_EQ(marks[i].SincePrev, marks[i].At - marks[i - 1].At) << "mark " << i;
    }
    sum_prev += marks[i].SincePrev;
  }
  EXPECT_EQ(names.size(), marks.size()) << "a mark was lost or duplicated";
  // The steps add up to the whole: (first - start) + (second - first) and so on leaves last -
  // start, so no gap is skipped or counted twice.
  EXPECT_EQ(sum_prev, marks.back().SinceStart);
}

TEST(MemSnapshotTest, UnreadableProcessGivesZeroRss) {
  UnreadableProcess unreadable;
  EXPECT_EQ(readRSS(unreadable), 0u);
  EXPECT_EQ(readMemSnapshot(unreadable).RSS, 0u);
  EXPECT_GT(readRSS(), 0u);  // the real process is readable on Linux
}

TEST(MemSnapshotTest, LargeAllocationShowsInHeapFigures) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "heap figures need glibc's mallinfo2";
#endif
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces the allocator, so glibc's heap figures do not see the block";
#endif
  constexpr std::size_t kBlock = 64u << 20;
  const ProcessMem before = readMemSnapshot();
  char* block = static_cast<char*>(std::malloc(kBlock));
  ASSERT_NE(block, nullptr);
  // Writing to the block makes its pages resident; untouched pages would not show in RSS.
  std::memset(block, 1, kBlock);
  // Keep the optimiser from dropping the allocation and the writes.
  asm volatile("" : : "g"(block) : "memory");
  const ProcessMem during = readMemSnapshot();
  // Freed only after the second snapshot, which has to see the block in use.
  std::free(block);

  EXPECT_GE(during.HeapAlloc, before.HeapAlloc + kBlock);
  EXPECT_GE(during.HeapSys, during.HeapAlloc);
  EXPECT_GE(during.RSS, kBlock);
  EXPECT_EQ(during.StackInuse, 0u);
  EXPECT_EQ(during.NumGC, 0u);
}

}  // namespace
}  // namespace quorvel
