// Helpers of relationship discovery: which columns are worth relating, and
// the union-find that merges columns proven one-to-one.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model/field_profile.h"

namespace quorvel::relate {

// Disjoint sets over column names; a name not seen before is its own set.
class UnionFind {
 public:
  // The root of x's set (path-compressing).
  std::string Find(const std::string& x);
  // Merges the sets of a and b (union by rank).
  void Union(const std::string& a, const std::string& b);
  bool Connected(const std::string& a, const std::string& b) { return Find(a) == Find(b); }

 private:
  std::map<std::string, std::string> parent_;
  std::map<std::string, int> rank_;
};

// Lower-cases every code point (simple case mapping); invalid UTF-8 bytes
// are kept as they are.
std::string LowerText(std::string_view text);

// The column's inferred data type is floating-point: "float", "float64",
// "float32", "double", "decimal" or "number", in any letter case.
bool isFloat(const model::FieldProfile& fp);
// The column's inferred data type names an integer (contains "int").
bool isInteger(const model::FieldProfile& fp);

// A column takes part in relationship discovery unless it is near-unique
// (unique values are 95 % or more of its non-null cells), floating-point, or
// an integer column that is all null or has more than 50 distinct values
// making up more than a fifth of its non-null cells.
bool shouldConsider(const model::FieldProfile& fp);

}  // namespace quorvel::relate
