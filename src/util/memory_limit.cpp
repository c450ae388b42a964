/*
 * Takes the physical memory reported by sysconf and lowers it to the tightest cgroup limit, with
 * an empty optional meaning "no limit" at each step from file text to final minimum.
 */
#include "util/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "util/cgroups.h"
#include "util/text.h"

namespace quorvel {
namespace {

std::optional<uint64_t> LimitIn(const std::string& dir, const char* file) {
  const std::optional<std::string> text = ReadSmallFile(dir + "/" + file);
  return text ? ParseMemoryLimit(*text) : std::nullopt;
}

}  // namespace

std::optional<uint64_t> ParseMemoryLimit(std::string_view text) {
  text = TrimSpace(text);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "4096\n" is trimmed and gives 4096, while "max", "512M", empty
  // text or a number too big for 64 bits gives no limit.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> CgroupMemoryLimit(const std::string& root, std::string_view procSelfCgroup) {
  std::optional<uint64_t> lowest;
  for (const CgroupLine& group : ParseCgroupLines(procSelfCgroup)) {
    if (group.unified) {
      lowest = LowerLimit(lowest, LowestUpward(root, group.path, [](const std::string& dir) {
                            return LimitIn(dir, "memory.max");
                          }));
    } else if (HasController(group.controllers, "memory")) {
      // Version 1 mounts each controller as its own hierarchy, hence the extra "/memory".
      lowest = LowerLimit(lowest, LowestUpward(root + "/memory", group.path, [](const std::string& dir) {
                            return LimitIn(dir, "memory.limit_in_bytes");
                          }));
    }
  }
  return lowest;
}

uint64_t UsableMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which the cast would turn into a huge size, so both values are
  // checked first.
  const uint64_t machine =
      pages > 0 && pageBytes > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) : 0;
  const std::optional<std::string> groups = ReadSmallFile("/proc/self/cgroup");
  if (!groups) return machine;
  const std::optional<uint64_t> limit = CgroupMemoryLimit("/sys/fs/cgroup", *groups);
  if (!limit) return machine;
  // Zero means unknown here, so it must not reach std::min, where it would win over a real limit.
  return machine == 0 ? *limit : std::min(machine, *limit);
}

}  // namespace quorvel
