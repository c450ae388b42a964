/*
 * Builds the profiler's settings from a defaults document and an optional file, and converts each
 * settings block to and from JSON. Most blocks have one template that lists their members by JSON
 * name; readers, writers and several of the "was this given" tests run through it, so names and
 * members stay in step. Loading parses both documents separately, overlays whole blocks, fills in
 * the rule fit, scales percentages and then validates. The caller's record receives the result
 * only after the last step succeeds.
 */
#include "config/profiler_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/json_members.h"
#include "util/resources.h"
#include "util/text_format.h"

namespace quorvel::config {
namespace {

// Record is deduced as const when writing or testing and as mutable when reading, so one list
// serves all three. A member added here also counts towards whether the block was given.
template <class Record, class Fn>
void ForEachPurity(Record& v, Fn&& fn) {
  fn("pureCutoff", v.PureCutoff);
  fn("mixedCutoff", v.MixedCutoff);
  fn("ambiguousFloor", v.AmbiguousFloor);
  fn("lowSampleN", v.LowSampleN);
  fn("entropyAmbiguous", v.EntropyAmbiguous);
}

template <class Record, class Fn>
void ForEachOutlier(Record& v, Fn&& fn) {
  fn("enabled", v.Enabled);
  fn("ignoreFreeText", v.IgnoreFreeText);
  fn("freeTextAvgLenThreshold", v.FreeTextAvgLenThreshold);
  fn("minRareCount", v.MinRareCount);
  fn("minRarePercent", v.MinRarePercent);
  fn("useMADForLength", v.UseMADForLength);
  fn("lengthMADK", v.LengthMADK);
  fn("useIQRForNumeric", v.UseIQRForNumeric);
  fn("iqrFenceK", v.IQRFenceK);
  fn("minStructurePercent", v.MinStructurePercent);
  fn("nearConstantDominance", v.NearConstantDominance);
  fn("minYear", v.MinYear);
  fn("maxYearOffset", v.MaxYearOffset);
  fn("maxFlaggedPercent", v.MaxFlaggedPercent);
  fn("caseFold", v.CaseFold);
  fn("trimWhitespace", v.TrimWhitespace);
}

template <class Record, class Fn>
void ForEachWeight(Record& v, Fn&& fn) {
  fn("aliasExact", v.AliasExact);
  fn("aliasNoSpecial", v.AliasNoSpecial);
  fn("aliasSoftToken", v.AliasSoftToken);
  fn("regexAllTopN", v.RegexAllTopN);
  fn("pcsAgreeBoost", v.PCSAgreeBoost);
  fn("dtypeCompatBoost", v.DTypeCompatBoost);
}

// Weights is a nested record that has no comparison with zero, which is why the test for a given
// block walks the weights separately instead of using this list.
template <class Record, class Fn>
void ForEachInference(Record& v, Fn&& fn) {
  fn("weights", v.Weights);
  fn("scoreFloor", v.ScoreFloor);
  fn("tieBreakEps", v.TieBreakEps);
}

// A new section needs more than a line here: Load copies sections one by one, so without an
// AnyNonZero overload and an overlay line the file's values would be parsed and then dropped.
template <class Record, class Fn>
void ForEachSection(Record& v, Fn&& fn) {
  fn("version", v.Version);
  fn("purity", v.Purity);
  fn("outliers", v.Outliers);
  fn("mdmInference", v.MDMInference);
  fn("matching", v.Matching);
  fn("validation", v.Validation);
}

// "Given" means at least one value differs from zero/false: a block of only
// zero values counts as absent.
template <class T>
bool NonZero(const T& v) {
  return v != T{};
}

bool AnyNonZero(const PurityConfig& v) {
  bool any = false;
  ForEachPurity(v, [&](const char*, const auto& m) { any = any || NonZero(m); });
  return any;
}

// Switches count like numbers: a block holding just "enabled": false is all zero and leaves the
// default block in force, while "enabled": true alone replaces it.
bool AnyNonZero(const OutliersConfig& v) {
  bool any = false;
  ForEachOutlier(v, [&](const char*, const auto& m) { any = any || NonZero(m); });
  return any;
}

bool AnyNonZero(const MDMInferenceConfig& v) {
  bool any = NonZero(v.ScoreFloor) || NonZero(v.TieBreakEps);
  ForEachWeight(v.Weights, [&](const char*, const auto& m) { any = any || NonZero(m); });
  return any;
}

// The matcher name and field list count as given when they are not empty; the numbers follow the
// non-zero rule.
bool AnyNonZero(const MatchingConfig& v) {
  return NonZero(v.MaxBinSize) || !v.Matcher.empty() || NonZero(v.MatchProbability) || NonZero(v.MaxBlockSize) ||
         !v.MatchFields.empty();
}

bool AnyNonZero(const ValidationConfig& v) { return NonZero(v.MinRuleFit); }

// Plain stdio rather than a file stream: a stream's buffer throws on a read
// error (a directory opens fine and then fails to read), and the failure must
// come back as an error value.
Result<std::string> ReadWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Error("open " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, so the stream's error flag
  // decides which it was.
  bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno; EIO stands in when no code was set.
  int err = errno != 0 ? errno : EIO;
  std::fclose(f);
  if (failed) return Error("read " + path + ": " + std::strerror(err));
  return text;
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, PurityConfig& v) { ForEachPurity(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const PurityConfig& v) {
  w.BeginObject();
  ForEachPurity(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, OutliersConfig& v) { ForEachOutlier(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const OutliersConfig& v) {
  w.BeginObject();
  ForEachOutlier(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, MDMWeights& v) { ForEachWeight(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const MDMWeights& v) {
  w.BeginObject();
  ForEachWeight(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, MDMInferenceConfig& v) { ForEachInference(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const MDMInferenceConfig& v) {
  w.BeginObject();
  ForEachInference(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, MatchingConfig& v) {
  r.Field(j, "maxBinSize", v.MaxBinSize);
  r.Field(j, "matcher", v.Matcher);
  r.Field(j, "matchProbability", v.MatchProbability);
  r.Field(j, "maxBlockSize", v.MaxBlockSize);
  r.Field(j, "matchFields", v.MatchFields);
}
// Members are written one by one because four of them depend on their value; the names must match
// those in the reader above. maxBinSize is written even when zero.
void WriteJson(JsonWriter& w, const MatchingConfig& v) {
  w.BeginObject();
  WriteMember(w, "maxBinSize", v.MaxBinSize);
  // The fuzzy matcher's settings appear once set.
  if (!v.Matcher.empty()) WriteMember(w, "matcher", v.Matcher);
  if (v.MatchProbability != 0) WriteMember(w, "matchProbability", v.MatchProbability);
  if (v.MaxBlockSize != 0) WriteMember(w, "maxBlockSize", v.MaxBlockSize);
  if (!v.MatchFields.empty()) WriteMember(w, "matchFields", v.MatchFields);
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, ValidationConfig& v) { r.Field(j, "minRuleFit", v.MinRuleFit); }
void WriteJson(JsonWriter& w, const ValidationConfig& v) {
  w.BeginObject();
  WriteMember(w, "minRuleFit", v.MinRuleFit);
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, ProfilerConfig& v) { ForEachSection(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const ProfilerConfig& v) {
  w.BeginObject();
  ForEachSection(v, MemberWriter(w));
  w.EndObject();
}

std::string_view DefaultProfilerConfigJSON() { return resources::profiler_defaults_json(); }

Status Load(const std::string& path, std::string_view defaults, ProfilerConfig& out) {
  // Cleared first, so each early return below leaves the all-zero record and not settings from an
  // earlier call.
  out = ProfilerConfig{};
  ProfilerConfig settings;
  if (Status st = ReadJsonInto(defaults, settings); !st.ok()) return Wrap("parse defaults", st.error());

  if (!path.empty()) {
    Result<std::string> text = ReadWholeFile(path);
    if (!text.ok()) return Wrap("read config", text.error());
    // Parsed into its own zeroed record, not over the defaults, because the overlay must see which
    // blocks the file itself gave.
    ProfilerConfig file;
    if (Status st = ReadJsonInto(*text, file); !st.ok()) return Wrap("parse config", st.error());
    if (!file.Version.empty()) settings.Version = file.Version;
    // Blocks are replaced, not merged. A file whose purity block has only mixedCutoff 0.6 brings
    // pureCutoff 0 with it, and validation then rejects the settings.
    if (AnyNonZero(file.Purity)) settings.Purity = file.Purity;
    if (AnyNonZero(file.Outliers)) settings.Outliers = file.Outliers;
    if (AnyNonZero(file.MDMInference)) settings.MDMInference = file.MDMInference;
    if (AnyNonZero(file.Matching)) settings.Matching = file.Matching;
    if (AnyNonZero(file.Validation)) settings.Validation = file.Validation;
  }
  // Runs after the overlay so that either document can supply the value. An explicit 0 reads as
  // unset and becomes 0.9 too.
  if (!AnyNonZero(settings.Validation)) settings.Validation.MinRuleFit = kDefaultMinRuleFit;

  // Percent settings may be written as percentages: 5 means 5 %.
  for (double* p : {&settings.Outliers.MinRarePercent, &settings.Outliers.MinStructurePercent,
                    &settings.Outliers.NearConstantDominance, &settings.Outliers.MaxFlaggedPercent,
                    &settings.Validation.MinRuleFit}) {
    // 5 becomes 0.05, while 1 is left alone and means 100 %. A value of 250 becomes 2.5 and is
    // refused by the range check, so scaling has to come before validation.
    if (*p > 1) *p /= 100;
  }

  if (Status st = validate(settings); !st.ok()) return st;
  out = settings;
  return Status::Ok();
}

// Checks without scaling: a caller that passes a percentage of 5 straight in gets an error, since
// the division by 100 happens in Load. Checks run in order and stop at the first broken rule.
Status validate(const ProfilerConfig& s) {
  const std::pair<const char*, double> fractions[] = {
      {"outliers.minRarePercent", s.Outliers.MinRarePercent},
      {"outliers.minStructurePercent", s.Outliers.MinStructurePercent},
      {"outliers.nearConstantDominance", s.Outliers.NearConstantDominance},
      {"outliers.maxFlaggedPercent", s.Outliers.MaxFlaggedPercent},
      {"validation.minRuleFit", s.Validation.MinRuleFit},
  };
  for (const auto& [name, value] : fractions) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(value >= 0 && value <= 1)) {
      return Error(std::string(name) + " must be in [0,1], got " + FormatReal(value));
    }
  }
  if (!(s.Outliers.IQRFenceK > 0)) return Error("outliers.iqrFenceK must be > 0");
  if (!(s.Outliers.LengthMADK > 0)) return Error("outliers.lengthMADK must be > 0");
  if (!(s.Purity.PureCutoff > 0 && s.Purity.PureCutoff <= 1)) return Error("purity.pureCutoff must be in (0,1]");
  // A bin needs two records before there is a pair to compare.
  if (s.Matching.MaxBinSize < 2) {
    return Error("matching.maxBinSize must be at least 2, got " + std::to_string(s.Matching.MaxBinSize));
  }
  return Status::Ok();
}

}  // namespace quorvel::config
