// Flatteners that turn the cross-file aggregate into CSV rows: one row per
// combined field profile, or one row per data-quality rule. The first row is
// always the column list. Columns a flattener does not know give empty cells.
//
// Output order is deterministic so two runs over the same files produce the
// same file: groups in ascending key order; within a group, field profiles
// by SourceOrder then field name; rules of a field in list order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "aggregate/aggregator.h"

namespace quorvel::output {

// Columns used when the caller passes none (the "field" and "dq" sets of the
// command presets).
const std::vector<std::string>& DefaultFieldColumns();  // FieldName, TotalCount, DistinctCount,
                                                        // NullCount, InferredDataType, InferredMDMField
const std::vector<std::string>& DefaultDQColumns();     // FieldName, RuleType, Description, Min, Max

// One row per combined field profile of every group. Known columns:
// FieldName (the profile's map key), TotalCount, DistinctCount, NullCount
// (decimal), InferredDataType, InferredMDMField.
std::vector<std::vector<std::string>> FlattenGroupResultToCSV(
    const std::map<std::string, aggregate::AggregateResult>& groups, const std::vector<std::string>& columns);

// One row per rule of every entry of every group's FieldDQRules. Known
// columns: FieldName (the entry's key), RuleType, Description. Min and Max
// stay empty, as does any other column. Fields that have a combined profile
// come first, by its SourceOrder then name; the others follow by name.
std::vector<std::vector<std::string>> FlattenDQResultsToCSV(
    const std::map<std::string, aggregate::AggregateResult>& groups, const std::vector<std::string>& columns);

}  // namespace quorvel::output
