/*
 * Turns per-group field profiles and rules into rows of strings, with the cells chosen by column
 * name. Both flatteners work alike: they settle the column list, emit it as the header, then for
 * each group collect pointers to its entries, sort those and build one row per profile or rule.
 * Nothing is copied out of the groups until a cell is made, so the caller's map must stay
 * unchanged during the call.
 */
#include "output/flatten.h"

#include <algorithm>
#include <tuple>

namespace quorvel::output {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Returns a reference to one of its arguments, so both must outlive the result; the default lists
// qualify because they are function-local statics.
const std::vector<std::string>& OrDefault(const std::vector<std::string>& columns,
                                          const std::vector<std::string>& defaults) {
  return columns.empty() ? defaults : columns;
}

std::string FieldProfileCell(const std::string& column, const std::string& name, const model::FieldProfile& fp) {
  if (column == "FieldName") return name;
  if (column == "TotalCount") return std::to_string(fp.TotalCount);
  if (column == "DistinctCount") return std::to_string(fp.DistinctCount);
  if (column == "NullCount") return std::to_string(fp.NullCount);
  if (column == "InferredDataType") return fp.InferredDataType;
  if (column == "InferredMDMField") return fp.InferredMDMField;
  return std::string();
}

// Min and Max are in the default columns but have no branch here, so they take the final return.
std::string DQRuleCell(const std::string& column, const std::string& field, const model::DQRule& rule) {
  if (column == "FieldName") return field;
  if (column == "RuleType") return rule.RuleType;
  if (column == "Description") return rule.Description;
  return std::string();
}

// Sort key of a field within its group: those with a combined profile first
// (by SourceOrder), then by name.
struct FieldOrder {
  bool unprofiled;
  int sourceOrder;
  // Points at the caller's string, which must outlive the sort and the row building.
  const std::string* name;
  bool operator<(const FieldOrder& o) const {
    // False sorts before true, so {false, 7, "zip"} comes ahead of {true, 0, "age"}.
    return std::tie(unprofiled, sourceOrder, *name) < std::tie(o.unprofiled, o.sourceOrder, *o.name);
  }
};

FieldOrder OrderOf(const aggregate::AggregateResult& group, const std::string& field) {
  auto fp = group.FieldNameProfile.find(field);
  // Every unprofiled field gets the same order 0, which leaves the name to decide among them.
  if (fp == group.FieldNameProfile.end()) return {true, 0, &field};
  return {false, fp->second.SourceOrder, &field};
}

}  // namespace

const std::vector<std::string>& DefaultFieldColumns() {
  static const std::vector<std::string> columns = {"FieldName", "TotalCount",       "DistinctCount",
                                                   "NullCount", "InferredDataType", "InferredMDMField"};
  return columns;
}

const std::vector<std::string>& DefaultDQColumns() {
  static const std::vector<std::string> columns = {"FieldName", "RuleType", "Description", "Min", "Max"};
  return columns;
}

Rows FlattenGroupResultToCSV(const std::map<std::string, aggregate::AggregateResult>& groups,
                             const std::vector<std::string>& columns) {
  const std::vector<std::string>& cols = OrDefault(columns, DefaultFieldColumns());
  // The braces make a single row holding a copy of the column list, so empty groups still yield a
  // header.
  Rows rows{cols};
  for (const auto& [key, group] : groups) {
    std::vector<const std::pair<const std::string, model::FieldProfile>*> fields;
    fields.reserve(group.FieldNameProfile.size());
    for (const auto& entry : group.FieldNameProfile) fields.push_back(&entry);
    // The map is in name order already; a stable sort by SourceOrder keeps
    // names ascending among equal orders.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto* a, const auto* b) { return a->second.SourceOrder < b->second.SourceOrder; });
    for (const auto* entry : fields) {
      // This reference is good only until the next row is added, since growth may move the rows;
      // each pass takes a new one.
      std::vector<std::string>& row = rows.emplace_back();
      row.reserve(cols.size());
      for (const auto& column : cols) row.push_back(FieldProfileCell(column, entry->first, entry->second));
    }
  }
  return rows;
}

Rows FlattenDQResultsToCSV(const std::map<std::string, aggregate::AggregateResult>& groups,
                           const std::vector<std::string>& columns) {
  const std::vector<std::string>& cols = OrDefault(columns, DefaultDQColumns());
  Rows rows{cols};
  for (const auto& [key, group] : groups) {
    std::vector<std::pair<FieldOrder, const std::vector<model::DQRule>*>> fields;
    fields.reserve(group.FieldDQRules.size());
    for (const auto& [field, rules] : group.FieldDQRules) fields.emplace_back(OrderOf(group, field), &rules);
    // The comparison ends with the name, so a plain sort gives a fixed order without relying on
    // stability.
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, rules] : fields) {
      // A field with an empty rule list adds no row.
      for (const model::DQRule& rule : *rules) {
        std::vector<std::string>& row = rows.emplace_back();
        row.reserve(cols.size());
        for (const auto& column : cols) row.push_back(DQRuleCell(column, *order.name, rule));
      }
    }
  }
  return rows;
}

}  // namespace quorvel::output
