/*
 * Measures how well a catalogue rule fits a field and puts the result into words. MeasureRuleFit
 * picks a measuring function by RuleType. Except for NotNull, which is computed from the cell
 * counts, each one hands a yes/no test to OverValues, which weighs distinct values by their
 * occurrences. A RuleFit left at its defaults means "not measurable", and RuleFitsData lets such a
 * rule through. RuleLabel and DroppedRuleWhy turn a rule and its fit into message text and a trail
 * entry.
 */
#include "validate/rule_fit.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <utf8proc.h>

#include "config/profiler_config.h"
#include "infer/char_maps.h"
#include "util/text.h"
#include "util/text_format.h"
#include "util/numbers.h"

namespace quorvel::validate {
namespace {

constexpr size_t kLabelLimit = 60;

// The share of the dictionary's non-blank occurrences whose trimmed value
// `holds`.
template <class Holds>
RuleFit OverValues(const model::FieldProfile& fp, Holds holds) {
  // If one value occurs 90 times and passes while another occurs 10 times and fails, measured is
  // 100, satisfied is 90 and Share is 0.9.
  uint64_t measured = 0;
  uint64_t satisfied = 0;
  size_t looked = 0;
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count == 0) continue;
    // Blank values use up this budget too, since they are counted before trimming; entries with a
    // zero count do not.
    if (++looked > kMaxFitValues) break;
    const std::string_view trimmed = TrimSpace(std::string_view(value));
    if (trimmed.empty()) continue;
    measured += refs.Count;
    if (holds(trimmed)) satisfied += refs.Count;
  }
  RuleFit fit;
  fit.Measured = measured;
  if (measured > 0) fit.Share = static_cast<double>(satisfied) / static_cast<double>(measured);
  return fit;
}

bool IsLetter(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Combining accents belong to the letter before them.
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
      return true;
    default:
      return false;
  }
}

using CharClass = bool (*)(char32_t);

// The character class a catalogue names, singular or plural, any case.
std::optional<CharClass> NamedClass(std::string_view name) {
  // Lowercasing and trimming the name lets " Letters" match the lowercase table entries.
  const std::string key = AsciiLower(TrimSpace(name));
  struct Named {
    const char* plural;
    const char* singular;
    CharClass test;
  };
  static const Named kClasses[] = {
      {"letters", "letter", IsLetter},
      {"digits", "digit", [](char32_t c) { return c >= '0' && c <= '9'; }},
      {"spaces", "space", [](char32_t c) { return c == ' ' || c == '\t' || c == 0xA0; }},
      {"hyphens", "hyphen", [](char32_t c) { return c == '-' || c == 0x2010 || c == 0x2011; }},
      {"apostrophes", "apostrophe", [](char32_t c) { return c == '\'' || c == 0x2019 || c == 0x02BC; }},
      {"commas", "comma", [](char32_t c) { return c == ','; }},
      {"periods", "period", [](char32_t c) { return c == '.'; }},
      {"ampersands", "ampersand", [](char32_t c) { return c == '&'; }},
      {"slashes", "slash", [](char32_t c) { return c == '/' || c == '\\'; }},
      {"underscores", "underscore", [](char32_t c) { return c == '_'; }},
      {"parentheses", "parenthesis", [](char32_t c) { return c == '(' || c == ')'; }},
  };
  for (const Named& c : kClasses) {
    if (key == c.plural || key == c.singular) return c.test;
  }
  return std::nullopt;
}

RuleFit AllowedCharactersFit(const model::DQRule& rule, const model::FieldProfile& fp) {
  if (!rule.ExpectedValues || rule.ExpectedValues->empty()) return {};
  std::vector<CharClass> classes;
  for (const std::string& name : *rule.ExpectedValues) {
    std::optional<CharClass> c = NamedClass(name);
    // One unknown class makes the whole rule unmeasurable. Going on without it would count values
    // as failing for characters the rule may allow.
    if (!c) return {};
    classes.push_back(*c);
  }
  return OverValues(fp, [&](std::string_view v) {
    bool ok = true;
    infer::ForEachRune(v, [&](infer::Rune r) {
      // The callback cannot stop the walk, so after the first bad character it skips the remaining
      // ones. With letters and spaces allowed, "Ann 2" fails at the 2.
      if (!ok) return;
      bool any = false;
      for (CharClass c : classes) any = any || c(r.cp);
      ok = any;
    });
    return ok;
  });
}

RuleFit PatternFit(const model::DQRule& rule, const model::FieldProfile& fp) {
  if (!rule.ExpectedValues) return {};
  std::vector<std::unique_ptr<re2::RE2>> patterns;
  RE2::Options options;
  // A catalogue pattern that does not compile is dropped below, so RE2 need not log it as well.
  options.set_log_errors(false);
  for (const std::string& text : *rule.ExpectedValues) {
    auto re = std::make_unique<re2::RE2>(text, options);
    if (re->ok()) patterns.push_back(std::move(re));
  }
  // Patterns that compile are measured without the broken ones; only when none is left is the rule
  // unmeasurable.
  if (patterns.empty()) return {};
  return OverValues(fp, [&](std::string_view v) {
    for (const auto& re : patterns) {
      if (re2::RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), *re)) return true;
    }
    return false;
  });
}

RuleFit AllowedValuesFit(const model::DQRule& rule, const model::FieldProfile& fp) {
  if (!rule.ExpectedValues || rule.ExpectedValues->empty()) return {};
  std::vector<std::string> allowed;
  // OverValues passes trimmed values, so the allowed texts must be trimmed too or a padded one
  // could never match.
  for (const std::string& v : *rule.ExpectedValues) allowed.push_back(std::string(TrimSpace(v)));
  return OverValues(fp, [&](std::string_view v) {
    for (const std::string& a : allowed) {
      if (EqualsIgnoreCase(a, v)) return true;
    }
    return false;
  });
}

RuleFit RangeFit(const model::DQRule& rule, const model::FieldProfile& fp) {
  if (!rule.Min && !rule.Max) return {};
  return OverValues(fp, [&](std::string_view v) {
    // A value that is not a number counts against the rule. With Min 0 and no Max, "12" satisfies
    // it while "-1" and "n/a" do not.
    std::optional<double> n = ParseFloat64(v);
    return n && (!rule.Min || *n >= *rule.Min) && (!rule.Max || *n <= *rule.Max);
  });
}

RuleFit NotNullFit(const model::FieldProfile& fp) {
  RuleFit fit;
  if (fp.TotalCount == 0) return fit;
  // The counts are unsigned, so the comparison keeps the difference from wrapping. With 200 cells
  // and 30 nulls, filled is 170 and Share is 0.85.
  const uint32_t filled = fp.TotalCount > fp.NullCount ? fp.TotalCount - fp.NullCount : 0;
  fit.Measured = fp.TotalCount;
  fit.Share = static_cast<double>(filled) / fp.TotalCount;
  return fit;
}

std::string Cut(std::string text) {
  if (text.size() <= kLabelLimit) return text;
  // The limit is in bytes and text[end] is the first byte dropped. If a two-byte character fills
  // bytes 59 and 60, end steps back to 59 and the whole character goes.
  size_t end = kLabelLimit;
  // Never cut a UTF-8 sequence in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: for 4210 that is
    // before the 2, giving "4,210".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Printf(const char* format, double value) {
  // The format must take exactly one double; snprintf cuts longer output to fit the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

RuleFit MeasureRuleFit(const model::DQRule& rule, const model::FieldProfile& fp) {
  const std::string& type = rule.RuleType;
  if (type == "NotNull") return NotNullFit(fp);
  if (type == "Pattern") return PatternFit(rule, fp);
  if (type == "AllowedValues") return AllowedValuesFit(rule, fp);
  if (type == "AllowedCharacters") return AllowedCharactersFit(rule, fp);
  if (type == "MaxLength") {
    if (!rule.MaxLength) return {};
    // A negative limit becomes 0, because cast directly to size_t it would turn into a huge one
    // that every value meets.
    const size_t limit = static_cast<size_t>(std::max(*rule.MaxLength, 0));
    return OverValues(fp, [&](std::string_view v) { return v.size() <= limit; });
  }
  if (type == "Range") return RangeFit(rule, fp);
  // Other rule types come back unmeasured, which RuleFitsData accepts.
  return {};
}

RuleFit MeasureRegexFit(const re2::RE2& pattern, const model::FieldProfile& fp) {
  if (!pattern.ok()) return {};
  return OverValues(fp, [&](std::string_view v) {
    return re2::RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), pattern);
  });
}

double MinRuleFit(const run::RuntimeContext& ctx) {
  const double setting = ctx.UserConfig ? ctx.UserConfig->ProfileConfig.Validation.MinRuleFit : 0;
  // Zero and negative settings count as not set, so they select the default and do not switch the
  // measuring off.
  return setting > 0 ? setting : config::kDefaultMinRuleFit;
}

// The bound is inclusive: a share equal to minFit is enough.
bool RuleFitsData(const RuleFit& fit, double minFit) { return !fit.Measurable() || fit.Share >= minFit; }

std::string RuleLabel(const model::DQRule& rule) {
  std::string label = rule.RuleType;
  const std::string& type = rule.RuleType;
  if (type == "MaxLength" && rule.MaxLength) return label + " " + std::to_string(*rule.MaxLength);
  if (type == "Range") {
    // An absent bound leaves its side blank, so a rule with only Max 100 reads "Range ..100".
    return label + " " + (rule.Min ? FormatReal(*rule.Min) : std::string()) + ".." +
           (rule.Max ? FormatReal(*rule.Max) : std::string());
  }
  if (!rule.ExpectedValues || rule.ExpectedValues->empty()) return label;
  std::string list;
  for (const std::string& v : *rule.ExpectedValues) list += (list.empty() ? "" : ", ") + v;
  // The brackets are added before cutting, so a long list ends in the ellipsis and loses its
  // closing bracket.
  if (type == "AllowedValues") return label + " " + Cut("[" + list + "]");
  return label + " " + Cut(list);
}

model::WhyTrail DroppedRuleWhy(std::string_view ruleType, std::string_view label, const RuleFit& fit,
                               double minFit) {
  const bool pattern = ruleType == "Pattern" || ruleType == "Regex";
  const bool cells = ruleType == "NotNull";
  model::WhyTrail why;
  why.Signal = "rule_dropped";
  why.Weight = 0;
  // A share of 0.12 prints as "12.0%", with one decimal kept, while a minimum of 0.9 prints as
  // "90%", since %g drops trailing zeros.
  why.Detail = std::string(label) + (pattern ? " matched " : " held for ") + Printf("%.1f%%", 100 * fit.Share) +
               " of " + Grouped(fit.Measured) + (cells ? " cells" : " values") + " (needs " +
               Printf("%g%%", 100 * minFit) + ")";
  why.Evidence["ruleType"] = Json(std::string(ruleType));
  why.Evidence["share"] = Json(fit.Share);
  why.Evidence["measured"] = Json(fit.Measured);
  why.Evidence["minFit"] = Json(minFit);
  return why;
}

}  // namespace quorvel::validate
