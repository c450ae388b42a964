/*
 * Gives a rule its JSON form through one member list used in both directions, so each key is
 * paired with its field once.
 */
#include "model/dq_rule.h"

#include "util/json_members.h"

namespace quorvel::model {

namespace {

// Record is const DQRule when writing and plain DQRule when reading, which lets one template serve
// both.
template <class Record, class Fn>
void ForEachRuleMember(Record& v, Fn&& fn) {
  fn("fieldName", v.FieldName);
  fn("ruleType", v.RuleType);
  fn("expectedValues", v.ExpectedValues);
  fn("min", v.Min, OmitAbsent{});
  fn("max", v.Max, OmitAbsent{});
  fn("maxLength", v.MaxLength, OmitAbsent{});
  fn("defaultValue", v.DefaultValue, OmitAbsent{});
  fn("description", v.Description);
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, DQRule& v) { ForEachRuleMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const DQRule& v) {
  w.BeginObject();
  ForEachRuleMember(v, MemberWriter(w));
  w.EndObject();
}

}  // namespace quorvel::model
