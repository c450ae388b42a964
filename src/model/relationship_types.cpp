#include "model/relationship_types.h"

namespace quorvel::model {
namespace {

template <class Record, class Fn>
void ForEachRelationshipMember(Record& v, Fn&& fn) {
  fn("BaseFieldName", v.BaseFieldName);
  fn("TargetFieldName", v.TargetFieldName);
  fn("Relationship", v.Relationship);
  fn("SampledBaseValues", v.SampledBaseValues);
  fn("SampledPairs", v.SampledPairs);
  fn("Coverage", v.Coverage);
  fn("AvgConsistency", v.AvgConsistency);
  fn("DistinctTPerBMean", v.DistinctTPerBMean);
  fn("DistinctBPerTMean", v.DistinctBPerTMean);
  fn("DivergentRatio", v.DivergentRatio);
  fn("EvidenceTopExamples", v.EvidenceTopExamples);
  fn("Notes", v.Notes);
}

}  // namespace

void WriteJson(JsonWriter& w, const KeyValuePairStr& v) {
  w.BeginObject();
  WriteMember(w, "Key", v.Key);
  WriteMember(w, "Value", v.Value);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, KeyValuePairStr& v) {
  r.Field(j, "Key", v.Key);
  r.Field(j, "Value", v.Value);
}

void WriteJson(JsonWriter& w, const FieldRelationship& v) {
  w.BeginObject();
  ForEachRelationshipMember(v, [&](const char* key, const auto& m) { WriteMember(w, key, m); });
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldRelationship& v) {
  ForEachRelationshipMember(v, [&](const char* key, auto& m) { r.Field(j, key, m); });
}

void WriteJson(JsonWriter& w, const PerFieldRelationships& v) {
  w.BeginObject();
  WriteMember(w, "field", v.Field);
  WriteMember(w, "outgoing", v.Outgoing);
  WriteMember(w, "incoming", v.Incoming);
  WriteMember(w, "displayLines", v.DisplayLines);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, PerFieldRelationships& v) {
  r.Field(j, "field", v.Field);
  r.Field(j, "outgoing", v.Outgoing);
  r.Field(j, "incoming", v.Incoming);
  r.Field(j, "displayLines", v.DisplayLines);
}

}  // namespace quorvel::model
