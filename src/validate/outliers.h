// Outlier detection: settings resolution, tuning to a field's shape, and the
// scorers that flag values standing out from the rest of one field.
//
// Every scorer reads a field's value dictionary (distinct value -> count) or
// its length histogram, never its rows; appends OutlierItems to the field's
// OutlierSummary (creating it when absent); never flags more than the
// settings' MaxFlaggedPercent of the field's occurrences; and grades the
// summary. Scorers only append: running one twice adds its items twice.
//
// Two callers run them. The validate step runs the categorical and length
// scorers on every exactly profiled field with the resolved settings
// (PrepareOutlierSummary). The aggregation tunes the settings to each
// combined field first and runs what the tuning selects
// (ScoreAggregatedFieldOutliers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/runtime_context.h"
#include "model/mdm_types.h"
#include "model/field_profile.h"
#include "model/outlier_types.h"

namespace quorvel::validate {

// Reasons an item carries.
inline constexpr std::string_view kReasonNumericLow = "numeric_low";
inline constexpr std::string_view kReasonNumericHigh = "numeric_high";
inline constexpr std::string_view kReasonRareCategory = "rare_category";
inline constexpr std::string_view kReasonUnexpectedValue = "unexpected_value";
inline constexpr std::string_view kReasonNearConstant = "near_constant";
inline constexpr std::string_view kReasonLengthShort = "length_short";
inline constexpr std::string_view kReasonLengthLong = "length_long";
inline constexpr std::string_view kReasonUnexpectedDuplicate = "unexpected_duplicate";

// Settings after the catalogue overlays: a complete set of defaults (used
// directly, as the base class) plus the value lists of the overlay that won.
struct ResolvedOutlierConfig : model::OutlierDefaults {
  std::vector<std::string> AllowedValues;
  // Carried for reports; no scorer reads it.
  std::vector<std::string> ExpectedStructures;
  // Raw value -> canonical value.
  std::map<std::string, std::string> Aliases;
};

// How unique a field's valid values are.
struct UniquenessMetrics {
  uint32_t NonNullValid = 0;
  uint32_t Distinct = 0;
  uint32_t UniqueSingles = 0;
  double UniqRatio = 0;
  std::string TopValue;
  uint32_t TopCount = 0;
  double TopShare = 0;
  bool HasNearConstant = false;
};

// Settings tuned to one aggregated field. Computed per call, never stored.
struct OutlierTuning {
  // "Numeric", "ExpectedUnique", "HighUnique", "MidUnique" or "LowUnique".
  std::string Mode;
  model::OutlierDefaults Effective;
  // Replaces MinRareCount when the tuned settings are applied.
  int RareCountThreshold = 0;
  bool ShouldScoreRare = false;
  bool ShouldScoreDuplicates = false;
  std::vector<std::string> Notes;
};

// The fixed base every resolution starts from when the run carries no
// outlier settings of its own.
model::OutlierDefaults BaseOutlierDefaults();

// The base of this run: the profiler settings' outlier block when it was
// loaded (any value non-zero), with its fractions (minRarePercent,
// nearConstantDominance, maxFlaggedPercent) turned into percent; otherwise
// BaseOutlierDefaults(). With the built-in profiler defaults both agree.
model::OutlierDefaults RunOutlierBase(const run::RuntimeContext& ctx);

// `base` with every setting present in `overlay` replaced.
model::OutlierDefaults mergeOverlay(const model::OutlierConfig& overlay, model::OutlierDefaults base);

// The run's base overlaid by the MDM type's Outlier settings (when `mdmType`
// names a catalogue type that has them) and then by the field definition's.
// The value lists come from the definition's overlay when it has one, else
// from the type's, else they stay empty. `def` may be null.
ResolvedOutlierConfig ResolveOutlierConfig(const run::RuntimeContext& ctx, const std::string& mdmType,
                                           const model::MDMFieldDefinition* def);

struct PreparedOutliers {
  // The profile's summary (created empty when absent); null when the
  // resolved settings are disabled.
  model::OutlierSummary* Summary = nullptr;
  ResolvedOutlierConfig Config;
};

// Resolves the settings for `fp` and, when they are enabled, makes sure the
// profile has a summary.
PreparedOutliers PrepareOutlierSummary(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                                       const std::string& mdmType, const model::MDMFieldDefinition* def);

// Uniqueness of the valid values (non-null, not failed) of `fp`.
UniquenessMetrics ComputeUniqueness(const model::FieldProfile& fp);

// Fields that should hold one value per record: identifier-like MDM fields
// (IBAN, UUID, email, SWIFT, tax id, account id, customer id, national
// insurance number), names ending in "id" or containing "_id", and fields
// typed Email.
bool isExpectedUnique(const model::FieldProfile& fp);

// Numeric data types, in the vocabulary of type inference ("integer",
// "float") and of external schemas ("int", "int64", "float64", "decimal",
// ...). Case is ignored.
bool isNumericType(std::string_view dataType);

double clamp(double value, double low, double high);

// Chooses a scoring mode for `fp` (numeric, expected-unique, high-, mid- or
// low-uniqueness) and adapts `base` to it.
OutlierTuning TuneOutlierDefaults(const model::OutlierDefaults& base, const model::FieldProfile& fp);

// Tukey fences over the values that parse as numbers (parseNumberFlexible).
// Writes the quartiles, IQR, fences and counts into fp.Stats when at least 5
// occurrences parse; flags values outside the fences when the IQR is
// positive. Runs when Enabled and UseIQRForNumeric are set.
void ScoreNumericOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                          const ResolvedOutlierConfig& cfg);

// Rare categories (below MinRareCount occurrences or MinRarePercent of the
// non-null values), rare values outside AllowedValues (after Aliases), and a
// near-constant top value.
void ScoreCategoricalOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                              const ResolvedOutlierConfig& cfg);

// Values whose length lies more than LengthMADK median absolute deviations
// from the median length. Uses fp.LengthBins when present, else bins built
// from the dictionary. Writes the length statistics into fp.Stats unless the
// deviation is zero.
void ScoreLengthOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                         const ResolvedOutlierConfig& cfg);

// Appends one "unexpected_duplicate" item per value occurring more than once,
// most frequent first, to `items`, stopping before the running sum of their
// counts exceeds maxFlaggedPercent of the valid values (no limit when the
// percent is not positive). Does not touch any summary's totals.
// `exampleLimit` bounds the examples per item; no example is recorded.
void AppendDuplicateOutliers(const model::FieldProfile& fp, std::vector<model::OutlierItem>& items, int exampleLimit,
                             double maxFlaggedPercent);

// Finalisation of one aggregated (combined) field: resolves the settings for
// `mdmType` and `def`, tunes them to `combined` and runs the scorers the
// tuning selects, in the order duplicates, rare categories, lengths, numbers.
// The scorers see the tuned defaults, with MinRareCount replaced by the
// tuning's RareCountThreshold. `def` may be null.
void ScoreAggregatedFieldOutliers(run::RuntimeContext& ctx, model::FieldProfile& combined,
                                  const std::string& mdmType, const model::MDMFieldDefinition* def);

// ---- Shared steps ----------------------------------------------------------

// Appends `item`, counts it in Total and adds its Count under each reason.
void addOutlierItem(model::OutlierSummary& summary, model::OutlierItem item);

// "Severe" with any unexpected value, else "Notable" without a near-constant
// value, else "Investigate"; empty when nothing was added.
void finalizeSeverity(model::OutlierSummary& summary);

// `value` as a number: as written with every "," removed ("1,234.5"), else
// with every "." removed and "," as the decimal mark ("1.234.567,89").
// Surrounding white space is trimmed first when `trim` is set.
std::optional<double> parseNumberFlexible(std::string_view value, bool trim);

// A parsed value with its occurrences, for the weighted quantiles. Raw views
// the dictionary key it was parsed from.
struct NumberCount {
  double Number = 0;
  uint32_t Count = 0;
  std::string_view Raw;
};

// The number of the first pair (sorted ascending) whose running count reaches
// ceil(total * fraction) (at least 1); the last pair's when none does.
double weightedQuantileFromPairs(const std::vector<NumberCount>& sorted, uint64_t total, double fraction);

// What weightedQuantileFromPairs gives for `pairs` in ascending order, found
// by weighted selection in linear time instead of a sort: `pairs` is
// reordered. Numbers must not be NaN.
double weightedQuantileBySelection(std::span<NumberCount> pairs, uint64_t total, double fraction);

// The first index whose running count reaches (total + 1) / 2; the middle
// index when none does.
int weightedMedianFromHist(const std::vector<uint64_t>& hist, uint64_t total);

}  // namespace quorvel::validate
