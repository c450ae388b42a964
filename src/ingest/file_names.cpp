/*
 * Turns paths and free text into names by string work alone, and removes files from disk.
 * DeriveDataSourceNames builds on NormalizeKeyToFilename, so directories and drive prefixes never
 * reach the identifier. The functions share no state.
 */
#include "ingest/file_names.h"

#include <cctype>
#include <filesystem>

#include "util/logger.h"

namespace quorvel::ingest {

std::string NormalizeKeyToFilename(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // Runs before the empty check, so that a bare "C:" also gives ".".
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p.erase(0, 2);
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string SafeFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Control bytes too: a NUL would cut the path short when the name is
    // used to open a file, so two uploads could land on one file.
    if (c == ' ' || c == '.' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out.push_back('_');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

DataSourceNames DeriveDataSourceNames(std::string_view path) {
  std::string base = NormalizeKeyToFilename(path);
  // Without a dot, find gives npos and the whole name is the stem.
  std::string stem = base.substr(0, base.find('.'));
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t us = stem.find('_', start);
    // For the last part `us` is npos, and substr clamps the oversized count to the end of the
    // stem.
    parts.push_back(stem.substr(start, us - start));
    if (us == std::string::npos) break;
    start = us + 1;
  }
  // A lone part stays: "sales.csv" gives "sales" twice.
  if (parts.size() > 1) parts.pop_back();
  DataSourceNames names;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) {
      names.ID += '_';
      names.Name += ' ';
    }
    names.ID += parts[i];
    names.Name += parts[i];
  }
  return names;
}

void DeleteFiles(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    LogDebug("file:", path);
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so the later paths are still
    // tried.
    std::filesystem::remove(path, ec);
  }
}

}  // namespace quorvel::ingest
