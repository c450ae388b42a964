#include "model/type_record.h"

namespace quorvel::model {

void WriteJson(JsonWriter& w, const CharacterProfile& v) {
  w.BeginObject();
  WriteMember(w, "ContainsLetters", v.ContainsLetters);
  WriteMember(w, "ContainsNumbers", v.ContainsNumbers);
  WriteMember(w, "ContainsSpecial", v.ContainsSpecial);
  WriteMember(w, "ContainsCurrency", v.ContainsCurrency);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, CharacterProfile& v) {
  r.Field(j, "ContainsLetters", v.ContainsLetters);
  r.Field(j, "ContainsNumbers", v.ContainsNumbers);
  r.Field(j, "ContainsSpecial", v.ContainsSpecial);
  r.Field(j, "ContainsCurrency", v.ContainsCurrency);
}

void WriteJson(JsonWriter& w, const FieldTypeProp& v) {
  w.BeginObject();
  WriteMember(w, "FieldType", v.FieldType);
  if (!v.Structure.empty()) WriteMember(w, "Structure", v.Structure);
  if (!v.Structure2.empty()) WriteMember(w, "Structure2", v.Structure2);
  WriteMember(w, "Count", v.Count);
  WriteMember(w, "CharacterMix", v.CharacterMix);
  if (!v.AltType.empty()) WriteMember(w, "AltType", v.AltType);
  if (v.TypeConfidence != 0) WriteMember(w, "TypeConfidence", v.TypeConfidence);
  if (!v.PurityBand.empty()) WriteMember(w, "PurityBand", v.PurityBand);
  if (v.StructureConfidence != 0) WriteMember(w, "StructureConfidence", v.StructureConfidence);
  if (!v.Family.empty()) WriteMember(w, "Family", v.Family);
  if (!v.Notes.empty()) WriteMember(w, "Notes", v.Notes);
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, FieldTypeProp& v) {
  r.Field(j, "FieldType", v.FieldType);
  r.Field(j, "Structure", v.Structure);
  r.Field(j, "Structure2", v.Structure2);
  r.Field(j, "Count", v.Count);
  r.Field(j, "CharacterMix", v.CharacterMix);
  r.Field(j, "AltType", v.AltType);
  r.Field(j, "TypeConfidence", v.TypeConfidence);
  r.Field(j, "PurityBand", v.PurityBand);
  r.Field(j, "StructureConfidence", v.StructureConfidence);
  r.Field(j, "Family", v.Family);
  r.Field(j, "Notes", v.Notes);
}

}  // namespace quorvel::model
