// Reading the control groups a process belongs to, for the limits that
// bound it (memory_limit, cpu_limit). Nothing here fails: a file that cannot
// be read is no text, a line that cannot be parsed is skipped.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A small file's text; none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path);

// One line of /proc/self/cgroup, "<hierarchy id>:<controllers>:<path>".
// The v2 (unified) group is the line "0::<path>".
struct CgroupLine {
  bool unified = false;
  std::string_view controllers;  // comma-separated, v1 only
  std::string_view path;
};

// The lines of `procSelfCgroup`, viewing it.
std::vector<CgroupLine> ParseCgroupLines(std::string_view procSelfCgroup);

// Whether a v1 line's `controllers` name `controller`.
bool HasController(std::string_view controllers, std::string_view controller);

// The lower of two limits, either of which may be none.
template <class T>
std::optional<T> LowerLimit(std::optional<T> a, std::optional<T> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The lowest of `limitIn(directory)` over the group at `path` under `base`
// and the groups above it, up to `base` itself.
template <class LimitIn>
auto LowestUpward(const std::string& base, std::string_view path, LimitIn limitIn)
    -> decltype(limitIn(std::string())) {
  decltype(limitIn(std::string())) lowest;
  std::string group(path);
  while (!group.empty() && group.back() == '/') group.pop_back();
  for (;;) {
    lowest = LowerLimit(lowest, limitIn(base + group));
    if (group.empty()) break;
    const size_t slash = group.rfind('/');
    group.resize(slash == std::string::npos ? 0 : slash);
  }
  return lowest;
}

}  // namespace quorvel
