/*
 * Proposes data-quality rules for one profiled field and records which catalogue rules its values
 * did not bear out. InferDQRules and NoteDroppedCatalogueRules both begin with
 * CatalogueRuleSource: a definition found there has its rules measured against the field, while
 * without one InferDQRules derives rules from the profile's counts, type and extremes. The two
 * share no result, so they must keep the same lookup, the same MinRuleFit threshold and the same
 * fit test, or the trail would disagree with the proposed rules. Only the noting step changes the
 * field, by adding to InferenceWhy.
 */
#include "validate/dq_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "util/logger.h"
#include "util/text.h"
#include "util/text_format.h"
#include "util/numbers.h"
#include "validate/rule_fit.h"

namespace quorvel::validate {
namespace {

// TrimSpace yields a view into `s`, but AsciiLower builds a new string, so the result does not
// depend on the argument's lifetime. " Email " becomes "email".
std::string Normalize(std::string_view s) { return AsciiLower(TrimSpace(s)); }

// The comparison is exact, so the caller must lower-case the type first: "Float64" would not
// match.
bool IsRangeType(std::string_view lowerType) {
  // "integer" is what type inference calls whole numbers; the others are the
  // names external schemas use.
  static const char* const kTypes[] = {"integer", "int", "int32", "int64", "float", "float32", "float64", "decimal"};
  for (const char* t : kTypes) {
    if (lowerType == t) return true;
  }
  return false;
}

// The numeric bounds of the field. MinimumVal and MaximumVal are byte-wise
// extremes, which for numbers of different widths are not the numeric ones
// ("10" sorts before "9"); when the dictionary holds every value and all of
// them are numbers, the bounds come from it instead.
std::optional<std::pair<double, double>> NumericBounds(const model::FieldProfile& fp) {
  if (fp.Exact && !fp.ValuesDict.empty()) {
    std::optional<std::pair<double, double>> bounds;
    bool allNumbers = true;
    // Read once already when the column was typed as numbers.
    const std::span<const double> numbers = fp.ValuesDict.Numbers();
    size_t entry = 0;
    for (const auto& [value, refs] : fp.ValuesDict) {
      // The position advances for entries with a zero count too, because `numbers` is indexed by
      // dictionary position; counting after the skip would pair later values with the wrong
      // numbers.
      const size_t e = entry++;
      if (refs.Count == 0) continue;
      // With no list of numbers the text is parsed; otherwise a NaN slot marks a value that was
      // not read as a number.
      const std::optional<double> n =
          numbers.empty() ? ParseFloat64(value) : std::isnan(numbers[e]) ? std::nullopt : std::optional<double>(numbers[e]);
      // A single value that is not a number rules out the dictionary's bounds, and the byte-wise
      // extremes below are tried instead.
      if (!n) {
        allNumbers = false;
        break;
      }
      if (!bounds) {
        bounds.emplace(*n, *n);
      } else {
        bounds->first = std::min(bounds->first, *n);
        bounds->second = std::max(bounds->second, *n);
      }
    }
    // `bounds` is still unset when every entry had a zero count; that case also falls through to
    // the extremes.
    if (allNumbers && bounds) return bounds;
  }
  std::optional<double> min = ParseFloat64(fp.MinimumVal);
  std::optional<double> max = ParseFloat64(fp.MaximumVal);
  // With only the values "9" and "10", the byte-wise minimum is "10" and the maximum "9"; the
  // check below then gives no bounds.
  if (!min || !max) return std::nullopt;
  // Byte-wise extremes that contradict each other numerically say nothing
  // reliable about the range.
  if (*min > *max) return std::nullopt;
  return std::make_pair(*min, *max);
}

model::DQRule Rule(const model::FieldProfile& fp, std::string type, std::string description) {
  model::DQRule r;
  r.FieldName = fp.FieldName;
  r.RuleType = std::move(type);
  r.Description = std::move(description);
  return r;
}

}  // namespace

// The type must equal its index key as spelled, while the field name is trimmed and lower-cased
// before its lookup. A match on the normalised type is logged but still gives null. The pointer is
// borrowed from the index in `ctx`, so it must not outlive the entry there.
const model::MDMFieldDefinition* CatalogueRuleSource(const model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  if (auto type = ctx.MDMFieldIndex.find(fp.InferredMDMType); type != ctx.MDMFieldIndex.end()) {
    LogDebug("DQR in index detected:", type->second.size());
    if (auto def = type->second.find(Normalize(fp.InferredMDMField)); def != type->second.end() && def->second) {
      LogDebug("DQR in field detected:", def->second->DQRules.size());
      return def->second.get();
    }
  } else if (auto lower = ctx.MDMFieldIndex.find(Normalize(fp.InferredMDMType)); lower != ctx.MDMFieldIndex.end()) {
    LogDebug("Lower case works", lower->second.size());
  }
  return nullptr;
}

void NoteDroppedCatalogueRules(model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  const model::MDMFieldDefinition* def = CatalogueRuleSource(fp, ctx);
  if (!def) return;
  const double minFit = MinRuleFit(ctx);
  std::vector<model::WhyTrail> notes;
  std::vector<std::string> droppedPatterns;
  for (const model::DQRule& rule : def->DQRules) {
    const RuleFit fit = MeasureRuleFit(rule, fp);
    if (RuleFitsData(fit, minFit)) continue;
    notes.push_back(DroppedRuleWhy(rule.RuleType, RuleLabel(rule), fit, minFit));
    if (rule.RuleType == "Pattern" && rule.ExpectedValues) {
      droppedPatterns.insert(droppedPatterns.end(), rule.ExpectedValues->begin(), rule.ExpectedValues->end());
    }
  }
  const bool patternNoted = std::find(droppedPatterns.begin(), droppedPatterns.end(), def->Regex) != droppedPatterns.end();
  if (def->CompiledRegex && !patternNoted) {
    const RuleFit fit = MeasureRegexFit(*def->CompiledRegex, fp);
    if (!RuleFitsData(fit, minFit)) {
      // This rule exists just to give RuleLabel something to describe; it is not proposed.
      model::DQRule regex;
      regex.RuleType = "Regex";
      regex.ExpectedValues = std::vector<std::string>{def->Regex};
      notes.push_back(DroppedRuleWhy("Regex", RuleLabel(regex), fit, minFit));
    }
  }
  for (model::WhyTrail& note : notes) {
    // The search sees notes added earlier in this loop as well, so two equal notes from one run
    // leave one entry.
    const bool known = std::any_of(fp.InferenceWhy.begin(), fp.InferenceWhy.end(), [&](const model::WhyTrail& w) {
      return w.Signal == note.Signal && w.Detail == note.Detail;
    });
    if (!known) fp.InferenceWhy.push_back(std::move(note));
  }
}

std::vector<model::DQRule> InferDQRules(const model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  if (const model::MDMFieldDefinition* def = CatalogueRuleSource(fp, ctx)) {
    // Catalogue rules describe the field in general; only those the field's
    // own values bear out are proposed.
    const double minFit = MinRuleFit(ctx);
    std::vector<model::DQRule> rules;
    for (const model::DQRule& rule : def->DQRules) {
      if (RuleFitsData(MeasureRuleFit(rule, fp), minFit)) rules.push_back(rule);
    }
    // Returned even when empty: a catalogue field whose rules all fail to fit does not fall back
    // to inferred ones.
    return rules;
  }

  std::vector<model::DQRule> rules;
  const std::string dataType = AsciiLower(fp.InferredDataType);

  // A field without any value gives no evidence that it is always filled.
  if (fp.NullCount == 0 && fp.TotalCount > 0) {
    rules.push_back(Rule(fp, "NotNull", "No nulls found; field is expected to always be populated."));
  }
  if (IsRangeType(dataType)) {
    if (auto bounds = NumericBounds(fp)) {
      char text[720];  // %.2f of the largest double needs 309 digits
      // A finite bound takes at most 313 characters (sign, 309 digits, point, two decimals), so
      // the text needs at most 23 + 5 + 626 = 654 and a terminator.
      std::snprintf(text, sizeof text, "Expected to be between %.2f and %.2f", bounds->first, bounds->second);
      model::DQRule r = Rule(fp, "Range", text);
      // The exact bounds are stored beside the rounded text: 0.001 and 0.004 both read "0.00" in
      // the description.
      r.Min = bounds->first;
      r.Max = bounds->second;
      rules.push_back(std::move(r));
    }
  }
  if (dataType == "string" && fp.MaxCharCount > 0) {
    model::DQRule r = Rule(fp, "MaxLength", "Maximum length observed: " + std::to_string(fp.MaxCharCount) + " characters");
    r.MaxLength = fp.MaxCharCount;
    rules.push_back(std::move(r));
  }
  // Both limits are needed: 10 distinct values among 101 pass (0.099), but among 100 they do not,
  // since 0.1 is not below 0.1.
  if (!fp.TopNValues.empty() && fp.DistinctCount <= 10 && fp.TotalCount > 0 &&
      static_cast<double>(fp.DistinctCount) / fp.TotalCount < 0.1) {
    model::DQRule r = Rule(fp, "AllowedValues", "Field has a small set of dominant values, suggesting enumeration.");
    std::vector<std::string> values;
    values.reserve(fp.TopNValues.size());
    for (const model::KeyValuePair& kv : fp.TopNValues) values.push_back(kv.Key);
    r.ExpectedValues = std::move(values);
    rules.push_back(std::move(r));
  }
  // Also reached when the type is in the catalogue index but the field name is not.
  if (fp.InferredMDMType == "email") {
    rules.push_back(Rule(fp, "Pattern", "Should match a valid email format."));
  } else if (fp.InferredMDMType == "postcode") {
    rules.push_back(Rule(fp, "Format", "Expected to match a valid postcode format."));
  }
  return rules;
}

}  // namespace quorvel::validate
