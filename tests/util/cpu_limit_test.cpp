/*
 * These tests follow a CPU limit from quota text to a number of cores. Literal strings check the
 * parsing, a scratch directory laid out like a cgroup tree checks the search through a group and
 * its parents, and plain numbers check the rounding. Just the last test reads the real affinity
 * mask, so its expectations are worked out at run time. An absent optional stands for "no quota"
 * throughout.
 */
#include "util/cpu_limit.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace quorvel {
namespace {

TEST(CpuLimit, ParsesCpuMax) {
  struct Case {
    const char* text;
    // "max" and malformed text both give nullopt, so the result does not tell an unlimited group
    // from an unreadable one.
    std::optional<double> want;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"150000 100000\n", 1.5},
      {"200000 100000\n", 2.0},
      {"50000 100000", 0.5},
      {"100000 1000000\n", 0.1},
      {"max", std::nullopt},
      {"", std::nullopt},
      {"150000\n", std::nullopt},
      {"150000 0\n", std::nullopt},
      {"-150000 100000\n", std::nullopt},
      {"1.5 1\n", std::nullopt},
      {"150000 100000 7\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // The doubles are compared exactly. That holds because each wanted literal is the nearest
    // double to quota / period, as the division gives: 100000 / 1000000 is 0.1.
    EXPECT_EQ(ParseCpuMax(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(CpuLimit, ParsesCfsQuotaAndPeriod) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<double> want;
  };
  // Both texts must be plain whole numbers above zero: "15e4" is refused although a floating-point
  // parser would read 150000.
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"150000\n", "100000\n", 1.5},
      {"100000\n", "200000\n", 0.5},
      {"400000", "100000", 4.0},
      {"", "100000\n", std::nullopt},
      {"150000\n", "", std::nullopt},
      {"150000\n", "0\n", std::nullopt},
      {"0\n", "100000\n", std::nullopt},
      {"15e4\n", "100000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCfsQuota(c.quota, c.period), c.want) << '"' << c.quota << "\" / \"" << c.period << '"';
  }
}

// The lowest quota of the process's group and the groups above it counts,
// in either hierarchy; v1's quota and period are read at the same level.
TEST(CpuLimit, TakesTheLowestQuotaOfTheGroupAndItsParents) {
  testing_support::ScratchDir dir;
  auto file = [&](const std::string& group, const char* name, const std::string& text) {
    std::filesystem::create_directories(dir.path() / group);
    dir.Write(group + "/" + name, text);
  };
  // v2: the parent allows 1 CPU, one child 4, the other half of one.
  file("jobs", "cpu.max", "100000 100000\n");
  file("jobs/one", "cpu.max", "400000 100000\n");
  file("jobs/two", "cpu.max", "50000 100000\n");
  // "max" on a child does not lift the parent's quota: jobs/free still gets 1 CPU from jobs.
  file("jobs/free", "cpu.max", "max 100000\n");
  // The group "open" gets no cpu.max of its own, so the walk upwards must also pass a level
  // without the file.
  file("open/ended", "cpu.max", "max 100000\n");
  // v1, mounted as "cpu,cpuacct": the parent allows half a CPU over a longer
  // period, its child 3 CPUs; the root has no quota.
  file("cpu,cpuacct", "cpu.cfs_quota_us", "-1\n");
  file("cpu,cpuacct", "cpu.cfs_period_us", "100000\n");
  // 100000 / 200000 is 0.5. Paired with the child's period of 100000 it would come out as 1.0, and
  // the batch/two case would fail.
  file("cpu,cpuacct/batch", "cpu.cfs_quota_us", "100000\n");
  file("cpu,cpuacct/batch", "cpu.cfs_period_us", "200000\n");
  file("cpu,cpuacct/batch/two", "cpu.cfs_quota_us", "300000\n");
  file("cpu,cpuacct/batch/two", "cpu.cfs_period_us", "100000\n");
  file("cpu,cpuacct/wide", "cpu.cfs_quota_us", "250000\n");
  file("cpu,cpuacct/wide", "cpu.cfs_period_us", "100000\n");
  // No period is written here, though the root above has one. Borrowing that would give 2.5
  // instead of the wanted nullopt.
  file("cpu,cpuacct/half", "cpu.cfs_quota_us", "250000\n");
  // v1, mounted as "cpu".
  file("cpu/other", "cpu.cfs_quota_us", "250000\n");
  file("cpu/other", "cpu.cfs_period_us", "100000\n");
  const std::string root = dir.path().string();
  struct Case {
    const char* name;
    const char* cgroup;  // /proc/self/cgroup
    std::optional<double> want;
  };
  // Controller names must match whole: cpuacct and cpuset begin with "cpu" but carry no quota.
  const Case cases[] = {
      {"v2, quota on the parent lower", "0::/jobs/one\n", 1.0},
      {"v2, quota on the child lower", "0::/jobs/two\n", 0.5},
      {"v2, no quota on the child", "0::/jobs/free\n", 1.0},
      {"v2, trailing slash", "0::/jobs/one/\n", 1.0},
      {"v2, no quota anywhere", "0::/open/ended\n", std::nullopt},
      {"v2, root group", "0::/\n", std::nullopt},
      {"v2, group gone", "0::/elsewhere\n", std::nullopt},
      {"v1, quota on the parent lower", "4:cpu,cpuacct:/batch/two\n1:memory:/\n0::/\n", 0.5},
      {"v1, quota on the group only", "4:cpu,cpuacct:/wide\n", 2.5},
      {"v1, quota without a period", "4:cpu,cpuacct:/half\n", std::nullopt},
      {"v1, mounted as cpu", "3:cpu:/other\n", 2.5},
      {"v1 and v2: the lower", "4:cpu,cpuacct:/wide\n0::/jobs/two\n", 0.5},
      {"no cpu controller", "2:cpuacct:/batch/two\n5:cpuset:/batch\n", std::nullopt},
      {"not the format", "garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CgroupCpuLimit(root, c.cgroup), c.want) << c.name;
  }
}

TEST(CpuLimit, HoldsTheCoresToTheQuotaRoundedUp) {
  struct Case {
    int affinity;
    std::optional<double> quota;
    int want;
  };
  // The quota is rounded up, then capped by the affinity count, and never gives less than 1: 1.5
  // becomes 2, 0.01 becomes 1. The 1e30 row needs the cap to work for a quota far beyond the range
  // of int.
  const Case cases[] = {
      {8, std::nullopt, 8},
      {8, 1.5, 2},
      {8, 2.0, 2},
      {8, 0.01, 1},
      {2, 4.0, 2},
      {1, 0.5, 1},
      {4, 1e30, 4},
      {0, 0.5, 1},  // mask unknown: the machine's count, still held to the quota
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoresWithin(c.affinity, c.quota), c.want)
        << c.affinity << " CPUs, quota " << (c.quota ? *c.quota : -1.0);
  }
}

// A thread held to some of the process's CPUs counts only those.
TEST(CpuLimit, CountsTheCpusOfTheAffinityMask) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  // CPU numbers are collected because the allowed ones need not start at 0 or be consecutive.
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(AffinityCores(), static_cast<int>(allowed.size()));
  // Only bounds are checked, since a quota on the machine running the test may lower the count.
  EXPECT_LE(UsableCores(), static_cast<int>(allowed.size()));
  EXPECT_GE(UsableCores(), 1);

  // With a single allowed CPU both rounds keep 1, so the loop below stays inside `allowed`.
  for (size_t keep : {size_t{1}, std::min<size_t>(2, allowed.size())}) {
    int seen = -1;
    // Linux keeps affinity per thread, and pid 0 means the calling one, so narrowing it in a
    // short-lived thread leaves the test's own mask alone. If the call fails, `seen` stays -1 and
    // the check after the join fails.
    std::thread([&] {
      cpu_set_t fewer;
      CPU_ZERO(&fewer);
      for (size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &fewer);
      if (::sched_setaffinity(0, sizeof fewer, &fewer) == 0) seen = AffinityCores();
    }).join();
    EXPECT_EQ(seen, static_cast<int>(keep)) << keep << " CPUs kept";
  }
}

}  // namespace
}  // namespace quorvel
