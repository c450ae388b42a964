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

#include "util/cow_vector.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::model {

// What every item of one rule in one field has in common. A column can
// fail one rule on hundreds of thousands of distinct values, so the items
// share one of these instead of each carrying the texts.
struct ValidationItemKind {
  // "TrimPolicy", "NotNull", "MaxLength", "Regex" or "Format".
  std::string RuleType;
  std::string Reason;
  // "Error" or "Warning".
  std::string Severity;
  std::optional<std::string> Suggestion;
  std::map<std::string, Json> Evidence;
  std::string RuleId;
  std::string MDMType;
  std::string MDMField;

  bool operator==(const ValidationItemKind&) const = default;
};

// The kind of an item made without one: every text empty.
const std::shared_ptr<const ValidationItemKind>& EmptyValidationItemKind();

// One kind of failure of one value. Its document form is flat: the kind's
// members appear among the item's own, as if each item carried them.
struct ValidationItem {
  std::string Value;
  uint32_t Count = 0;
  double Percent = 0;
  // Never null.
  std::shared_ptr<const ValidationItemKind> Kind = EmptyValidationItemKind();
  std::vector<int32_t> SampleRowNumbers;
};

struct ValidationSummary {
  int Total = 0;
  std::map<std::string, int> ByReason;
  // "Error", "Warning" or "Info".
  std::string Severity;
  // Shared by copies (the report's copy of a file's column) until changed.
  CowVector<ValidationItem> Items;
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
