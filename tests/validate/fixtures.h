// Small hand-built profiles and catalogues for the validation, rule and
// outlier tests, so they do not depend on the built-in catalogue.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "run/runtime_context.h"
#include "model/mdm_types.h"
#include "model/field_profile.h"
#include "model/dq_rule.h"

namespace quorvel::validate::testing {

struct Entry {
  std::string value;
  uint32_t count;
};

// An exact profile whose dictionary holds `entries` (rows numbered in
// order), with `nulls` null cells on top; counts follow from the entries.
inline std::shared_ptr<model::FieldProfile> Field(const std::string& name, const std::string& dataType,
                                                    const std::vector<Entry>& entries, uint32_t nulls = 0) {
  auto fp = std::make_shared<model::FieldProfile>();
  fp->FieldName = name;
  fp->InferredDataType = dataType;
  int32_t row = 0;
  for (const Entry& e : entries) {
    for (uint32_t i = 0; i < e.count; ++i) fp->ValuesDict.Add(e.value, row++);
    fp->TotalCount += e.count;
    ++fp->DistinctCount;
    if (e.count == 1) ++fp->UniqueCount;
  }
  fp->TotalCount += nulls;
  fp->NullCount = nulls;
  return fp;
}

inline model::DQRule Rule(const std::string& type, std::optional<int> maxLength = std::nullopt,
                             std::optional<std::string> defaultValue = std::nullopt) {
  model::DQRule r;
  r.RuleType = type;
  r.MaxLength = maxLength;
  r.DefaultValue = std::move(defaultValue);
  return r;
}

inline std::shared_ptr<model::MDMFieldDefinition> Definition(const std::string& type, const std::string& field,
                                                           std::vector<model::DQRule> rules = {},
                                                           const std::string& regex = "",
                                                           const std::string& dataType = "string") {
  auto def = std::make_shared<model::MDMFieldDefinition>();
  def->MDMType = type;
  def->FieldName = field;
  def->FriendlyName = field;
  def->DataType = dataType;
  def->DQRules = std::move(rules);
  def->Regex = regex;
  if (!regex.empty()) def->CompiledRegex = std::make_shared<const re2::RE2>(regex);
  return def;
}

// Registers `def` the way a catalogue load does: in the per-type index under
// its lower-cased name, in the alias dictionary, and in the regex index
// under its data type when it has a pattern.
inline void Register(run::RuntimeContext& ctx, const std::shared_ptr<model::MDMFieldDefinition>& def) {
  std::string key;
  for (char c : def->FieldName) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  ctx.MDMFieldIndex[def->MDMType][key] = def;
  ctx.MDMDefinitions[key] = def;
  if (!def->Regex.empty()) ctx.RegexIndex[def->DataType].push_back(def);
  model::MDMType& type = (*ctx.MDMTypes)[def->MDMType];
  type.TypeName = def->MDMType;
  type.Fields.push_back(*def);
}

}  // namespace quorvel::validate::testing
