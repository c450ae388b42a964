#include "model/mdm_types.h"

namespace quorvel::model {

void ReadJson(JsonReader& r, const Json& j, MDMFieldStructure& v) {
  r.Field(j, "KeyStructure", v.KeyStructure);
  r.Field(j, "HasLetters", v.HasLetters);
  r.Field(j, "HasNumbers", v.HasNumbers);
  r.Field(j, "HasSpecial", v.HasSpecial);
  r.Field(j, "HasCurrency", v.HasCurrency);
}

void WriteJson(JsonWriter& w, const MDMFieldStructure& v) {
  w.BeginObject();
  WriteMember(w, "KeyStructure", v.KeyStructure);
  WriteMember(w, "HasLetters", v.HasLetters);
  WriteMember(w, "HasNumbers", v.HasNumbers);
  WriteMember(w, "HasSpecial", v.HasSpecial);
  WriteMember(w, "HasCurrency", v.HasCurrency);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, MDMFieldDefinition& v) {
  r.Field(j, "FieldName", v.FieldName);
  r.Field(j, "FriendlyName", v.FriendlyName);
  r.Field(j, "FieldDescription", v.FieldDescription);
  r.Field(j, "MDMType", v.MDMType);
  r.Field(j, "IsMatchCandidate", v.IsMatchCandidate);
  r.Field(j, "DataType", v.DataType);
  r.Field(j, "HasMultipleDT", v.HasMultipleDT);
  r.Field(j, "Structure", v.Structure);
  r.Field(j, "Precision", v.Precision);
  r.Field(j, "AliasArr", v.AliasArr);
  r.Field(j, "IsPII", v.IsPII);
  r.Field(j, "Regex", v.Regex);
  r.Field(j, "RegexDescription", v.RegexDescription);
  r.Field(j, "DQRules", v.DQRules);
  r.Field(j, "Outlier", v.Outlier);
}

void WriteJson(JsonWriter& w, const MDMFieldDefinition& v) {
  w.BeginObject();
  WriteMember(w, "FieldName", v.FieldName);
  WriteMember(w, "FriendlyName", v.FriendlyName);
  WriteMember(w, "FieldDescription", v.FieldDescription);
  WriteMember(w, "MDMType", v.MDMType);
  WriteMember(w, "IsMatchCandidate", v.IsMatchCandidate);
  WriteMember(w, "DataType", v.DataType);
  WriteMember(w, "HasMultipleDT", v.HasMultipleDT);
  WriteMember(w, "Structure", v.Structure);
  WriteMember(w, "Precision", v.Precision);
  WriteMember(w, "AliasArr", v.AliasArr);
  WriteMember(w, "IsPII", v.IsPII);
  WriteMember(w, "Regex", v.Regex);
  WriteMember(w, "RegexDescription", v.RegexDescription);
  WriteMember(w, "DQRules", v.DQRules);
  if (v.Outlier) WriteMember(w, "Outlier", *v.Outlier);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, MDMType& v) {
  r.Field(j, "TypeName", v.TypeName);
  r.Field(j, "MDMSubTypes", v.MDMSubTypes);
  r.Field(j, "Fields", v.Fields);
  r.Field(j, "PrefixHints", v.PrefixHints);
  r.Field(j, "CanonicalFields", v.CanonicalFields);
  r.Field(j, "CanonicalComposites", v.CanonicalComposites);
  r.Field(j, "Outlier", v.Outlier);
}

void WriteJson(JsonWriter& w, const MDMType& v) {
  w.BeginObject();
  WriteMember(w, "TypeName", v.TypeName);
  WriteMember(w, "MDMSubTypes", v.MDMSubTypes);
  WriteMember(w, "Fields", v.Fields);
  WriteMember(w, "PrefixHints", v.PrefixHints);
  WriteMember(w, "CanonicalFields", v.CanonicalFields);
  WriteMember(w, "CanonicalComposites", v.CanonicalComposites);
  if (v.Outlier) WriteMember(w, "Outlier", *v.Outlier);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, WhyTrail& v) {
  r.Field(j, "signal", v.Signal);
  r.Field(j, "weight", v.Weight);
  r.Field(j, "detail", v.Detail);
  r.Field(j, "evidence", v.Evidence);
}

void WriteJson(JsonWriter& w, const WhyTrail& v) {
  w.BeginObject();
  WriteMember(w, "signal", v.Signal);
  WriteMember(w, "weight", v.Weight);
  WriteMember(w, "detail", v.Detail);
  if (!v.Evidence.empty()) WriteMember(w, "evidence", v.Evidence);
  w.EndObject();
}

Result<MDMTypeMap> ParseMDMCatalogue(std::string_view text) {
  MDMTypeMap types;
  Status st = ReadJsonInto(text, types);
  if (!st.ok()) return st.error();
  return types;
}

}  // namespace quorvel::model
