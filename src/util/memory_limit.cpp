/*
 * Works out how much memory the process may use: the machine's physical memory, lowered by any
 * cgroup limit that applies. UsableMemoryBytes passes the process's group list to
 * CgroupMemoryLimit, which chooses the v1 or v2 limit file for a line and has LowestUpward check
 * the group and its ancestors. Throughout, an empty optional means that no limit was found, so a
 * file that cannot be read or holds no plain number leaves the result as it was.
 */
#include "util/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "util/text.h"

namespace quorvel {
namespace {

// A small file's text; none when it cannot be read.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<uint64_t> ReadLimit(const std::string& path) {
  const std::optional<std::string> text = ReadText(path);
  return text ? ParseMemoryLimit(*text) : std::nullopt;
}

std::optional<uint64_t> Lower(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The lowest limit in `file` of the group at `path` under `base` and of the
// groups above it, up to `base` itself.
std::optional<uint64_t> LowestUpward(const std::string& base, std::string_view path, const char* file) {
  std::optional<uint64_t> lowest;
  std::string group(path);
  while (!group.empty() && group.back() == '/') group.pop_back();
  // For "/a/b" this reads the file under base/a/b, base/a and then base. The exit test follows the
  // read so that base itself is included.
  for (;;) {
    lowest = Lower(lowest, ReadLimit(base + group + "/" + file));
    if (group.empty()) break;
    const size_t slash = group.rfind('/');
    group.resize(slash == std::string::npos ? 0 : slash);
  }
  return lowest;
}

}  // namespace

// The whole trimmed text must be a decimal number that fits 64 bits. The word "max", which cgroup
// v2 uses for no limit, therefore yields nothing, as do empty text and "12x".
std::optional<uint64_t> ParseMemoryLimit(std::string_view text) {
  text = TrimSpace(text);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> CgroupMemoryLimit(const std::string& root, std::string_view procSelfCgroup) {
  std::optional<uint64_t> lowest;
  while (!procSelfCgroup.empty()) {
    const size_t end = procSelfCgroup.find('\n');
    const std::string_view line = procSelfCgroup.substr(0, end);
    procSelfCgroup = end == std::string_view::npos ? std::string_view() : procSelfCgroup.substr(end + 1);
    // <hierarchy id>:<controllers>:<path>
    const size_t first = line.find(':');
    // Only the first two colons split the line, so the path may contain colons of its own.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // A v2 entry has the form "0::/group". A v1 entry such as "5:cpu,memory:/group" names its
    // controllers and is handled by the loop below.
    if (id == "0" && controllers.empty()) {
      lowest = Lower(lowest, LowestUpward(root, path, "memory.max"));
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const size_t comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // Names are compared whole, so a controller that merely contains "memory" does not match.
      if (name == "memory") {
        lowest = Lower(lowest, LowestUpward(root + "/memory", path, "memory.limit_in_bytes"));
        break;
      }
    }
  }
  return lowest;
}

uint64_t UsableMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure; 0 then stands for an unknown machine size.
  const uint64_t machine =
      pages > 0 && pageBytes > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) : 0;
  const std::optional<std::string> groups = ReadText("/proc/self/cgroup");
  if (!groups) return machine;
  const std::optional<uint64_t> limit = CgroupMemoryLimit("/sys/fs/cgroup", *groups);
  if (!limit) return machine;
  // An unknown machine size must not enter the minimum, or its 0 would override a real limit.
  return machine == 0 ? *limit : std::min(machine, *limit);
}

}  // namespace quorvel
