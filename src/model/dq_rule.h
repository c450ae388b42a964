// The data-quality rule record, shared by the MDM catalogue (its rules per
// field), rule inference and validator resolution.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

struct DQRule {
  std::string FieldName;
  std::string RuleType;
  // Absent and empty differ: absent is written as null.
  std::optional<std::vector<std::string>> ExpectedValues;
  std::optional<double> Min;
  std::optional<double> Max;
  std::optional<int> MaxLength;
  std::optional<std::string> DefaultValue;
  std::string Description;
};

void ReadJson(JsonReader& r, const Json& j, DQRule& v);
void WriteJson(JsonWriter& w, const DQRule& v);

}  // namespace quorvel::model
