#include "ingest/header.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "util/logger.h"
#include "util/text.h"

namespace quorvel::ingest {
namespace {

// Length of the UTF-8 sequence starting with `lead` (1 for ASCII and for
// bytes that cannot start a sequence, so invalid input still advances).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  return 1;
}

bool IsFieldNameCutset(char c) {
  switch (c) {
    case ' ': case ',': case '.': case ':': case '\'': case '"': case '/': case '\\':
    case '~': case '[': case ']': case '{': case '}': case '<': case '>':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> normalizeHeader(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string_view cell = cells[i];
    if (cell.size() >= 3 && cell.substr(0, 3) == "\xEF\xBB\xBF") cell.remove_prefix(3);
    std::string name(TrimSpace(cell));
    if (name.empty()) name = "col_" + std::to_string(i + 1);
    out.push_back(std::move(name));
  }
  return out;
}

void dedupeHeader(std::vector<std::string>& names) {
  // A name as read is never renamed for a generated one: generated names
  // skip every name the header holds and every name already given out.
  const std::set<std::string> as_read(names.begin(), names.end());
  std::set<std::string> given;
  std::map<std::string, int> seen;
  for (auto& name : names) {
    int& count = seen[name];
    ++count;
    if (given.insert(name).second) continue;
    for (int n = count;; ++n) {
      std::string candidate = name + "_" + std::to_string(n);
      if (!as_read.contains(candidate) && given.insert(candidate).second) {
        name = std::move(candidate);
        break;
      }
    }
  }
}

std::vector<std::string> CreateDynamicFieldNames(const std::vector<std::string>& header) {
  std::vector<std::string> names;
  names.reserve(header.size());
  for (const auto& cell : header) {
    std::string_view s = cell;
    while (!s.empty() && IsFieldNameCutset(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsFieldNameCutset(s.back())) s.remove_suffix(1);
    std::string name;
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (std::isalnum(c) && c < 0x80) {
        name.push_back(static_cast<char>(c));
        ++i;
      } else if (c == '_') {
        name.push_back('_');
        ++i;
      } else {
        // One underscore per character, however many bytes it takes.
        name.push_back('_');
        i += std::min(SequenceLength(c), s.size() - i);
      }
    }
    names.push_back(std::move(name));
  }
  LogDebug("fields:", static_cast<int>(names.size()), static_cast<int>(header.size()),
      names.empty() ? std::string() : names.front());
  return names;
}

std::string normalizeFieldName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '_' || c == ' ' || c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace quorvel::ingest
