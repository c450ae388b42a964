/*
 * Combines the affinity mask and the control groups' CPU quotas into one core count. UsableCores
 * reads the process's group list, CgroupCpuLimit walks from each relevant group up to the root and
 * keeps the lowest quota, and CoresWithin applies that to the mask's count. A value that is
 * missing or does not parse becomes an empty optional, which LowerLimit passes over, so one
 * unreadable level does not hide the limits of the others.
 */
#include "util/cpu_limit.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <thread>

#include "util/cgroups.h"
#include "util/text.h"

namespace quorvel {
namespace {

std::optional<int64_t> ParseWhole(std::string_view text) {
  text = TrimSpace(text);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first byte it cannot use, so the end check rejects text such as
  // "100x"; a number too large for int64_t comes back in ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> Quotient(std::optional<int64_t> quota, std::optional<int64_t> period) {
  // Requiring a positive period also rules out division by zero. 150000 over 100000 gives 1.5.
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> CpuMaxIn(const std::string& dir) {
  const std::optional<std::string> text = ReadSmallFile(dir + "/cpu.max");
  return text ? ParseCpuMax(*text) : std::nullopt;
}

std::optional<double> CfsQuotaIn(const std::string& dir) {
  const std::optional<std::string> quota = ReadSmallFile(dir + "/cpu.cfs_quota_us");
  if (!quota) return std::nullopt;
  const std::optional<std::string> period = ReadSmallFile(dir + "/cpu.cfs_period_us");
  return period ? ParseCfsQuota(*quota, *period) : std::nullopt;
}

}  // namespace

std::optional<double> ParseCpuMax(std::string_view text) {
  text = TrimSpace(text);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, space);
  if (quota == "max") return std::nullopt;
  return Quotient(ParseWhole(quota), ParseWhole(text.substr(space + 1)));
}

std::optional<double> ParseCfsQuota(std::string_view quota, std::string_view period) {
  // -1 is how v1 writes "no quota"; Quotient takes every quota below 1 as none.
  return Quotient(ParseWhole(quota), ParseWhole(period));
}

std::optional<double> CgroupCpuLimit(const std::string& root, std::string_view procSelfCgroup) {
  std::optional<double> lowest;
  for (const CgroupLine& group : ParseCgroupLines(procSelfCgroup)) {
    if (group.unified) {
      // A group is bound by its ancestors too: with a quota of 4 CPUs on the group and 2 on its
      // parent, the result is 2.
      lowest = LowerLimit(lowest, LowestUpward(root, group.path, CpuMaxIn));
    } else if (HasController(group.controllers, "cpu")) {
      // The hierarchy is mounted under its controllers' names
      // ("cpu,cpuacct"), with "cpu" usually a link to it; either may be
      // missing, and reading the same one twice changes nothing.
      lowest = LowerLimit(lowest, LowestUpward(root + "/cpu", group.path, CfsQuotaIn));
      if (group.controllers != "cpu") {
        lowest = LowerLimit(lowest, LowestUpward(root + "/" + std::string(group.controllers), group.path, CfsQuotaIn));
      }
    }
  }
  return lowest;
}

int AffinityCores() {
  // The kernel refuses (EINVAL) a set smaller than its own CPU count, which
  // may exceed CPU_SETSIZE on large machines; grow until it fits.
  for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int rc = ::sched_getaffinity(0, bytes, set);
    // Saved before CPU_FREE, which could overwrite errno; the retry below depends on it.
    const int error = errno;
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (error != EINVAL) return 0;
  }
  return 0;
}

int CoresWithin(int affinity, std::optional<double> cgroupCpus) {
  int cores = affinity > 0 ? affinity : static_cast<int>(std::thread::hardware_concurrency());
  if (cgroupCpus && *cgroupCpus > 0) {
    // Capped while still a double, because converting a value beyond int's range is undefined.
    const double quota = std::min(std::ceil(*cgroupCpus), double{1 << 20});
    // hardware_concurrency may return 0 for unknown; the quota then decides alone.
    if (cores <= 0 || quota < static_cast<double>(cores)) cores = static_cast<int>(quota);
  }
  return std::max(cores, 1);
}

int UsableCores() {
  // Simultaneous first callers wait for one initialization, and the mask used is that of the
  // thread that runs it.
  static const int cores = [] {
    const std::optional<std::string> groups = ReadSmallFile("/proc/self/cgroup");
    const std::optional<double> limit = groups ? CgroupCpuLimit("/sys/fs/cgroup", *groups) : std::nullopt;
    return CoresWithin(AffinityCores(), limit);
  }();
  return cores;
}

}  // namespace quorvel
