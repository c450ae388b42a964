// Records of value validation: a field's validation report and the
// validators resolved for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

// One kind of failure of one value.
struct ValidationItem {
  std::string Value;
  uint32_t Count = 0;
  double Percent = 0;
  // "TrimPolicy", "NotNull", "MaxLength", "Regex" or "Format".
  std::string RuleType;
  std::string Reason;
  // "Error" or "Warning".
  std::string Severity;
  std::optional<std::string> Suggestion;
  std::map<std::string, Json> Evidence;
  std::vector<int32_t> SampleRowNumbers;
  std::string RuleId;
  std::string MDMType;
  std::string MDMField;
};

struct ValidationSummary {
  int Total = 0;
  std::map<std::string, int> ByReason;
  // "Error", "Warning" or "Info".
  std::string Severity;
  std::vector<ValidationItem> Items;
};

struct ResolvedRegex {
  std::string RuleId;
  std::string Desc;
  std::shared_ptr<const re2::RE2> Re;
};

struct ResolvedFormat {
  std::string Kind;
  std::string ParserTag;
  // Phone numbers: the digit counts the column's own numbers are written
  // with, when a few counts hold nearly all of them; a number with another
  // count fails. Written only when set.
  std::vector<int> ExpectedDigits;
};

struct ResolvedValidators {
  bool NotNullEnabled = false;
  std::string NotNullRuleId;
  std::optional<std::string> NotNullSuggestion;
  std::optional<int> MaxLength;
  std::string MaxLengthRuleId;
  std::vector<ResolvedRegex> Regexes;
  std::optional<ResolvedFormat> Format;

  bool HasValidators() const { return NotNullEnabled || MaxLength || !Regexes.empty() || Format; }
};

void WriteJson(JsonWriter& w, const ValidationItem& v);
void WriteJson(JsonWriter& w, const ValidationSummary& v);
void WriteJson(JsonWriter& w, const ResolvedRegex& v);
void WriteJson(JsonWriter& w, const ResolvedFormat& v);
void WriteJson(JsonWriter& w, const ResolvedValidators& v);
void ReadJson(JsonReader& r, const Json& j, ValidationItem& v);
void ReadJson(JsonReader& r, const Json& j, ValidationSummary& v);
void ReadJson(JsonReader& r, const Json& j, ResolvedFormat& v);
void ReadJson(JsonReader& r, const Json& j, ResolvedValidators& v);

}  // namespace quorvel::model
