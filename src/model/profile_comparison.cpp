#include "model/profile_comparison.h"

namespace quorvel::model {

void WriteJson(JsonWriter& w, const FieldValueComparison& v) {
  w.BeginObject();
  WriteMember(w, "Property", v.Property);
  WriteMember(w, "PreviousValue", v.PreviousValue);
  WriteMember(w, "CurrentValue", v.CurrentValue);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldValueComparison& v) {
  r.Field(j, "Property", v.Property);
  r.Field(j, "PreviousValue", v.PreviousValue);
  r.Field(j, "CurrentValue", v.CurrentValue);
}

void WriteJson(JsonWriter& w, const ProfileComparison& v) {
  w.BeginObject();
  WriteMember(w, "CurrDataSourceID", v.CurrDataSourceID);
  WriteMember(w, "PrevDataSourceID", v.PrevDataSourceID);
  WriteMember(w, "CurrProfileTS", v.CurrProfileTS);
  WriteMember(w, "PrevProfileTS", v.PrevProfileTS);
  WriteMember(w, "ComparisonTimestamp", v.ComparisonTimestamp);
  WriteMember(w, "RecordComparison", v.RecordComparison);
  WriteMember(w, "FieldComparisonMap", v.FieldComparisonMap);
  WriteMember(w, "AddedFields", v.AddedFields);
  WriteMember(w, "RemovedFields", v.RemovedFields);
  WriteMember(w, "ChangedFields", v.ChangedFields);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, ProfileComparison& v) {
  r.Field(j, "CurrDataSourceID", v.CurrDataSourceID);
  r.Field(j, "PrevDataSourceID", v.PrevDataSourceID);
  r.Field(j, "CurrProfileTS", v.CurrProfileTS);
  r.Field(j, "PrevProfileTS", v.PrevProfileTS);
  r.Field(j, "ComparisonTimestamp", v.ComparisonTimestamp);
  r.Field(j, "RecordComparison", v.RecordComparison);
  r.Field(j, "FieldComparisonMap", v.FieldComparisonMap);
  r.Field(j, "AddedFields", v.AddedFields);
  r.Field(j, "RemovedFields", v.RemovedFields);
  r.Field(j, "ChangedFields", v.ChangedFields);
}

}  // namespace quorvel::model
