/*
 * Groups column names proven one-to-one into disjoint sets, and decides from a column's counts and
 * type whether it is worth relating. Find is where a name first gets its parent and rank, and
 * Union calls it for both names before touching either map. The type tests lower-case the inferred
 * type first, so shouldConsider does not depend on letter case.
 */
#include "relate/relations_helper.h"

#include <array>

#include <utf8proc.h>

namespace quorvel::relate {

std::string UnionFind::Find(const std::string& x) {
  auto it = parent_.find(x);
  if (it == parent_.end()) {
    parent_.emplace(x, x);
    rank_.emplace(x, 0);
    return x;
  }
  std::string root = x;
  while (parent_[root] != root) root = parent_[root];
  // Path compression: every name on the way now points at the root.
  std::string cur = x;
  while (cur != root) {
    std::string next = parent_[cur];
    parent_[cur] = root;
    cur = std::move(next);
  }
  return root;
}

void UnionFind::Union(const std::string& a, const std::string& b) {
  const std::string ra = Find(a);
  const std::string rb = Find(b);
  if (ra == rb) return;
  // Both roots already have a rank, because Find enters one for each new name. The rank grows only
  // on a tie, which keeps the trees shallow.
  int& rankA = rank_[ra];
  int& rankB = rank_[rb];
  if (rankA < rankB) {
    parent_[ra] = rb;
  } else if (rankB < rankA) {
    parent_[rb] = ra;
  } else {
    parent_[rb] = ra;
    ++rankA;
  }
}

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // An undecodable byte is copied and skipped alone, so decoding resumes at the very next byte.
    if (n <= 0) {
      out.push_back(static_cast<char>(c));
      ++p;
      --left;
      continue;
    }
    std::array<utf8proc_uint8_t, 4> buf{};
    const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf.data());
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

bool isFloat(const model::FieldProfile& fp) {
  const std::string t = LowerText(fp.InferredDataType);
  return t == "float" || t == "float64" || t == "float32" || t == "double" || t == "decimal" || t == "number";
}

bool isInteger(const model::FieldProfile& fp) { return LowerText(fp.InferredDataType).find("int") != std::string::npos; }

bool shouldConsider(const model::FieldProfile& fp) {
  const uint32_t nonNull = fp.TotalCount >= fp.NullCount ? fp.TotalCount - fp.NullCount : 0;
  const double uniqueness = nonNull > 0 ? static_cast<double>(fp.UniqueCount) / nonNull : 0;
  // With 1000 cells, 200 of them null, 760 unique values give 760 / 800 = 0.95, which already
  // excludes the column.
  if (uniqueness >= 0.95) return false;
  if (isFloat(fp)) return false;
  if (isInteger(fp)) {
    if (nonNull == 0) return false;
    const double distinctRatio = static_cast<double>(fp.DistinctCount) / nonNull;
    // 60 distinct values in 200 cells (0.3) exclude the column, while 60 in 1000 (0.06) keep it.
    if (fp.DistinctCount > 50 && distinctRatio > 0.2) return false;
  }
  return true;
}

}  // namespace quorvel::relate
