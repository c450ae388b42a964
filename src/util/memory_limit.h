// How much memory this process may use.
//
// The machine's physical memory is not the answer inside a container: a
// control group may hold the process to much less, and a program that sizes
// itself by the machine is then killed for using what it thought it had.
// UsableMemoryBytes is the smaller of the machine's memory and the limit of
// every control group above the process (cgroup v2 "memory.max", v1
// "memory.limit_in_bytes"), read from /proc/self/cgroup and the hierarchy
// under /sys/fs/cgroup. Nothing here fails: what cannot be read sets no
// limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The smaller of the machine's physical memory and its control groups'
// limits; 0 when not even the machine's memory can be told.
uint64_t UsableMemoryBytes();

// A limit file's contents: a number of bytes, or "max" (no limit, as is
// anything unreadable).
std::optional<uint64_t> ParseMemoryLimit(std::string_view text);

// The lowest memory limit of the control groups that `procSelfCgroup` (the
// text of /proc/self/cgroup) names, looked for under `root` (normally
// /sys/fs/cgroup) at the group's own level and every level above it: the v2
// group (line "0::<path>") in <root><path>/memory.max, the v1 memory group
// (a line "<n>:memory:<path>") in <root>/memory<path>/memory.limit_in_bytes.
std::optional<uint64_t> CgroupMemoryLimit(const std::string& root, std::string_view procSelfCgroup);

}  // namespace quorvel
