#include "model/dq_rule.h"

namespace quorvel::model {

void ReadJson(JsonReader& r, const Json& j, DQRule& v) {
  r.Field(j, "fieldName", v.FieldName);
  r.Field(j, "ruleType", v.RuleType);
  r.Field(j, "expectedValues", v.ExpectedValues);
  r.Field(j, "min", v.Min);
  r.Field(j, "max", v.Max);
  r.Field(j, "maxLength", v.MaxLength);
  r.Field(j, "defaultValue", v.DefaultValue);
  r.Field(j, "description", v.Description);
}

void WriteJson(JsonWriter& w, const DQRule& v) {
  w.BeginObject();
  WriteMember(w, "fieldName", v.FieldName);
  WriteMember(w, "ruleType", v.RuleType);
  WriteMember(w, "expectedValues", v.ExpectedValues);
  if (v.Min) WriteMember(w, "min", *v.Min);
  if (v.Max) WriteMember(w, "max", *v.Max);
  if (v.MaxLength) WriteMember(w, "maxLength", *v.MaxLength);
  if (v.DefaultValue) WriteMember(w, "defaultValue", *v.DefaultValue);
  WriteMember(w, "description", v.Description);
  w.EndObject();
}

}  // namespace quorvel::model
