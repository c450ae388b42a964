// How many CPUs this process may use.
//
// The machine's count of online CPUs is not the answer under taskset, a CPU
// affinity mask or a container's CPU quota: a program that starts a thread
// per CPU of the machine then runs many more threads than it has CPUs, and
// they take turns. UsableCores is the number of CPUs in the process's
// affinity mask, held to the CPU quota of every control group above the
// process (cgroup v2 "cpu.max", v1 "cpu.cfs_quota_us" over
// "cpu.cfs_period_us"), read from /proc/self/cgroup and the hierarchy under
// /sys/fs/cgroup. Nothing here fails: what cannot be read sets no limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The CPUs the process may use: its affinity mask's, or the machine's when
// the mask cannot be read, held to the control groups' quota rounded up
// (1.5 CPUs of quota: 2). At least 1. Worked out on the first call; later
// calls return the same number.
int UsableCores();

// The CPUs in the calling thread's affinity mask, as read now (not kept);
// 0 when the mask cannot be read.
int AffinityCores();

// UsableCores' rule: `affinity` CPUs (0: unknown, the machine's count
// instead) held to `cgroupCpus` rounded up, and at least 1.
int CoresWithin(int affinity, std::optional<double> cgroupCpus);

// A cgroup v2 cpu.max file's contents, "<quota> <period>" in microseconds:
// the CPUs the quota amounts to, quota / period. "max <period>" is no limit,
// as is anything unreadable.
std::optional<double> ParseCpuMax(std::string_view text);

// The cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us files' contents: the
// CPUs the quota amounts to. A quota of -1 is no limit, as is anything
// unreadable.
std::optional<double> ParseCfsQuota(std::string_view quota, std::string_view period);

// The lowest CPU quota of the control groups that `procSelfCgroup` (the text
// of /proc/self/cgroup) names, looked for under `root` (normally
// /sys/fs/cgroup) at the group's own level and every level above it: the v2
// group (line "0::<path>") in <root><path>/cpu.max, the v1 cpu group (a line
// "<n>:cpu,cpuacct:<path>") in <root>/cpu<path>/cpu.cfs_quota_us and
// cpu.cfs_period_us (or under <root>/cpu,cpuacct, the name of the mount the
// "cpu" directory usually links to).
std::optional<double> CgroupCpuLimit(const std::string& root, std::string_view procSelfCgroup);

}  // namespace quorvel
