// The folders of src/ form layers: a folder may include its own headers and
// those of the folders below it, never one above. This test reads every
// `#include "folder/..."` line under src/ and fails on an include that points
// upwards, naming the file, the line and both folders, and on a folder that
// has no place in the order yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The allowed order, lowest first: the one place that says which folder may
// include which. A new folder goes where its includes put it.
const std::vector<std::string>& LayerOrder() {
  static const std::vector<std::string> order = {
      "util",                                              // no project includes
      "model",                                             // plain records and their JSON binding
      "config",                                            // documents and settings
      "run",                                               // the run's shared state
      "infer", "ingest", "profile", "mdm", "validate",     // subsystems, each above the ones it uses
      "relate", "match", "cloud",                          //
      "aggregate", "output",                               // combining and writing results
      "flow",                                              // the flow engine and run set-up
      "server", "cli",                                     // the faces
      "web",                                               // embedded pages (no C++ includes)
  };
  return order;
}

struct Include {
  std::string file;
  int line = 0;
  std::string from;
  std::string to;
};

std::vector<Include> ProjectIncludes(const fs::path& src) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)re");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end()) continue;  // src/main.cpp
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
    std::ifstream in(entry.path());
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      std::smatch m;
      if (std::regex_search(text, m, include)) {
        out.push_back({rel.generic_string(), number, rel.begin()->string(), m[1].str()});
      }
    }
  }
  return out;
}

int Rank(const std::string& folder) {
  const auto& order = LayerOrder();
  auto it = std::find(order.begin(), order.end(), folder);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

TEST(Layering, NoFolderIncludesAHigherOne) {
  const fs::path src = fs::path(QUORVEL_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;

  std::vector<std::string> problems;
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_directory() && Rank(entry.path().filename().string()) < 0) {
      problems.push_back("src/" + entry.path().filename().string() + " has no place in the layer order");
    }
  }
  const std::vector<Include> includes = ProjectIncludes(src);
  ASSERT_FALSE(includes.empty());
  for (const Include& inc : includes) {
    const int from = Rank(inc.from);
    const int to = Rank(inc.to);
    if (to < 0) {
      problems.push_back(inc.file + ":" + std::to_string(inc.line) + " includes unknown folder " + inc.to);
    } else if (from >= 0 && to > from) {
      problems.push_back(inc.file + ":" + std::to_string(inc.line) + " (" + inc.from + ") includes higher " + inc.to);
    }
  }
  EXPECT_THAT(problems, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvel
