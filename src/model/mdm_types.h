// Records of the MDM catalogue: master-data types and their field
// definitions. The catalogue is read from a JSON document into a map from
// type key to MDMType; definitions are read-only once loaded and are shared
// by reference between the lookup structures.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "util/json_reader.h"
#include "util/json_writer.h"
#include "model/dq_rule.h"
#include "model/outlier_types.h"

namespace quorvel::model {

struct MDMFieldStructure {
  std::string KeyStructure;
  bool HasLetters = false;
  bool HasNumbers = false;
  bool HasSpecial = false;
  bool HasCurrency = false;
};

struct MDMFieldDefinition {
  std::string FieldName;
  std::string FriendlyName;
  std::string FieldDescription;
  std::string MDMType;
  bool IsMatchCandidate = false;
  std::string DataType;
  bool HasMultipleDT = false;
  std::optional<MDMFieldStructure> Structure;
  int Precision = 0;
  std::vector<std::string> AliasArr;
  bool IsPII = false;
  std::string Regex;
  std::string RegexDescription;
  // Regex compiled when the catalogue is loaded; null when Regex is empty.
  std::shared_ptr<const re2::RE2> CompiledRegex;
  std::vector<model::DQRule> DQRules;
  std::optional<model::OutlierConfig> Outlier;
};

struct MDMType {
  std::string TypeName;
  std::vector<std::string> MDMSubTypes;
  std::vector<MDMFieldDefinition> Fields;
  std::vector<std::string> PrefixHints;
  std::vector<std::string> CanonicalFields;
  std::vector<std::vector<std::string>> CanonicalComposites;
  std::optional<model::OutlierConfig> Outlier;
};

// One piece of evidence behind an MDM assignment.
struct WhyTrail {
  std::string Signal;
  double Weight = 0;
  std::string Detail;
  std::map<std::string, Json> Evidence;
};

void ReadJson(JsonReader& r, const Json& j, WhyTrail& v);
void WriteJson(JsonWriter& w, const WhyTrail& v);

// Type key -> type, in ascending key order.
using MDMTypeMap = std::map<std::string, MDMType>;

// A definition shared with the catalogue that holds it.
using MDMFieldDefinitionRef = std::shared_ptr<const MDMFieldDefinition>;

// MDM type name -> the fields of one file that voted for it.
using MDMFieldsByType = std::map<std::string, std::vector<std::string>>;

void ReadJson(JsonReader& r, const Json& j, MDMFieldStructure& v);
void WriteJson(JsonWriter& w, const MDMFieldStructure& v);
void ReadJson(JsonReader& r, const Json& j, MDMFieldDefinition& v);
void WriteJson(JsonWriter& w, const MDMFieldDefinition& v);
void ReadJson(JsonReader& r, const Json& j, MDMType& v);
void WriteJson(JsonWriter& w, const MDMType& v);

// Parses a catalogue document (type key -> MDMType).
Result<MDMTypeMap> ParseMDMCatalogue(std::string_view text);

}  // namespace quorvel::model
