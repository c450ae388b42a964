// Profiler tunables: purity bands, outlier settings, MDM scoring weights, the
// limits of matching and how well catalogue rules must fit the data.
// Built-in defaults are compiled into the program; a settings file may
// overlay them block by block. Settings are loaded and validated for every
// run, so invalid settings stop the run before anything is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::config {

struct PurityConfig {
  double PureCutoff = 0;
  double MixedCutoff = 0;
  double AmbiguousFloor = 0;
  int64_t LowSampleN = 0;
  double EntropyAmbiguous = 0;
};

struct OutliersConfig {
  bool Enabled = false;
  bool IgnoreFreeText = false;
  int FreeTextAvgLenThreshold = 0;
  int MinRareCount = 0;
  double MinRarePercent = 0;
  bool UseMADForLength = false;
  double LengthMADK = 0;
  bool UseIQRForNumeric = false;
  double IQRFenceK = 0;
  double MinStructurePercent = 0;
  double NearConstantDominance = 0;
  int MinYear = 0;
  int MaxYearOffset = 0;
  double MaxFlaggedPercent = 0;
  bool CaseFold = false;
  bool TrimWhitespace = false;
};

struct MDMWeights {
  double AliasExact = 0;
  double AliasNoSpecial = 0;
  double AliasSoftToken = 0;
  double RegexAllTopN = 0;
  double PCSAgreeBoost = 0;
  double DTypeCompatBoost = 0;
};

struct MDMInferenceConfig {
  MDMWeights Weights;
  double ScoreFloor = 0;
  double TieBreakEps = 0;
};

struct MatchingConfig {
  // The most records a blocking bin may hold and still be compared pairwise;
  // a larger bin is skipped with a warning. Comparing is quadratic in a
  // bin's size, so this bounds the time and memory matching takes per
  // record whatever the data.
  int64_t MaxBinSize = 0;
  // The matcher: "exact" (the default, also when empty) compares the key
  // fields of records sharing a bin for equality; "fuzzy" is the
  // probabilistic matcher.
  std::string Matcher;
  // Fuzzy matcher: the least match probability (0..1) of an accepted pair;
  // 0 means its default.
  double MatchProbability = 0;
  // Fuzzy matcher: the largest blocking block compared pairwise; 0 means its
  // default. A larger block is skipped with a warning.
  int64_t MaxBlockSize = 0;
  // Fuzzy matcher: the columns to compare, each "column" or "column:kind";
  // empty means chosen from the profiles.
  std::vector<std::string> MatchFields;
};

struct ValidationConfig {
  // The least share (0..1) of a column's own values that must satisfy a
  // catalogue rule for the rule to be proposed and checked; 0 means unset.
  double MinRuleFit = 0;
};

// What MinRuleFit means when no settings give it.
inline constexpr double kDefaultMinRuleFit = 0.9;

struct ProfilerConfig {
  std::string Version;
  PurityConfig Purity;
  OutliersConfig Outliers;
  MDMInferenceConfig MDMInference;
  MatchingConfig Matching;
  ValidationConfig Validation;
};

void ReadJson(JsonReader& r, const Json& j, PurityConfig& v);
void WriteJson(JsonWriter& w, const PurityConfig& v);
void ReadJson(JsonReader& r, const Json& j, OutliersConfig& v);
void WriteJson(JsonWriter& w, const OutliersConfig& v);
void ReadJson(JsonReader& r, const Json& j, MDMWeights& v);
void WriteJson(JsonWriter& w, const MDMWeights& v);
void ReadJson(JsonReader& r, const Json& j, MDMInferenceConfig& v);
void WriteJson(JsonWriter& w, const MDMInferenceConfig& v);
void ReadJson(JsonReader& r, const Json& j, MatchingConfig& v);
void WriteJson(JsonWriter& w, const MatchingConfig& v);
void ReadJson(JsonReader& r, const Json& j, ValidationConfig& v);
void WriteJson(JsonWriter& w, const ValidationConfig& v);
void ReadJson(JsonReader& r, const Json& j, ProfilerConfig& v);
void WriteJson(JsonWriter& w, const ProfilerConfig& v);

// The compiled-in defaults document.
std::string_view DefaultProfilerConfigJSON();

// Loads settings into `out`: the `defaults` document, overlaid by the file
// at `path` when it is non-empty. Each of the blocks purity, outliers,
// mdmInference, matching and validation of the file replaces the default
// block as a whole when any of its values is non-zero (a partly given block
// leaves the rest at zero); a non-empty version replaces the default. Percent
// settings above 1 are divided by 100. A validation.minRuleFit that neither
// document gives is kDefaultMinRuleFit. On any failure `out` is the all-zero
// record.
Status Load(const std::string& path, std::string_view defaults, ProfilerConfig& out);

// The first rule the settings break, if any.
Status validate(const ProfilerConfig& settings);

}  // namespace quorvel::config
