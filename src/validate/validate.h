// The validate step: checks every value of every field of one data source
// against the validators resolved for the field, and records one
// ValidationItem per failing value and rule in the field's
// ValidationSummary, graded "Error", "Warning" or "Info".
//
// Validators of a field: a trim policy that always applies, a not-null rule
// and a maximum length from the catalogue's DQ rules of its MDM field (gaps
// filled from its MDM type), the catalogue's regular expressions, and a
// format check chosen by its data type.
//
// Values come from the field's value dictionary. Fields whose dictionary is
// complete (Exact) are validated from memory, distinct value by distinct
// value; the others are validated by re-reading the input page by page
// (paged_validate.h). Values that pass add their length to the field's
// length histogram (FieldStats.LengthArr). Running the step again on the
// same profiles appends further items and counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "model/mdm_types.h"
#include "model/field_profile.h"
#include "util/error.h"
#include "model/dq_rule.h"
#include "model/validation_types.h"

namespace quorvel::validate {

// Thresholds of one validation run.
struct ValidationPolicy {
  // Sample row numbers kept per item; 0 keeps none.
  int RowSampleCapPerItem = 5;
  // "Error" from this share of error occurrences among the non-null values,
  double ErrorRateThreshold = 0.01;
  // or from this many.
  int ErrorMinCount = 20;
  // "Warning" likewise for warning occurrences.
  double WarnRateThreshold = 0.005;
  int WarnMinCount = 10;
};

// The policy of the validate step.
inline constexpr ValidationPolicy kStepValidationPolicy{5, 0.01, 20, 0.005, 10};

// Rows per page of the paged pass.
inline constexpr int kValidationPageSize = 50000;

// A check on one trimmed value.
using ValuePredicate = bool (*)(std::string_view);

// A field taking part in a validation pass, with the predicate that decides
// which of its values count towards its length histogram when it has no
// validators.
struct FunctionMap {
  std::string FieldName;
  ValuePredicate Function = nullptr;
  std::shared_ptr<model::FieldProfile> FieldProfile;
};

using ProfileList = std::vector<std::shared_ptr<model::FieldProfile>>;

// Handler of step type "validate" for step.DataSource:
//   1. categorical and length outliers of every exactly profiled field;
//   2. validators resolved afresh for every field;
//   3. an in-memory pass over the exact fields;
//   4. a paged pass re-reading the input for the others (a file by its
//      path, pasted text, or the kept bytes of a stream); a failure there is
//      logged and leaves those fields unvalidated;
//   5. length statistics (SingleFieldStats) of every field.
// Always succeeds.
Status ValidateDataSource(config::FlowStep& step, run::RuntimeContext& ctx);

// ---- Validator resolution ------------------------------------------------

// The validators of `fp`: NotNull and MaxLength rules of its MDM field's
// definition, gaps filled from its MDM type's definition; the catalogue's
// compiled patterns for its MDM field (else for its MDM type), one per
// distinct pattern text; the default format of its data type.
model::ResolvedValidators BuildResolvedValidators(const run::RuntimeContext& ctx, const model::FieldProfile& fp);

// Applies "NotNull" and "MaxLength" rules in order (later rules win); other
// rule types change nothing.
void applyDQRules(const std::vector<model::DQRule>& rules, model::ResolvedValidators& v);
// The same, but a rule only fills a check that is not set yet.
void applyDQRulesFillGaps(const std::vector<model::DQRule>& rules, model::ResolvedValidators& v);
// "<MDMType>.<FieldName>:Regex".
std::string regexRuleID(const model::MDMFieldDefinition& def);

// The format checked for a data type (after NormalizeDataType); none for
// "string".
std::optional<model::ResolvedFormat> DefaultResolvedFormatForType(std::string_view dataType);
// The predicate of a format kind; null for kinds without one. E-mail
// addresses must be routable (a domain with a top-level label).
ValuePredicate GetFormatPredicate(std::string_view kind);

// Phone numbers of one column are written with one or a few digit counts
// (national numbers of one country): the counts that each hold at least
// kMinDigitShare of the well-formed numbers in the dictionary, when there
// are at most kMaxDigitCounts of them, together they hold at least
// kMinDigitCoverage of the numbers, and there are at least kMinPhoneSample
// numbers; otherwise none, and digit counts are not checked. On a
// column past the uniqueness switch the dictionary is the column's first
// rows.
inline constexpr double kMinDigitShare = 0.02;
inline constexpr double kMinDigitCoverage = 0.97;
inline constexpr uint64_t kMinPhoneSample = 50;
inline constexpr size_t kMaxDigitCounts = 3;
std::vector<int> FitPhoneDigits(const model::FieldProfile& fp);

// ---- Passes ----------------------------------------------------------------

// Every profile except strings whose values are all unique, each with
// GetFuncByType.
std::vector<FunctionMap> BuildFunctionMap(const ProfileList& profiles);
// The length-histogram predicate of a profile, by its InferredDataType and,
// for strings, its character flags.
ValuePredicate GetFuncByType(const model::FieldProfile& fp);

// One pass over the value dictionaries of those `profiles` whose Exact flag
// equals `exact`. Each failing (value, rule) becomes or extends an item;
// afterwards item percentages, FailedCount and the severity are brought up
// to date. Returns no error today; the status leaves room for one.
Status ValidateAllByValueDict(run::RuntimeContext& ctx, const ProfileList& profiles, const ValidationPolicy& policy,
                              bool exact);

// The distinct values of one page of the paged pass with their counts (no
// row numbers, so the table stays small). Keys view storage the paged pass
// owns.
using PageDictionary = absl::flat_hash_map<std::string_view, uint32_t>;

// The same pass over page dictionaries instead of the profiles' own, for the
// inexact profiles: `pageOf` gives a profile's page, or null when it has
// none. Equivalent to swapping each page in for the profile's dictionary and
// running ValidateAllByValueDict with the exact flag cleared.
Status ValidatePageByValueDict(run::RuntimeContext& ctx, const ProfileList& profiles,
                               const ValidationPolicy& policy,
                               absl::FunctionRef<const PageDictionary*(const model::FieldProfile&)> pageOf);

// ---- Items -----------------------------------------------------------------

// One item per raw value, rule type and rule within a pass. Keying by the
// rule as well gives each failing pattern its own item. The index holds
// item positions only and finds the values in the items themselves, so a
// column with a failing value in every row does not keep each value twice.
class ItemIndex {
 public:
  ItemIndex();
  ~ItemIndex();
  ItemIndex(ItemIndex&&) noexcept;
  ItemIndex& operator=(ItemIndex&&) noexcept;

  // The position of the item for (value, ruleType, ruleId) in `items`, or
  // none. `items` must be the list every earlier Insert described.
  std::optional<size_t> Find(const std::vector<model::ValidationItem>& items, std::string_view value,
                             std::string_view ruleType, std::string_view ruleId) const;
  // Remembers that items[position], whose Value is the key's value, is the
  // item for (ruleType, ruleId).
  void Insert(const std::vector<model::ValidationItem>& items, size_t position, std::string_view ruleType,
              std::string_view ruleId);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The position in fp.Validation.Items of the item for (raw, ruleType,
// ruleId), made with `make` and appended on first use; the new item's Value
// is `raw` whatever `make` gave it.
size_t ensureItem(model::FieldProfile& fp, ItemIndex& index, std::string_view raw, std::string_view ruleType,
                  std::string_view ruleId, absl::FunctionRef<model::ValidationItem()> make);

// Adds one value's occurrences to an item, the summary's Total and ByReason,
// and up to `sampleCap` sample row numbers.
void bump(model::FieldProfile& fp, size_t item, const model::ValueReferences& refs, int sampleCap);

// Items for what the value dictionaries cannot show, from the raw texts the
// profile pass kept: a "TrimPolicy" warning per text written with blanks
// around it (whether or not the field has other validators), and, when the
// field's not-null check is on, a "NotNull" error per null spelling ("",
// "N/A", …) with the null cells' count. Neither adds to FailedCount: a
// trimmed value is checked and measured as its trimmed self, and a missing
// one has nothing to check. Refreshes percentages and the severity.
void ReportKeptRawValues(model::FieldProfile& fp, const ValidationPolicy& policy);

// "Error", "Warning" or "Info" from the items' counts over `nonNull` values
// (with none, "Error" when there are error items, else "Info").
void FinalizeValidationSeverity(model::FieldProfile& fp, uint32_t nonNull, const ValidationPolicy& policy);

}  // namespace quorvel::validate
