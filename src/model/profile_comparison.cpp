/*
 * Turns profile comparisons into JSON objects and back. Each record has one template that names
 * its members in document order, and both directions run through it: WriteJson hands it a
 * MemberWriter between BeginObject and EndObject, ReadJson a MemberReader over the parsed
 * document. Writing and reading therefore share one set of names.
 */
#include "model/profile_comparison.h"

#include "util/json_members.h"

namespace quorvel::model {

namespace {

// Record is deduced as const for writing and as non-const for reading, so one template serves
// both.
template <class Record, class Fn>
void ForEachValueMember(Record& v, Fn&& fn) {
  fn("Property", v.Property);
  fn("PreviousValue", v.PreviousValue);
  fn("CurrentValue", v.CurrentValue);
}

template <class Record, class Fn>
void ForEachComparisonMember(Record& v, Fn&& fn) {
  fn("CurrDataSourceID", v.CurrDataSourceID);
  fn("PrevDataSourceID", v.PrevDataSourceID);
  fn("CurrProfileTS", v.CurrProfileTS);
  fn("PrevProfileTS", v.PrevProfileTS);
  fn("ComparisonTimestamp", v.ComparisonTimestamp);
  fn("RecordComparison", v.RecordComparison);
  fn("FieldComparisonMap", v.FieldComparisonMap);
  fn("AddedFields", v.AddedFields);
  fn("RemovedFields", v.RemovedFields);
  fn("ChangedFields", v.ChangedFields);
}

}  // namespace

void WriteJson(JsonWriter& w, const FieldValueComparison& v) {
  w.BeginObject();
  ForEachValueMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldValueComparison& v) { ForEachValueMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const ProfileComparison& v) {
  w.BeginObject();
  ForEachComparisonMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, ProfileComparison& v) { ForEachComparisonMember(v, MemberReader(r, j)); }

}  // namespace quorvel::model
