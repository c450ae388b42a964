// Outlier settings: the base, catalogue overlays, and tuning to the shape of
// an aggregated field. The scorers live in outlier_scorers.cpp.
#include "validate/outliers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>

#include "infer/predicates.h"
#include "util/text.h"
#include "util/text_format.h"

namespace quorvel::validate {
namespace {

bool Loaded(const config::OutliersConfig& o) {
  return o.Enabled || o.IgnoreFreeText || o.FreeTextAvgLenThreshold != 0 || o.MinRareCount != 0 ||
         o.MinRarePercent != 0 || o.UseMADForLength || o.LengthMADK != 0 || o.UseIQRForNumeric || o.IQRFenceK != 0 ||
         o.MinStructurePercent != 0 || o.NearConstantDominance != 0 || o.MinYear != 0 || o.MaxYearOffset != 0 ||
         o.MaxFlaggedPercent != 0 || o.CaseFold || o.TrimWhitespace;
}

const model::MDMType* FindType(const run::RuntimeContext& ctx, const std::string& name) {
  if (name.empty() || !ctx.MDMTypes) return nullptr;
  if (auto it = ctx.MDMTypes->find(name); it != ctx.MDMTypes->end()) return &it->second;
  // The map is keyed by the catalogue's type keys, which normally equal the
  // type names; fall back to the names for catalogues where they differ.
  for (const auto& [key, type] : *ctx.MDMTypes) {
    if (type.TypeName == name) return &type;
  }
  return nullptr;
}

void TakeLists(const model::OutlierConfig& overlay, ResolvedOutlierConfig& out) {
  out.AllowedValues = overlay.AllowedValues.value_or(std::vector<std::string>{});
  out.ExpectedStructures = overlay.ExpectedStructures.value_or(std::vector<std::string>{});
  out.Aliases = overlay.Aliases.value_or(std::map<std::string, std::string>{});
}

std::string Printf(const char* format, auto... args) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

}  // namespace

model::OutlierDefaults BaseOutlierDefaults() {
  model::OutlierDefaults d;
  d.Enabled = true;
  d.IgnoreFreeText = true;
  d.FreeTextAvgLenThreshold = 200;
  d.MinRareCount = 5;
  d.MinRarePercent = 0.1;
  d.UseMADForLength = true;
  d.LengthMADK = 7.0;
  d.UseIQRForNumeric = true;
  d.IQRFenceK = 1.5;
  d.MinStructurePercent = 0.5;
  d.NearConstantDominance = 95;
  d.MinYear = 1900;
  d.MaxYearOffset = 1;
  d.MaxFlaggedPercent = 1.0;
  d.CaseFold = true;
  d.TrimWhitespace = true;
  return d;
}

model::OutlierDefaults RunOutlierBase(const run::RuntimeContext& ctx) {
  if (!ctx.UserConfig) return BaseOutlierDefaults();
  const config::OutliersConfig& o = ctx.UserConfig->ProfileConfig.Outliers;
  if (!Loaded(o)) return BaseOutlierDefaults();
  model::OutlierDefaults d;
  d.Enabled = o.Enabled;
  d.IgnoreFreeText = o.IgnoreFreeText;
  d.FreeTextAvgLenThreshold = o.FreeTextAvgLenThreshold;
  d.MinRareCount = o.MinRareCount;
  // The settings file writes these three as fractions; the scorers work in
  // percent. MinStructurePercent is used as written in both places.
  d.MinRarePercent = o.MinRarePercent * 100;
  d.UseMADForLength = o.UseMADForLength;
  d.LengthMADK = o.LengthMADK;
  d.UseIQRForNumeric = o.UseIQRForNumeric;
  d.IQRFenceK = o.IQRFenceK;
  d.MinStructurePercent = o.MinStructurePercent;
  d.NearConstantDominance = o.NearConstantDominance * 100;
  d.MinYear = o.MinYear;
  d.MaxYearOffset = o.MaxYearOffset;
  d.MaxFlaggedPercent = o.MaxFlaggedPercent * 100;
  d.CaseFold = o.CaseFold;
  d.TrimWhitespace = o.TrimWhitespace;
  return d;
}

model::OutlierDefaults mergeOverlay(const model::OutlierConfig& overlay, model::OutlierDefaults base) {
  auto apply = [](const auto& from, auto& to) {
    if (from) to = *from;
  };
  apply(overlay.Enabled, base.Enabled);
  apply(overlay.IgnoreFreeText, base.IgnoreFreeText);
  apply(overlay.FreeTextAvgLenThreshold, base.FreeTextAvgLenThreshold);
  apply(overlay.MinRareCount, base.MinRareCount);
  apply(overlay.MinRarePercent, base.MinRarePercent);
  apply(overlay.UseMADForLength, base.UseMADForLength);
  apply(overlay.LengthMADK, base.LengthMADK);
  apply(overlay.UseIQRForNumeric, base.UseIQRForNumeric);
  apply(overlay.IQRFenceK, base.IQRFenceK);
  apply(overlay.MinStructurePercent, base.MinStructurePercent);
  apply(overlay.NearConstantDominance, base.NearConstantDominance);
  apply(overlay.MinYear, base.MinYear);
  apply(overlay.MaxYearOffset, base.MaxYearOffset);
  apply(overlay.MaxFlaggedPercent, base.MaxFlaggedPercent);
  apply(overlay.CaseFold, base.CaseFold);
  apply(overlay.TrimWhitespace, base.TrimWhitespace);
  return base;
}

ResolvedOutlierConfig ResolveOutlierConfig(const run::RuntimeContext& ctx, const std::string& mdmType,
                                           const model::MDMFieldDefinition* def) {
  ResolvedOutlierConfig out;
  static_cast<model::OutlierDefaults&>(out) = RunOutlierBase(ctx);
  const model::MDMType* type = FindType(ctx, mdmType);
  const model::OutlierConfig* typeOverlay = type && type->Outlier ? &*type->Outlier : nullptr;
  if (typeOverlay) static_cast<model::OutlierDefaults&>(out) = mergeOverlay(*typeOverlay, out);
  if (def && def->Outlier) {
    static_cast<model::OutlierDefaults&>(out) = mergeOverlay(*def->Outlier, out);
    TakeLists(*def->Outlier, out);
  } else if (typeOverlay) {
    TakeLists(*typeOverlay, out);
  }
  return out;
}

PreparedOutliers PrepareOutlierSummary(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                                       const std::string& mdmType, const model::MDMFieldDefinition* def) {
  PreparedOutliers prepared;
  prepared.Config = ResolveOutlierConfig(ctx, mdmType, def);
  if (!prepared.Config.Enabled) return prepared;
  if (!fp.Outliers) fp.Outliers.emplace();
  prepared.Summary = &*fp.Outliers;
  return prepared;
}

namespace {

uint32_t NonNullValid(const model::FieldProfile& fp) {
  const uint64_t nonNull = fp.TotalCount > fp.NullCount ? fp.TotalCount - fp.NullCount : 0;
  return nonNull > fp.FailedCount ? static_cast<uint32_t>(nonNull - fp.FailedCount) : 0;
}

}  // namespace

UniquenessMetrics ComputeUniqueness(const model::FieldProfile& fp) {
  UniquenessMetrics m;
  m.NonNullValid = NonNullValid(fp);
  m.Distinct = fp.DistinctCount;
  m.UniqueSingles = fp.UniqueCount;
  // Copied as it changes, not held as a view: a dictionary written out and
  // merged back lets go of the pages a walk has read, and comparing with a
  // view would fault its page in again.
  std::string& top = m.TopValue;
  for (const auto& [value, refs] : fp.ValuesDict) {
    // Equal counts: the smaller value, so the result does not depend on the
    // dictionary's iteration order.
    if (refs.Count > m.TopCount ||
        (refs.Count == m.TopCount && refs.Count > 0 && std::string_view(value) < std::string_view(top))) {
      m.TopCount = refs.Count;
      top.assign(std::string_view(value));
    }
  }
  if (m.TopCount > 0 && m.NonNullValid > 0) m.TopShare = static_cast<double>(m.TopCount) / m.NonNullValid;
  if (m.NonNullValid > 0) m.UniqRatio = static_cast<double>(m.Distinct) / m.NonNullValid;
  // Long free text and descriptions legitimately repeat boilerplate.
  const double threshold = fp.Stats.AvgFieldLength > 200 || EqualsIgnoreCase(fp.InferredMDMField, "Description") ? 99 : 95;
  m.HasNearConstant = 100 * m.TopShare >= threshold;
  return m;
}

bool isExpectedUnique(const model::FieldProfile& fp) {
  // The catalogue's names of identifier-like fields, and names other
  // catalogues use for them.
  static const char* const kUniqueFields[] = {"iban",         "uuid",      "emailaddress", "email",
                                              "swift",        "taxid",     "accountid",    "accountnumber",
                                              "customerid",   "nationalinsurancenumber"};
  const std::string field = AsciiLower(fp.InferredMDMField);
  for (const char* f : kUniqueFields) {
    if (field == f) return true;
  }
  const std::string name = AsciiLower(fp.FieldName);
  if (name.ends_with("id") || name.find("_id") != std::string::npos) return true;
  if (EqualsIgnoreCase(fp.InferredDataType, "Email")) return true;
  return LooksNearlyAllDistinct(fp);
}

bool LooksNearlyAllDistinct(const model::FieldProfile& fp) {
  // Amounts, measurements and dates are often all different without being
  // keys: a repeated one is no fault.
  if (isNumericType(fp.InferredDataType) || infer::NormalizeDataType(fp.InferredDataType) == "date") return false;
  // A field the catalogue recognised as something other than an identifier
  // (the identifiers are named in isExpectedUnique) is a postcode, a name,
  // an address, a phone: mostly distinct, yet shared by right.
  if (!fp.InferredMDMField.empty()) return false;
  const uint32_t valid = NonNullValid(fp);
  if (valid == 0 || static_cast<double>(fp.DistinctCount) / valid < kNearlyAllDistinct) return false;
  // Words with blanks between them are free text, not keys.
  size_t looked = 0, worded = 0;
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (++looked > kMaxShapeValues) break;
    if (std::string_view(value).find(' ') != std::string_view::npos) ++worded;
  }
  return looked == 0 || worded * 2 < std::min(looked, kMaxShapeValues);
}

bool isNumericType(std::string_view dataType) {
  // "integer" and "float" are what type inference produces; the rest are the
  // names external schemas use.
  static const char* const kNumeric[] = {"integer", "float",   "int",     "int64",  "number",
                                         "float32", "float64", "decimal", "numeric"};
  const std::string t = AsciiLower(dataType);
  for (const char* n : kNumeric) {
    if (t == n) return true;
  }
  return false;
}

double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

RareTail FindRareTail(const model::FieldProfile& fp, uint32_t rareBelow) {
  RareTail tail;
  if (rareBelow <= 1) return tail;
  size_t distinct = 0;
  uint64_t total = 0;
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count == 0) continue;
    ++distinct;
    total += refs.Count;
  }
  // At most 2 * sqrt(n) common values, and rare ones making up at most
  // kRareTailShare of the occurrences, each at least one: a field with more
  // distinct values than that has no such tail, and its counts are neither
  // copied nor sorted.
  const double maxTailOccurrences = kRareTailShare * static_cast<double>(total);
  const size_t maxCommon = static_cast<size_t>(2 * std::sqrt(static_cast<double>(total)));
  if (distinct < 2 || distinct > maxCommon + static_cast<size_t>(maxTailOccurrences)) return tail;
  std::vector<uint32_t> counts;
  counts.reserve(distinct);
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count > 0) counts.push_back(refs.Count);
  }
  std::sort(counts.begin(), counts.end(), std::greater<>());

  // Occurrences from each position to the end.
  std::vector<uint64_t> from(counts.size() + 1, 0);
  for (size_t i = counts.size(); i-- > 0;) from[i] = from[i + 1] + counts[i];
  for (size_t i = 1; i < counts.size() && i <= maxCommon; ++i) {
    if (counts[i] >= rareBelow) continue;
    if (static_cast<double>(from[i]) > maxTailOccurrences) continue;
    const double gap = static_cast<double>(counts[i - 1]) / counts[i];
    if (gap < kRareTailGap || gap <= tail.Gap) continue;
    tail.Found = true;
    tail.MaxRareCount = counts[i];
    tail.Gap = gap;
    tail.Values = static_cast<uint32_t>(counts.size() - i);
    tail.Occurrences = from[i];
  }
  return tail;
}

bool LooksFixedWidth(const model::FieldProfile& fp) {
  std::vector<uint64_t> bins(kFixedWidthBins, 0);
  uint64_t total = 0;
  size_t looked = 0;
  for (const auto& [value, refs] : fp.ValuesDict) {
    if (refs.Count == 0) continue;
    if (++looked > kMaxShapeValues) break;
    const size_t length = TrimSpace(std::string_view(value)).size();
    if (length == 0) continue;
    bins[std::min(length, kFixedWidthBins - 1)] += refs.Count;
    total += refs.Count;
  }
  if (total == 0) return false;
  const int median = weightedMedianFromHist(bins, total);
  uint64_t near = 0;
  for (int length = std::max(median - 1, 0); length <= median + 1 && length < static_cast<int>(bins.size()); ++length) {
    near += bins[static_cast<size_t>(length)];
  }
  return static_cast<double>(near) >= kFixedWidthShare * static_cast<double>(total);
}

namespace {

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (value == n) return true;
  }
  return false;
}

// Keeps rarity on only when the values under t.RareCountThreshold include a
// tail that stands apart from the common values (FindRareTail), and then
// narrows the threshold to that tail.
void DecideRarity(const model::FieldProfile& fp, OutlierTuning& t) {
  const RareTail tail = FindRareTail(fp, static_cast<uint32_t>(std::max(t.RareCountThreshold, 0)));
  if (!tail.Found) {
    t.ShouldScoreRare = false;
    t.Notes.push_back("Rarity off: no rare values set apart from the common ones");
    return;
  }
  t.ShouldScoreRare = true;
  t.RareCountThreshold = static_cast<int>(tail.MaxRareCount) + 1;
  // Only the values below the gap are rare, however small their share.
  t.Effective.MinRarePercent = 0;
  t.Notes.push_back(Printf("Rare: %u value(s) seen at most %u times, %.0fx below the common ones", tail.Values,
                           tail.MaxRareCount, tail.Gap));
}

}  // namespace

OutlierTuning TuneOutlierDefaults(const model::OutlierDefaults& base, const model::FieldProfile& fp) {
  OutlierTuning t;
  t.Effective = base;
  const UniquenessMetrics m = ComputeUniqueness(fp);
  const double structure = std::max(base.MinStructurePercent, 0.8);
  const bool expectedUnique = isExpectedUnique(fp);

  if (isNumericType(fp.InferredDataType) && !expectedUnique) {
    t.Mode = "Numeric";
    t.Effective.UseIQRForNumeric = true;
    // Small samples get wider fences. Before the numeric scorer has run the
    // parsed count is unknown, so the valid values stand in for it.
    const uint32_t sample = fp.Stats.NumericCount > 0 ? fp.Stats.NumericCount : m.NonNullValid;
    if (sample < 100) t.Effective.IQRFenceK = std::max(base.IQRFenceK, 2.5);
    t.Notes.push_back("Numeric: IQR fences, rarity off");
    // Lengths stay off: a number's length is its magnitude, which the fences
    // judge.
    return t;
  }
  if (expectedUnique) {
    t.Mode = "ExpectedUnique";
    t.Effective.UseMADForLength = false;
    t.Effective.MinStructurePercent = structure;
    t.Effective.MaxFlaggedPercent = std::max(base.MaxFlaggedPercent, 5.0);
    t.RareCountThreshold = 2;
    t.ShouldScoreDuplicates = true;
    t.Notes.push_back("Expected-unique: duplicates + structure; rarity off");
    return t;
  }

  if (m.UniqRatio >= 0.9) {
    t.Mode = "HighUnique";
    t.Effective.UseMADForLength = true;
    t.Effective.LengthMADK = clamp(base.LengthMADK, 4, 6);
    // Mostly distinct is not meant to be distinct: postcodes, dates and
    // surnames repeat as a matter of course. Only expected-unique fields
    // (above) have their repeats flagged.
    t.ShouldScoreDuplicates = false;
    t.Notes.push_back("High-unique: length anomalies; rarity and duplicates off");
  } else if (m.UniqRatio >= 0.2) {
    t.Mode = "MidUnique";
    t.Effective.UseMADForLength = true;
    const int byShare = static_cast<int>(std::ceil(m.NonNullValid * 0.005));
    t.RareCountThreshold = std::max({byShare, base.MinRareCount, 2});
    t.ShouldScoreNearConstant = true;
    t.Notes.push_back(Printf("Mid-unique: rare <= %d occurrences", t.RareCountThreshold));
    DecideRarity(fp, t);
  } else {
    t.Mode = "LowUnique";
    t.Effective.UseMADForLength = true;
    t.Effective.LengthMADK = std::max(base.LengthMADK, 8.0);
    t.Effective.MaxFlaggedPercent = std::min(base.MaxFlaggedPercent, 1.0);
    const int byShare = static_cast<int>(std::ceil(m.NonNullValid * 0.01));
    t.RareCountThreshold = std::max(byShare, base.MinRareCount);
    t.ShouldScoreNearConstant = true;
    t.Notes.push_back(Printf("Low-unique: rare <= %d occurrences; cap %.1f%%", t.RareCountThreshold,
                             t.Effective.MaxFlaggedPercent));
    DecideRarity(fp, t);
  }

  const std::string role = AsciiLower(fp.InferredMDMField);
  if (IsOneOf(role, {"emailaddress", "email", "phonenumber", "phone", "mobile", "postcode"})) {
    t.Effective.UseMADForLength = false;
    t.Effective.MinStructurePercent = structure;
    t.Notes.push_back("Role tweak: prefer structure/regex over length");
  } else if (IsOneOf(role, {"firstname", "lastname", "middlename", "maidenname"}) &&
             (t.Mode == "HighUnique" || t.Mode == "MidUnique") && t.ShouldScoreRare) {
    t.ShouldScoreRare = false;
    t.Notes.push_back("Names: rarity off");
  }
  // Lengths vary naturally in words, names and free text; they are a sign
  // only where nearly every value has the same width.
  t.ShouldScoreLengths = t.Effective.UseMADForLength && LooksFixedWidth(fp);
  if (t.Effective.UseMADForLength && !t.ShouldScoreLengths) t.Notes.push_back("Lengths off: widths vary naturally");
  if (m.HasNearConstant) t.Notes.push_back(Printf("Near-constant: top share %.1f%%", 100 * m.TopShare));
  return t;
}

ResolvedOutlierConfig ApplyTuning(const ResolvedOutlierConfig& resolved, const OutlierTuning& tuning) {
  ResolvedOutlierConfig effective = resolved;
  static_cast<model::OutlierDefaults&>(effective) = tuning.Effective;
  effective.MinRareCount = tuning.RareCountThreshold;
  if (!tuning.ShouldScoreRare) {
    // The categorical scorer then checks only for a near-constant value.
    effective.MinRareCount = 0;
    effective.MinRarePercent = 0;
  }
  return effective;
}

void ScoreValidatedFieldOutliers(const run::RuntimeContext& ctx, model::FieldProfile& fp,
                                 const ResolvedOutlierConfig& resolved) {
  if (!resolved.Enabled) return;
  const OutlierTuning tuning = TuneOutlierDefaults(resolved, fp);
  const ResolvedOutlierConfig effective = ApplyTuning(resolved, tuning);
  if (tuning.ShouldScoreRare || tuning.ShouldScoreNearConstant) ScoreCategoricalOutliers(ctx, fp, effective);
  if (tuning.ShouldScoreLengths) ScoreLengthOutliers(ctx, fp, effective);
}

void ScoreAggregatedFieldOutliers(run::RuntimeContext& ctx, model::FieldProfile& combined,
                                  const std::string& mdmType, const model::MDMFieldDefinition* def) {
  const ResolvedOutlierConfig resolved = ResolveOutlierConfig(ctx, mdmType, def);
  if (!resolved.Enabled) return;
  const OutlierTuning tuning = TuneOutlierDefaults(resolved, combined);
  const ResolvedOutlierConfig effective = ApplyTuning(resolved, tuning);

  if (!combined.Outliers) combined.Outliers.emplace();
  if (tuning.ShouldScoreDuplicates) {
    AppendDuplicateOutliers(combined, *combined.Outliers, 5, effective.MaxFlaggedPercent);
  }
  if (tuning.ShouldScoreRare || tuning.ShouldScoreNearConstant) ScoreCategoricalOutliers(ctx, combined, effective);
  if (tuning.ShouldScoreLengths) ScoreLengthOutliers(ctx, combined, effective);
  if (effective.UseIQRForNumeric) ScoreNumericOutliers(ctx, combined, effective);
}

}  // namespace quorvel::validate
