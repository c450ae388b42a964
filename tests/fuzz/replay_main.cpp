// Runs fuzz targets over files: `quorvel_fuzz_replay` alone runs every
// target over its seed corpus; `quorvel_fuzz_replay TARGET PATH...` runs one
// target over the given files and folders (to replay a crash).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace quorvel::fuzz {

// The map lives inside the function because Register is called from the static initialisers of
// other source files, whose order is unspecified. The first call builds it, so a target can
// register before this file's own globals exist. A namespace-scope map could still be
// unconstructed then.
std::map<std::string, Target>& Targets() {
  static std::map<std::string, Target> targets;
  return targets;
}

bool Register(const char* name, Target target) {
  // A second target with the same name would silently replace the first. The returned true only
  // gives the macro's static bool something to be initialised with.
  Targets()[name] = target;
  return true;
}

namespace {

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  } else {
    files.push_back(path);
  }
  // Directory iteration has no fixed order, so sorting makes each replay repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs `target` on every file; returns how many there were.
size_t Replay(Target target, const std::vector<std::filesystem::path>& paths) {
  size_t runs = 0;
  for (const auto& path : paths) {
    for (const auto& file : FilesUnder(path)) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The return value is ignored: a failed property ends the process through FuzzCheck's abort,
      // so reaching the count means the input passed.
      target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++runs;
    }
  }
  return runs;
}

}  // namespace
}  // namespace quorvel::fuzz

int main(int argc, char** argv) {
  using namespace quorvel::fuzz;
  if (argc >= 3) {
    auto it = Targets().find(argv[1]);
    if (it == Targets().end()) {
      std::cerr << "no such fuzz target: " << argv[1] << "\n";
      return 2;
    }
    std::vector<std::filesystem::path> paths(argv + 2, argv + argc);
    std::cout << argv[1] << ": " << Replay(it->second, paths) << " inputs\n";
    return 0;
  }
  const std::filesystem::path corpora = std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  for (const auto& [name, target] : Targets()) {
    const auto corpus = corpora / name;
    // A target without seeds is an error, as it would otherwise pass having run nothing.
    if (!std::filesystem::is_directory(corpus) || std::filesystem::is_empty(corpus)) {
      std::cerr << "fuzz target " << name << " has no seed corpus in " << corpus << "\n";
      return 1;
    }
    std::cout << name << ": " << Replay(target, {corpus}) << " inputs\n";
  }
  return 0;
}
