/*
 * Writes and reads a column's type record, with its character mix as a nested object under
 * CharacterMix. One member template per record serves both directions, and tags on some members
 * keep empty texts, empty lists and zero confidences out of the document.
 */
#include "model/type_record.h"

#include "util/json_members.h"

namespace quorvel::model {

namespace {

template <class Record, class Fn>
void ForEachMixMember(Record& v, Fn&& fn) {
  fn("ContainsLetters", v.ContainsLetters);
  fn("ContainsNumbers", v.ContainsNumbers);
  fn("ContainsSpecial", v.ContainsSpecial);
  fn("ContainsCurrency", v.ContainsCurrency);
}

// The mask tally structure_ is deliberately not listed: a record read into a fresh FieldTypeProp
// has none, and its StructureMap gives an empty map.
template <class Record, class Fn>
void ForEachTypePropMember(Record& v, Fn&& fn) {
  fn("FieldType", v.FieldType);
  fn("Structure", v.Structure, OmitEmpty{});
  fn("Structure2", v.Structure2, OmitEmpty{});
  // Carries no omit tag, so a count of 0 is still written.
  fn("Count", v.Count);
  fn("CharacterMix", v.CharacterMix);
  fn("AltType", v.AltType, OmitEmpty{});
  fn("TypeConfidence", v.TypeConfidence, OmitZero{});
  fn("PurityBand", v.PurityBand, OmitEmpty{});
  fn("StructureConfidence", v.StructureConfidence, OmitZero{});
  fn("Family", v.Family, OmitEmpty{});
  fn("Notes", v.Notes, OmitEmpty{});
}

}  // namespace

void WriteJson(JsonWriter& w, const CharacterProfile& v) {
  w.BeginObject();
  ForEachMixMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, CharacterProfile& v) { ForEachMixMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const FieldTypeProp& v) {
  w.BeginObject();
  ForEachTypePropMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldTypeProp& v) { ForEachTypePropMember(v, MemberReader(r, j)); }

}  // namespace quorvel::model
