#include "model/outlier_types.h"

namespace quorvel::model {
namespace {

// One list of (key, member) pairs drives reading and writing of both
// records, so the key spelling and order live in one place.
template <class Record, class Fn>
void ForEachSetting(Record& v, Fn&& fn) {
  fn("Enabled", v.Enabled);
  fn("IgnoreFreeText", v.IgnoreFreeText);
  fn("FreeTextAvgLenThreshold", v.FreeTextAvgLenThreshold);
  fn("MinRareCount", v.MinRareCount);
  fn("MinRarePercent", v.MinRarePercent);
  fn("UseMADForLength", v.UseMADForLength);
  fn("LengthMADK", v.LengthMADK);
  fn("UseIQRForNumeric", v.UseIQRForNumeric);
  fn("IQRFenceK", v.IQRFenceK);
  fn("MinStructurePercent", v.MinStructurePercent);
  fn("NearConstantDominance", v.NearConstantDominance);
  fn("MinYear", v.MinYear);
  fn("MaxYearOffset", v.MaxYearOffset);
  fn("MaxFlaggedPercent", v.MaxFlaggedPercent);
  fn("CaseFold", v.CaseFold);
  fn("TrimWhitespace", v.TrimWhitespace);
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, OutlierDefaults& v) {
  ForEachSetting(v, [&](const char* key, auto& member) { r.Field(j, key, member); });
}

void WriteJson(JsonWriter& w, const OutlierDefaults& v) {
  w.BeginObject();
  ForEachSetting(v, [&](const char* key, const auto& member) { WriteMember(w, key, member); });
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, OutlierConfig& v) {
  ForEachSetting(v, [&](const char* key, auto& member) { r.Field(j, key, member); });
  r.Field(j, "AllowedValues", v.AllowedValues);
  r.Field(j, "ExpectedStructures", v.ExpectedStructures);
  r.Field(j, "Aliases", v.Aliases);
}

void WriteJson(JsonWriter& w, const OutlierConfig& v) {
  w.BeginObject();
  auto optional_member = [&](const char* key, const auto& member) {
    if (member) WriteMember(w, key, *member);
  };
  ForEachSetting(v, optional_member);
  optional_member("AllowedValues", v.AllowedValues);
  optional_member("ExpectedStructures", v.ExpectedStructures);
  optional_member("Aliases", v.Aliases);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const OutlierItem& v) {
  w.BeginObject();
  if (!v.Value.empty()) WriteMember(w, "Value", v.Value);
  WriteMember(w, "Count", v.Count);
  WriteMember(w, "Percent", v.Percent);
  WriteMember(w, "Reasons", v.Reasons);
  if (!v.Scores.empty()) WriteMember(w, "Scores", v.Scores);
  if (!v.Examples.empty()) WriteMember(w, "Examples", v.Examples);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const OutlierSummary& v) {
  w.BeginObject();
  WriteMember(w, "Total", v.Total);
  WriteMember(w, "ByReason", v.ByReason);
  WriteMember(w, "Severity", v.Severity);
  WriteMember(w, "Items", v.Items);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, OutlierItem& v) {
  r.Field(j, "Value", v.Value);
  r.Field(j, "Count", v.Count);
  r.Field(j, "Percent", v.Percent);
  r.Field(j, "Reasons", v.Reasons);
  r.Field(j, "Scores", v.Scores);
  r.Field(j, "Examples", v.Examples);
}

void ReadJson(JsonReader& r, const Json& j, OutlierSummary& v) {
  r.Field(j, "Total", v.Total);
  r.Field(j, "ByReason", v.ByReason);
  r.Field(j, "Severity", v.Severity);
  r.Field(j, "Items", v.Items);
}

}  // namespace quorvel::model
