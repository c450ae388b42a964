// Outlier detection: settings resolution, tuning to a field's shape, and the
// scorers that flag values standing out from the rest of one field.
//
// Every scorer reads a field's value dictionary (distinct value -> count) or
// its length histogram, never its rows; appends OutlierItems to the field's
// OutlierSummary (creating it when absent); flags at most the whole part of
// the settings' MaxFlaggedPercent of the field's occurrences (the least
// common candidate is admitted under any cap of at least one occurrence; a
// cap below one flags nothing; a near-constant value is not capped, and the
// duplicate cap rounds up); and grades the summary. Scorers only append:
// running one twice adds its items twice.
//
// Two callers run them, both after tuning the resolved settings to the
// field's shape (TuneOutlierDefaults): the validate step runs the categorical
// and length scorers on every exactly profiled field
// (ScoreValidatedFieldOutliers), the aggregation runs every scorer the tuning
// selects on each combined field (ScoreAggregatedFieldOutliers). The tuning
// keeps rarity to fields whose rare values stand apart from a few common ones
// and lengths to fields of a fixed width, so that long natural tails (names,
// dates, postcodes, cities) and ordinary variation in length are not flagged.
//
// A summary's Total is the sum of its items' counts; ByReason adds each
// item's count under each of its reasons.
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

// Settings tuned to one field. Computed per call, never stored.
struct OutlierTuning {
  // "Numeric", "ExpectedUnique", "HighUnique", "MidUnique" or "LowUnique".
  std::string Mode;
  model::OutlierDefaults Effective;
  // Replaces MinRareCount when the tuned settings are applied.
  int RareCountThreshold = 0;
  // Rare categories are scored.
  bool ShouldScoreRare = false;
  // The categorical scorer looks for a near-constant value (with rarity
  // off, for nothing else).
  bool ShouldScoreNearConstant = false;
  bool ShouldScoreDuplicates = false;
  // Effective.UseMADForLength, and the field is of a fixed width.
  bool ShouldScoreLengths = false;
  std::vector<std::string> Notes;
};

// Rare values may make up at most this share of a field's occurrences,
// and the least common of the other values must be seen at least
// kRareTailGap times as often as the most common rare one.
inline constexpr double kRareTailShare = 0.01;
inline constexpr double kRareTailGap = 5;
// A field whose values are at least this share distinct (distinct / valid)
// is expected to hold one value per record.
inline constexpr double kNearlyAllDistinct = 0.98;
// A field is of a fixed width when this share of its values is within one
// character of the median length.
inline constexpr double kFixedWidthShare = 0.9;
// Lengths are binned up to this many (the last bin holds the longer ones),
// and at most kMaxShapeValues distinct values are looked at.
inline constexpr size_t kFixedWidthBins = 257;
inline constexpr size_t kMaxShapeValues = 200000;

// The rare values of a categorical field.
struct RareTail {
  bool Found = false;
  // Values seen at most this often are the rare ones.
  uint32_t MaxRareCount = 0;
  // The least count of the common values over MaxRareCount.
  double Gap = 0;
  uint32_t Values = 0;
  uint64_t Occurrences = 0;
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
// by the catalogue's names (IBAN, EmailAddress, SWIFT, AccountNumber) and
// others' (UUID, Email, TaxId, AccountId, CustomerId,
// NationalInsuranceNumber), any letter case; names ending in "id" or
// containing "_id"; fields typed Email; and fields whose values are nearly
// all distinct (LooksNearlyAllDistinct).
bool isExpectedUnique(const model::FieldProfile& fp);

// Neither numeric nor a date nor recognised as a catalogue field, with valid
// values at least kNearlyAllDistinct distinct (ComputeUniqueness), and not
// free text (most values without a blank).
bool LooksNearlyAllDistinct(const model::FieldProfile& fp);

// The rare tail of `fp`'s dictionary: the split of its distinct values, by
// count, into common ones (at most 2 * sqrt of the occurrences of them) and
// rare ones (each seen fewer than `rareBelow` times, together at most
// kRareTailShare of the occurrences) with the largest gap between the two,
// the least common value seen at least kRareTailGap times as often as the
// most common rare one. Not found when no split qualifies, which is the case
// for any field with many distinct values or a smooth long tail.
RareTail FindRareTail(const model::FieldProfile& fp, uint32_t rareBelow);

// Whether at least kFixedWidthShare of `fp`'s non-blank values (trimmed,
// from the dictionary) are within one byte of the median length.
bool LooksFixedWidth(const model::FieldProfile& fp);

// Numeric data types, in the vocabulary of type inference ("integer",
// "float") and of external schemas ("int", "int64", "float64", "decimal",
// ...). Case is ignored.
bool isNumericType(std::string_view dataType);

double clamp(double value, double low, double high);

// Chooses a scoring mode for `fp` (numeric, expected-unique, high-, mid- or
// low-uniqueness) and adapts `base` to it. In the mid and low modes rarity
// stays on only for a rare tail (FindRareTail below the mode's threshold),
// whose largest count then sets the threshold, with MinRarePercent cleared.
// Lengths are scored only for fixed-width fields and never for numbers.
OutlierTuning TuneOutlierDefaults(const model::OutlierDefaults& base, const model::FieldProfile& fp);

// `resolved` with the tuned settings and the tuned rare threshold; with
// rarity off, MinRareCount and MinRarePercent are 0.
ResolvedOutlierConfig ApplyTuning(const ResolvedOutlierConfig& resolved, const OutlierTuning& tuning);

// The validate step's run on one exactly profiled field: tunes `resolved`
// to it and runs the categorical and length scorers the tuning selects.
void ScoreValidatedFieldOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                                 const ResolvedOutlierConfig& resolved);

// Tukey fences over the values that parse as numbers (parseNumberFlexible).
// Writes the quartiles, IQR, fences and counts into fp.Stats when at least 5
// occurrences parse; flags values outside the fences when the IQR is
// positive. When at least kLogScalePositiveShare of the numbers are
// positive, fences are also taken on the logarithms of the positive numbers
// (at least kLogFenceK interquartile spreads out, turned back into plain
// numbers) and the wider fence of each side is used: skewed amounts keep
// their long tail, evenly spread ones their small values. Runs when Enabled
// and UseIQRForNumeric are set.
inline constexpr double kLogScalePositiveShare = 0.99;
inline constexpr double kLogFenceK = 3.0;
void ScoreNumericOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                          const ResolvedOutlierConfig& cfg);

// Rare categories (below MinRareCount occurrences or MinRarePercent of the
// non-null values), rare values outside AllowedValues (after Aliases), and a
// near-constant top value. Scores whatever it is given: the tuning decides
// whether a field's rare values mean something.
void ScoreCategoricalOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                              const ResolvedOutlierConfig& cfg);

// Values whose length lies more than LengthMADK median absolute deviations
// from the median length. Uses fp.LengthBins when present, else bins built
// from the dictionary. Writes the length statistics into fp.Stats unless the
// deviation is zero.
void ScoreLengthOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                         const ResolvedOutlierConfig& cfg);

// Adds one "unexpected_duplicate" item per value occurring more than once,
// most frequent first, to `summary` (counted in Total and ByReason like any
// item), stopping before the running sum of their counts exceeds
// maxFlaggedPercent of the valid values rounded up (no limit when the
// percent is not positive), and grades the summary when it added any.
// `exampleLimit` bounds the examples per item; no example is recorded.
void AppendDuplicateOutliers(const model::FieldProfile& fp, model::OutlierSummary& summary, int exampleLimit,
                             double maxFlaggedPercent);

// Finalisation of one aggregated (combined) field: resolves the settings for
// `mdmType` and `def`, tunes them to `combined` and runs the scorers the
// tuning selects, in the order duplicates, categories, lengths, numbers.
// The scorers see ApplyTuning's settings. `def` may be null.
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

// What weightedQuantileFromPairs gives for the fractions 0.25 and 0.75, and
// the number at weighted rank (total + 1) / 2, found together by selection:
// `pairs` is reordered. Numbers must not be NaN.
struct Quartiles {
  double Q1 = 0;
  double Median = 0;
  double Q3 = 0;
};
Quartiles weightedQuartilesBySelection(std::span<NumberCount> pairs, uint64_t total);

// The first index whose running count reaches (total + 1) / 2; the middle
// index when none does.
int weightedMedianFromHist(const std::vector<uint64_t>& hist, uint64_t total);

}  // namespace quorvel::validate
