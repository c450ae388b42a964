/*
 * Checks how a memory limit is found from the text of a limit file, from a process's cgroup list
 * and for the running process. The group test builds its own tree in a scratch directory and
 * passes that as the root, so its results do not depend on the machine. In both parsing tests
 * nullopt means no limit was found, which differs from a very large number.
 */
#include "util/memory_limit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"

namespace quorvel {
namespace {

TEST(MemoryLimit, ParsesLimitFiles) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  };
  // A final line break is accepted, but a trailing letter refuses the whole text. A number above
  // the uint64_t maximum gives nullopt and is not cut down to fit.
  const Case cases[] = {
      {"1073741824\n", uint64_t{1073741824}},
      {"max\n", std::nullopt},
      // cgroup v1's "no limit" is a number, larger than any machine.
      {"9223372036854771712\n", uint64_t{9223372036854771712u}},
      {"", std::nullopt},
      {"12k", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMemoryLimit(c.text), c.want) << '"' << c.text << '"';
  }
}

// The lowest limit of the process's group and the groups above it counts,
// in either hierarchy; groups without a limit file or with "max" set none.
TEST(MemoryLimit, TakesTheLowestLimitOfTheGroupAndItsParents) {
  testing_support::ScratchDir dir;
  auto limit = [&](const std::string& group, const char* file, const std::string& text) {
    std::filesystem::create_directories(dir.path() / group);
    dir.Write(group + "/" + file, text);
  };
  limit("jobs", "memory.max", "536870912\n");
  limit("jobs/one", "memory.max", "max\n");
  limit("memory", "memory.limit_in_bytes", "9223372036854771712\n");
  // This also creates memory/batch, which gets no limit file, so a process in /batch falls back to
  // the large number set on memory.
  limit("memory/batch/two", "memory.limit_in_bytes", "268435456\n");
  const std::string root = dir.path().string();
  struct Case {
    const char* name;
    const char* cgroup;  // /proc/self/cgroup
    std::optional<uint64_t> want;
  };
  // For /jobs/one, "max" sets nothing and the parent's 536870912 counts. With both hierarchies
  // listed, 268435456 wins over 536870912.
  const Case cases[] = {
      {"v2, limit on the parent", "0::/jobs/one\n", uint64_t{536870912}},
      {"v2, trailing slash", "0::/jobs/one/\n", uint64_t{536870912}},
      {"v2, root group", "0::/\n", std::nullopt},
      {"v2, group gone", "0::/elsewhere\n", std::nullopt},
      {"v1 memory group", "4:memory:/batch/two\n1:cpu:/\n0::/\n", uint64_t{268435456}},
      {"v1 controllers together", "3:cpu,memory:/batch/two\n", uint64_t{268435456}},
      {"v1 without a limit", "4:memory:/batch\n", uint64_t{9223372036854771712u}},
      {"both: the lower", "4:memory:/batch/two\n0::/jobs\n", uint64_t{268435456}},
      {"no memory controller", "2:cpuacct:/batch/two\n", std::nullopt},
      {"not the format", "garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CgroupMemoryLimit(root, c.cgroup), c.want) << c.name;
  }
}

// The amount depends on the machine, so no more than being above zero can be checked.
TEST(MemoryLimit, TheProcessMayUseSomeMemory) { EXPECT_GT(UsableMemoryBytes(), uint64_t{0}); }

}  // namespace
}  // namespace quorvel
