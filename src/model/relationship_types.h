// Records of column relationships (one-to-one, many-to-one, ...).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

struct KeyValuePairStr {
  std::string Key;
  std::string Value;
};

// One evaluated (or seeded) ordered pair of columns.
struct FieldRelationship {
  std::string BaseFieldName;
  std::string TargetFieldName;
  // "1:1", "1:N", "N:1", "N:N" or "Unknown".
  std::string Relationship;
  int SampledBaseValues = 0;
  int SampledPairs = 0;
  double Coverage = 0;
  double AvgConsistency = 0;
  double DistinctTPerBMean = 0;
  double DistinctBPerTMean = 0;
  double DivergentRatio = 0;
  std::vector<KeyValuePairStr> EvidenceTopExamples;
  std::string Notes;
};

// A column's view of the relationships it takes part in.
struct PerFieldRelationships {
  std::string Field;
  std::map<std::string, FieldRelationship> Outgoing;
  std::map<std::string, FieldRelationship> Incoming;
  std::vector<std::string> DisplayLines;
};

void WriteJson(JsonWriter& w, const KeyValuePairStr& v);
void WriteJson(JsonWriter& w, const FieldRelationship& v);
void WriteJson(JsonWriter& w, const PerFieldRelationships& v);
void ReadJson(JsonReader& r, const Json& j, KeyValuePairStr& v);
void ReadJson(JsonReader& r, const Json& j, FieldRelationship& v);
void ReadJson(JsonReader& r, const Json& j, PerFieldRelationships& v);

}  // namespace quorvel::model
