/*
 * Maps the catalogue records and the evidence trail to and from JSON, and parses a whole catalogue
 * text into a map. Each record has one member list, a template that hands key and member pairs to
 * a callback; ReadJson runs it with a MemberReader and WriteJson with a MemberWriter, so both
 * directions share keys and order. The lists emit members only, which is why each writer opens and
 * closes the object around them.
 */
#include "model/mdm_types.h"

#include "util/json_members.h"

namespace quorvel::model {

namespace {

// Record is deduced as const when writing and non-const when reading, so one list serves both; a
// member added here is read and written at once.
template <class Record, class Fn>
void ForEachStructureMember(Record& v, Fn&& fn) {
  fn("KeyStructure", v.KeyStructure);
  fn("HasLetters", v.HasLetters);
  fn("HasNumbers", v.HasNumbers);
  fn("HasSpecial", v.HasSpecial);
  fn("HasCurrency", v.HasCurrency);
}

// CompiledRegex is not listed: it is neither read nor written, and a definition read here carries
// only the Regex text.
template <class Record, class Fn>
void ForEachFieldMember(Record& v, Fn&& fn) {
  fn("FieldName", v.FieldName);
  fn("FriendlyName", v.FriendlyName);
  fn("FieldDescription", v.FieldDescription);
  fn("MDMType", v.MDMType);
  fn("IsMatchCandidate", v.IsMatchCandidate);
  fn("DataType", v.DataType);
  fn("HasMultipleDT", v.HasMultipleDT);
  fn("Structure", v.Structure);
  fn("Precision", v.Precision);
  fn("AliasArr", v.AliasArr);
  fn("IsPII", v.IsPII);
  fn("Regex", v.Regex);
  fn("RegexDescription", v.RegexDescription);
  fn("DQRules", v.DQRules);
  // The tag leaves the key out when the optional holds nothing.
  fn("Outlier", v.Outlier, OmitAbsent{});
}

template <class Record, class Fn>
void ForEachTypeMember(Record& v, Fn&& fn) {
  fn("TypeName", v.TypeName);
  fn("MDMSubTypes", v.MDMSubTypes);
  fn("Fields", v.Fields);
  fn("PrefixHints", v.PrefixHints);
  fn("CanonicalFields", v.CanonicalFields);
  fn("CanonicalComposites", v.CanonicalComposites);
  fn("Outlier", v.Outlier, OmitAbsent{});
}

template <class Record, class Fn>
void ForEachWhyMember(Record& v, Fn&& fn) {
  // These keys are lower case, unlike the member names and the keys of the other lists, so they
  // can't be derived from the members.
  fn("signal", v.Signal);
  fn("weight", v.Weight);
  fn("detail", v.Detail);
  fn("evidence", v.Evidence, OmitEmpty{});
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, MDMFieldStructure& v) { ForEachStructureMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const MDMFieldStructure& v) {
  w.BeginObject();
  ForEachStructureMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, MDMFieldDefinition& v) { ForEachFieldMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const MDMFieldDefinition& v) {
  w.BeginObject();
  ForEachFieldMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, MDMType& v) { ForEachTypeMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const MDMType& v) {
  w.BeginObject();
  ForEachTypeMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, WhyTrail& v) { ForEachWhyMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const WhyTrail& v) {
  w.BeginObject();
  ForEachWhyMember(v, MemberWriter(w));
  w.EndObject();
}

Result<MDMTypeMap> ParseMDMCatalogue(std::string_view text) {
  MDMTypeMap types;
  // On failure the error is returned and the map, perhaps partly filled, is dropped with the
  // function, so a caller gets a whole catalogue or none.
  Status st = ReadJsonInto(text, types);
  if (!st.ok()) return st.error();
  return types;
}

}  // namespace quorvel::model
