#include "model/validation_types.h"

namespace quorvel::model {

void WriteJson(JsonWriter& w, const ValidationItem& v) {
  w.BeginObject();
  WriteMember(w, "Value", v.Value);
  WriteMember(w, "Count", v.Count);
  if (v.Percent != 0) WriteMember(w, "Percent", v.Percent);
  WriteMember(w, "RuleType", v.RuleType);
  WriteMember(w, "Reason", v.Reason);
  WriteMember(w, "Severity", v.Severity);
  if (v.Suggestion && !v.Suggestion->empty()) WriteMember(w, "Suggestion", *v.Suggestion);
  if (!v.Evidence.empty()) WriteMember(w, "Evidence", v.Evidence);
  if (!v.SampleRowNumbers.empty()) WriteMember(w, "SampleRowNumbers", v.SampleRowNumbers);
  if (!v.RuleId.empty()) WriteMember(w, "RuleId", v.RuleId);
  if (!v.MDMType.empty()) WriteMember(w, "MDMType", v.MDMType);
  if (!v.MDMField.empty()) WriteMember(w, "MDMField", v.MDMField);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ValidationSummary& v) {
  w.BeginObject();
  WriteMember(w, "Total", v.Total);
  WriteMember(w, "ByReason", v.ByReason);
  WriteMember(w, "Severity", v.Severity);
  WriteMember(w, "Items", v.Items);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvedRegex& v) {
  w.BeginObject();
  WriteMember(w, "RuleId", v.RuleId);
  WriteMember(w, "Desc", v.Desc);
  // A compiled pattern has no document form of its own; its text is in Desc
  // and in the MDM definition.
  w.Key("Re");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvedFormat& v) {
  w.BeginObject();
  WriteMember(w, "Kind", v.Kind);
  WriteMember(w, "ParserTag", v.ParserTag);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvedValidators& v) {
  w.BeginObject();
  WriteMember(w, "NotNullEnabled", v.NotNullEnabled);
  WriteMember(w, "NotNullRuleId", v.NotNullRuleId);
  WriteMember(w, "NotNullSuggestion", v.NotNullSuggestion);
  WriteMember(w, "MaxLength", v.MaxLength);
  WriteMember(w, "MaxLengthRuleId", v.MaxLengthRuleId);
  WriteMember(w, "Regexes", v.Regexes);
  WriteMember(w, "Format", v.Format);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, ValidationItem& v) {
  r.Field(j, "Value", v.Value);
  r.Field(j, "Count", v.Count);
  r.Field(j, "Percent", v.Percent);
  r.Field(j, "RuleType", v.RuleType);
  r.Field(j, "Reason", v.Reason);
  r.Field(j, "Severity", v.Severity);
  r.Field(j, "Suggestion", v.Suggestion);
  r.Field(j, "Evidence", v.Evidence);
  r.Field(j, "SampleRowNumbers", v.SampleRowNumbers);
  r.Field(j, "RuleId", v.RuleId);
  r.Field(j, "MDMType", v.MDMType);
  r.Field(j, "MDMField", v.MDMField);
}

void ReadJson(JsonReader& r, const Json& j, ValidationSummary& v) {
  r.Field(j, "Total", v.Total);
  r.Field(j, "ByReason", v.ByReason);
  r.Field(j, "Severity", v.Severity);
  r.Field(j, "Items", v.Items);
}

void ReadJson(JsonReader& r, const Json& j, ResolvedFormat& v) {
  r.Field(j, "Kind", v.Kind);
  r.Field(j, "ParserTag", v.ParserTag);
}

void ReadJson(JsonReader& r, const Json& j, ResolvedValidators& v) {
  r.Field(j, "NotNullEnabled", v.NotNullEnabled);
  r.Field(j, "NotNullRuleId", v.NotNullRuleId);
  r.Field(j, "NotNullSuggestion", v.NotNullSuggestion);
  r.Field(j, "MaxLength", v.MaxLength);
  r.Field(j, "MaxLengthRuleId", v.MaxLengthRuleId);
  r.Field(j, "Format", v.Format);
}

}  // namespace quorvel::model
