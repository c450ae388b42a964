// The type record of a column: one candidate type's tally, masks and
// character mix; the winning record is the profile's FieldTypeProps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

// Character classes seen in a value.
struct CharacterProfile {
  bool ContainsLetters = false;
  bool ContainsNumbers = false;
  bool ContainsSpecial = false;
  bool ContainsCurrency = false;
};

struct FieldTypeProp {
  std::string FieldType;
  // The dominant mask, or "Irregular".
  std::string Structure;
  std::string Structure2;
  uint32_t Count = 0;
  CharacterProfile CharacterMix;
  std::string AltType;
  double TypeConfidence = 0;
  // "Pure", "Mixed", "Ambiguous" or "Irregular".
  std::string PurityBand;
  double StructureConfidence = 0;
  std::string Family;
  std::vector<std::string> Notes;

  // Mask -> occurrences over this type's values. Shared between a record and
  // its copies (the winner handed to the profile shares it). Not serialised.
  std::shared_ptr<std::map<std::string, uint32_t>> structure_;

  void Init() { structure_ = std::make_shared<std::map<std::string, uint32_t>>(); }
  void Add(const std::string& mask, uint32_t count) {
    if (!structure_) Init();
    (*structure_)[mask] += count;
  }
  const std::map<std::string, uint32_t>& StructureMap() const {
    static const std::map<std::string, uint32_t> kEmpty;
    return structure_ ? *structure_ : kEmpty;
  }
};

void WriteJson(JsonWriter& w, const CharacterProfile& v);
void ReadJson(JsonReader& r, const Json& j, CharacterProfile& v);
void WriteJson(JsonWriter& w, const FieldTypeProp& v);
void ReadJson(JsonReader& r, const Json& j, FieldTypeProp& v);

}  // namespace quorvel::model
