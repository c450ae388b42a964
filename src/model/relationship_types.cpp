/*
 * Converts column relationships to and from JSON, nested as the records are: a column's view holds
 * maps of relationships, and each relationship holds a list of example pairs. One member template
 * per record fixes its names and their order for both directions. The WriteJson functions open and
 * close the object around the template; the ReadJson functions run the same template over a parsed
 * document and fill the caller's record.
 */
#include "model/relationship_types.h"

#include "util/json_members.h"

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

template <class Record, class Fn>
void ForEachPairMember(Record& v, Fn&& fn) {
  fn("Key", v.Key);
  fn("Value", v.Value);
}

// The document names here start in lower case, unlike the struct's own members and the other two
// records, so they can't be derived from the member names.
template <class Record, class Fn>
void ForEachPerFieldMember(Record& v, Fn&& fn) {
  fn("field", v.Field);
  fn("outgoing", v.Outgoing);
  fn("incoming", v.Incoming);
  fn("displayLines", v.DisplayLines);
}

}  // namespace

void WriteJson(JsonWriter& w, const KeyValuePairStr& v) {
  w.BeginObject();
  ForEachPairMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, KeyValuePairStr& v) { ForEachPairMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const FieldRelationship& v) {
  w.BeginObject();
  ForEachRelationshipMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldRelationship& v) { ForEachRelationshipMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const PerFieldRelationships& v) {
  w.BeginObject();
  ForEachPerFieldMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, PerFieldRelationships& v) { ForEachPerFieldMember(v, MemberReader(r, j)); }

}  // namespace quorvel::model
