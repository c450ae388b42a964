// How well a data-quality rule fits the values a field actually holds.
//
// Catalogue rules are written for a kind of field in general: a UK postcode
// pattern, a handful of sample values, "letters only" for a name. Rule
// inference and validation take such a rule for a field only when most of
// the field's own values satisfy it (validation.minRuleFit, 90 % unless set);
// rules inferred from the field itself are not measured.
//
// A rule's fit is the share of the field's non-null occurrences that satisfy
// it, read from its value dictionary: every distinct value, trimmed, weighs
// as many times as it occurs, and blank values are left out. Inexact
// dictionaries are a sample of the column and measure it as such. NotNull is
// measured on cells instead: its fit is the share of the field's cells that
// are not null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "model/dq_rule.h"
#include "model/field_profile.h"
#include "model/mdm_types.h"
#include "run/runtime_context.h"

namespace quorvel::validate {

struct RuleFit {
  // Share (0..1) of the measured occurrences that satisfy the rule.
  double Share = 0;
  // Occurrences (cells, for NotNull) the share was measured on; 0 when the
  // rule could not be measured.
  uint64_t Measured = 0;

  bool Measurable() const { return Measured > 0; }
};

// At most this many distinct values of a dictionary are looked at; a larger
// dictionary is measured on the first of them in its own order.
inline constexpr size_t kMaxFitValues = 200000;

// The fit of `rule` to `fp`:
//   NotNull            cells that are not null;
//   Pattern            values matching any of the rule's ExpectedValues
//                      (regular expressions, matched anywhere in the value
//                      unless anchored, as validation matches them);
//   AllowedValues      values in ExpectedValues (ASCII case ignored);
//   AllowedCharacters  values made only of the named character classes:
//                      letters (any script), digits, spaces, hyphens,
//                      apostrophes, commas, periods, ampersands, slashes,
//                      underscores, parentheses;
//   MaxLength          values of at most MaxLength bytes;
//   Range              values that are numbers within [Min, Max] (either
//                      bound may be absent, not both).
// Not measurable: other rule types, a rule lacking what it checks, a pattern
// that does not compile, an unknown character class, and a field without a
// non-null value.
RuleFit MeasureRuleFit(const model::DQRule& rule, const model::FieldProfile& fp);

// The fit of a compiled pattern (a catalogue definition's Regex), matched
// anywhere in the value unless anchored.
RuleFit MeasureRegexFit(const re2::RE2& pattern, const model::FieldProfile& fp);

// The run's validation.minRuleFit; kDefaultMinRuleFit when no settings
// give one.
double MinRuleFit(const run::RuntimeContext& ctx);

// Whether a rule with this fit is taken: it could not be measured, or at
// least `minFit` of the values satisfy it.
bool RuleFitsData(const RuleFit& fit, double minFit);

// A short name of the rule for messages: its type and what it checks
// ("Pattern ^[A-Z]{3}$", "AllowedValues [USD, EUR, GBP]", "MaxLength 10"),
// long texts cut with an ellipsis.
std::string RuleLabel(const model::DQRule& rule);

// The why-trail entry of a catalogue rule left out for its fit: Signal
// "rule_dropped", Weight 0, Detail such as
//   "Pattern ^[A-Z]{3}$ matched 12.0% of 4,210 values (needs 90%)",
// Evidence ruleType, share, measured and minFit.
model::WhyTrail DroppedRuleWhy(std::string_view ruleType, std::string_view label, const RuleFit& fit,
                               double minFit);

}  // namespace quorvel::validate
