// The differences between a data source's profile and an earlier one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

// One property whose value differs between the two profiles.
struct FieldValueComparison {
  std::string Property;
  Json PreviousValue;
  Json CurrentValue;
};

struct ProfileComparison {
  std::string CurrDataSourceID;
  std::string PrevDataSourceID;
  int64_t CurrProfileTS = 0;
  int64_t PrevProfileTS = 0;
  int64_t ComparisonTimestamp = 0;
  std::vector<FieldValueComparison> RecordComparison;
  std::map<std::string, std::vector<FieldValueComparison>> FieldComparisonMap;
  std::vector<std::string> AddedFields;
  std::vector<std::string> RemovedFields;
  // Absent when no column was renamed.
  std::optional<std::vector<std::string>> ChangedFields;
};

void WriteJson(JsonWriter& w, const FieldValueComparison& v);
void WriteJson(JsonWriter& w, const ProfileComparison& v);
void ReadJson(JsonReader& r, const Json& j, FieldValueComparison& v);
void ReadJson(JsonReader& r, const Json& j, ProfileComparison& v);

}  // namespace quorvel::model
