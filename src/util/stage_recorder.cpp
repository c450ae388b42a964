#include "util/stage_recorder.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quorvel {

namespace {

using std::chrono::steady_clock;

// statm fields, all in pages: size resident shared text lib data dt.
constexpr std::size_t kStatmResident = 1;
constexpr std::size_t kStatmData = 5;
constexpr std::size_t kStatmFields = 7;

// The fields of /proc/self/statm, or nullopt when it cannot be read. Plain
// open/read rather than a stream: this runs on every mark.
std::optional<std::array<uint64_t, kStatmFields>> ReadStatm() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof(buf) - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';

  std::array<uint64_t, kStatmFields> fields{};
  const char* p = buf;
  for (std::size_t i = 0; i < kStatmFields; ++i) {
    char* end = nullptr;
    fields[i] = std::strtoull(p, &end, 10);
    if (end == p) return std::nullopt;
    p = end;
  }
  return fields;
}

uint64_t PageSize() {
  static const uint64_t size = [] {
    long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<uint64_t>(s) : uint64_t{4096};
  }();
  return size;
}

// Left-aligns `text` in `width` characters, counting UTF-8 code points so a
// name with accented letters lines up with ASCII ones. Longer text is kept
// whole.
std::string PadRight(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

constexpr double kMiB = 1048576.0;

}  // namespace

std::optional<ProcMemoryInfo> StatmProcessQuery::MemoryInfo() {
  auto statm = ReadStatm();
  if (!statm) return std::nullopt;
  return ProcMemoryInfo{(*statm)[kStatmResident] * PageSize()};
}

ProcessQuery& DefaultProcessQuery() {
  static StatmProcessQuery query;
  return query;
}

std::string dur(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < nanoseconds::zero()) return "-" + dur(-d);
  char buf[64];
  if (d <= seconds(60)) {
    long long ms = duration_cast<milliseconds>(d).count();
    std::snprintf(buf, sizeof(buf), "%llds%03lldms", ms / 1000, ms % 1000);
  } else {
    long long s = duration_cast<seconds>(d).count();
    std::snprintf(buf, sizeof(buf), "%lldm%02llds", s / 60, s % 60);
  }
  return buf;
}

uint64_t readRSS(ProcessQuery& query) {
  auto info = query.MemoryInfo();
  return info ? info->RSS : 0;
}

uint64_t readRSS() { return readRSS(DefaultProcessQuery()); }

ProcessMem readMemSnapshot(ProcessQuery& query) {
  ProcessMem mem;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  struct mallinfo2 mi = ::mallinfo2();
  mem.HeapAlloc = static_cast<uint64_t>(mi.uordblks) + mi.hblkhd;
  mem.HeapSys = static_cast<uint64_t>(mi.arena) + mi.hblkhd;
#endif
  mem.StackInuse = 0;
  uint64_t total = 0;
  if (auto statm = ReadStatm()) total = (*statm)[kStatmData] * PageSize();
  // The kernel's and malloc's views are read at different instants and count
  // different things, so the difference may come out negative.
  uint64_t known = mem.HeapSys + mem.StackInuse;
  mem.OtherSys = total > known ? total - known : 0;
  mem.RSS = readRSS(query);
  mem.NumGC = 0;
  return mem;
}

ProcessMem readMemSnapshot() { return readMemSnapshot(DefaultProcessQuery()); }

StageRecorder::StageRecorder(Clock clock, std::shared_ptr<ProcessQuery> query)
    : clock_(std::move(clock)), query_(std::move(query)) {
  if (!clock_) clock_ = &steady_clock::now;
  t0_ = clock_();
  prev_ = t0_;
  log_.reserve(16);
}

void StageRecorder::Mark(std::string_view name) {
  // The snapshot costs a few system calls; take it before locking so workers
  // marking at the same moment do not queue behind each other's queries.
  StageMark mark;
  mark.Name = std::string(name);
  mark.Mem = readMemSnapshot(query_ ? *query_ : DefaultProcessQuery());

  std::lock_guard<std::mutex> lock(mu_);
  // The time is read under the lock (a clock read is cheap) so that marks in
  // the log are in time order and no SincePrev comes out negative when
  // another thread's mark gets the lock first.
  mark.At = clock_();
  mark.SinceStart = mark.At - t0_;
  mark.SincePrev = mark.At - prev_;
  prev_ = mark.At;
  log_.push_back(std::move(mark));
}

void StageRecorder::Report(std::ostream& out) const {
  std::lock_guard<std::mutex> lock(mu_);
  out << "\n=== Runtime timeline ===\n"
      << "Stage                                   | +SinceStart | +SincePrev | Heap(MB) | RSS(MB) | GC\n"
      << "----------------------------------------|------------|-----------|----------|---------|----\n";
  for (const StageMark& m : log_) {
    std::string row = PadRight(m.Name, 40);
    char rest[256];
    std::snprintf(rest, sizeof(rest), " | %10s | %9s | %8.1f | %7.1f | %u\n",
                  dur(m.SinceStart).c_str(), dur(m.SincePrev).c_str(),
                  static_cast<double>(m.Mem.HeapAlloc) / kMiB,
                  static_cast<double>(m.Mem.RSS) / kMiB, static_cast<unsigned>(m.Mem.NumGC));
    row += rest;
    out << row;
  }
}

std::vector<StageMark> StageRecorder::Marks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

}  // namespace quorvel
