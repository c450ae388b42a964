/*
 * Reads the small files that describe control groups and cuts their text into parts. A caller
 * reads the text, splits it into lines, then tests a line's controllers. The parsed lines are
 * views into the caller's text, so that text must outlive them.
 */
#include "util/cgroups.h"

#include <fstream>
#include <sstream>

namespace quorvel {

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<CgroupLine> ParseCgroupLines(std::string_view procSelfCgroup) {
  std::vector<CgroupLine> lines;
  while (!procSelfCgroup.empty()) {
    const size_t end = procSelfCgroup.find('\n');
    const std::string_view line = procSelfCgroup.substr(0, end);
    procSelfCgroup = end == std::string_view::npos ? std::string_view() : procSelfCgroup.substr(end + 1);
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // A line with fewer than two colons is skipped. Later colons stay in the path: "4:cpu:/a:b"
    // gives the path "/a:b".
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    lines.push_back({id == "0" && controllers.empty(), controllers, line.substr(second + 1)});
  }
  return lines;
}

bool HasController(std::string_view controllers, std::string_view controller) {
  for (std::string_view rest = controllers; !rest.empty();) {
    const size_t comma = rest.find(',');
    // Whole names are compared, so "cpu" is not found in "cpuacct,cpuset".
    if (rest.substr(0, comma) == controller) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

}  // namespace quorvel
