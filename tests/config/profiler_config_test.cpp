/*
 * Checks how profiler settings are loaded over a defaults text and then validated. The fixture
 * writes each document to a temporary folder and hands its path to Load, with the built-in
 * defaults as the second input. The tests pin the merge rule, by which a block holding some
 * non-zero value replaces the default block as a whole, then the scaling of percentages, then the
 * order of the range checks in validate. Loads that must fail start from a filled record and
 * expect a blank one back, compared as JSON text.
 */
#include "config/profiler_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

namespace quorvel::config {
namespace {


namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A settings document whose outliers block gives every setting (so it
// replaces the defaults without leaving zeros behind), with `changes` merged
// into that block.
std::string FullOutliersDoc(const Json& changes = Json::object()) {
  // The numbers all differ from the defaults, such as minRareCount 2 against 5, so a test can tell
  // which source a loaded value came from.
  Json outliers = {
      {"enabled", true},         {"ignoreFreeText", false},      {"freeTextAvgLenThreshold", 100},
      {"minRareCount", 2},       {"minRarePercent", 0.002},      {"useMADForLength", true},
      {"lengthMADK", 5},         {"useIQRForNumeric", true},     {"iqrFenceK", 3},
      {"minStructurePercent", 0.4}, {"nearConstantDominance", 0.9}, {"minYear", 1950},
      {"maxYearOffset", 2},      {"maxFlaggedPercent", 0.02},    {"caseFold", false},
      {"trimWhitespace", true},
  };
  // update overwrites the keys named in changes and keeps the rest, so a case can alter one
  // setting and still have a complete block that passes the other checks.
  outliers.update(changes);
  return Json{{"outliers", outliers}}.dump();
}

std::string AsJson(const ProfilerConfig& c) {
  Result<std::string> out = ToJsonCompact(c);
  return out.ok() ? *out : "<" + out.error().ToString() + ">";
}

// A settings record with every field set, to show that a failed load leaves
// nothing of what `out` held before.
ProfilerConfig Scribbled() {
  ProfilerConfig c;
  c.Version = "old";
  c.Purity.PureCutoff = 0.5;
  c.Outliers.Enabled = true;
  c.Outliers.MinRareCount = 99;
  c.MDMInference.ScoreFloor = 0.9;
  return c;
}

class ProfilerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id keep folders apart when tests run in parallel processes.
    // Removing the folder first clears anything left by an earlier run that had the same id.
    dir_ = fs::temp_directory_path() /
           ("quorvel_profiler_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    // Binary mode writes the bytes as given. The temporary stream is closed at the end of this
    // statement, so the text is in the file before the path is handed to a reader.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // Loads `text` as a settings file over the built-in defaults.
  Status LoadText(const std::string& text, ProfilerConfig& out) {
    // The same file name is overwritten on each call, so one test can load several texts in turn.
    return Load(WriteFile("settings.json", text), DefaultProfilerConfigJSON(), out);
  }

  fs::path dir_;
};

TEST_F(ProfilerConfigTest, NoFileGivesTheDefaultsTable) {
  ProfilerConfig c;
  // An empty path means that there is no settings file, and the result comes from the defaults
  // text alone.
  ASSERT_TRUE(Load("", DefaultProfilerConfigJSON(), c).ok());
  EXPECT_EQ(c.Version, "1.0");
  // Exact comparison of reals works here because both sides come from the same decimal text with
  // no arithmetic in between.
  EXPECT_EQ(c.Purity.PureCutoff, 0.90);
  EXPECT_EQ(c.Purity.MixedCutoff, 0.90);
  EXPECT_EQ(c.Purity.AmbiguousFloor, 0.60);
  EXPECT_EQ(c.Purity.LowSampleN, 50);
  EXPECT_EQ(c.Purity.EntropyAmbiguous, 1.5);

  const OutliersConfig& o = c.Outliers;
  EXPECT_TRUE(o.Enabled);
  EXPECT_TRUE(o.IgnoreFreeText);
  EXPECT_EQ(o.FreeTextAvgLenThreshold, 200);
  EXPECT_EQ(o.MinRareCount, 5);
  EXPECT_EQ(o.MinRarePercent, 0.001);
  EXPECT_TRUE(o.UseMADForLength);
  EXPECT_EQ(o.LengthMADK, 7.0);
  EXPECT_TRUE(o.UseIQRForNumeric);
  EXPECT_EQ(o.IQRFenceK, 1.5);
  EXPECT_EQ(o.MinStructurePercent, 0.50);
  EXPECT_EQ(o.NearConstantDominance, 0.95);
  EXPECT_EQ(o.MinYear, 1900);
  EXPECT_EQ(o.MaxYearOffset, 1);
  EXPECT_EQ(o.MaxFlaggedPercent, 0.01);
  EXPECT_TRUE(o.CaseFold);
  EXPECT_TRUE(o.TrimWhitespace);

  const MDMWeights& w = c.MDMInference.Weights;
  EXPECT_EQ(w.AliasExact, 0.40);
  EXPECT_EQ(w.AliasNoSpecial, 0.25);
  EXPECT_EQ(w.AliasSoftToken, 0.15);
  EXPECT_EQ(w.RegexAllTopN, 0.50);
  EXPECT_EQ(w.PCSAgreeBoost, 0.10);
  EXPECT_EQ(w.DTypeCompatBoost, 0.10);
  EXPECT_EQ(c.MDMInference.ScoreFloor, 0.35);
  EXPECT_EQ(c.MDMInference.TieBreakEps, 1e-6);
  EXPECT_EQ(c.Matching.MaxBinSize, 1000);

  // An empty document and blocks of only zero values change nothing.
  ProfilerConfig defaults = c;
  // A block whose values are all zero, false or empty counts as not given. As a result,
  // {"enabled": false} on its own does not switch outliers off: the default block stays, with
  // Enabled true.
  for (const char* text : {"{}", R"({"version": "", "purity": {"pureCutoff": 0}, "mdmInference": {"weights": {}}})",
                           R"({"outliers": {"enabled": false}})"}) {
    ProfilerConfig d;
    ASSERT_TRUE(LoadText(text, d).ok()) << text;
    EXPECT_EQ(AsJson(d), AsJson(defaults)) << text;
  }
}

TEST_F(ProfilerConfigTest, PartlyGivenBlockReplacesTheWholeBlock) {
  ProfilerConfig out = Scribbled();
  // The 3 makes the block non-zero, so it replaces the default block and iqrFenceK becomes 0
  // instead of 1.5. lengthMADK is 0 as well, but the fence is checked first and gives the message.
  Status st = LoadText(R"({"outliers": {"minRareCount": 3}})", out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.ToString(), "outliers.iqrFenceK must be > 0");
  // A failed load resets the output to a blank record. It keeps neither the caller's old values
  // nor the part that was already read.
  EXPECT_EQ(AsJson(out), AsJson(ProfilerConfig{}));

  ProfilerConfig purity = Scribbled();
  // pureCutoff is missing from the given block and becomes 0, which lies outside (0,1]. The
  // outliers block keeps its defaults and passes, so the purity check is the one that reports.
  st = LoadText(R"({"purity": {"mixedCutoff": 0.8}})", purity);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.ToString(), "purity.pureCutoff must be in (0,1]");
  EXPECT_EQ(AsJson(purity), AsJson(ProfilerConfig{}));
}

TEST_F(ProfilerConfigTest, GivenBlocksAndVersionReplaceOnlyTheirOwnPart) {
  Json doc = Json::parse(FullOutliersDoc());
  // One missing setting in an otherwise full block. Zero is inside [0,1], so the load succeeds and
  // the gap shows up only as a value of 0.
  doc["outliers"].erase("minRarePercent");
  doc["version"] = "2.0";
  // Giving scoreFloor alone replaces the nested weights and tieBreakEps too. They all become 0,
  // and validation still accepts the result.
  doc["mdmInference"] = {{"scoreFloor", 0.5}};
  ProfilerConfig c;
  ASSERT_TRUE(LoadText(doc.dump(), c).ok());
  EXPECT_EQ(c.Version, "2.0");
  EXPECT_EQ(c.Outliers.MinRareCount, 2);
  EXPECT_FALSE(c.Outliers.IgnoreFreeText);
  EXPECT_EQ(c.Outliers.MinRarePercent, 0);  // not given: zero, not the default
  EXPECT_EQ(c.Outliers.MinYear, 1950);
  EXPECT_EQ(c.MDMInference.ScoreFloor, 0.5);
  EXPECT_EQ(c.MDMInference.Weights.AliasExact, 0);
  EXPECT_EQ(c.MDMInference.TieBreakEps, 0);
  // The purity block was not given and keeps its defaults.
  EXPECT_EQ(c.Purity.PureCutoff, 0.90);
  EXPECT_EQ(c.Purity.LowSampleN, 50);
  EXPECT_EQ(c.Matching.MaxBinSize, 1000);

  ProfilerConfig matching;
  ASSERT_TRUE(LoadText(R"({"matching": {"maxBinSize": 50}})", matching).ok());
  EXPECT_EQ(matching.Matching.MaxBinSize, 50);
  // Only the matching block was given, so the outliers keep the default count of 5.
  EXPECT_EQ(matching.Outliers.MinRareCount, 5);
}

TEST_F(ProfilerConfigTest, PercentagesAboveOneAreDividedByHundred) {
  ProfilerConfig c;
  ASSERT_TRUE(LoadText(FullOutliersDoc({{"minRarePercent", 5},
                                        {"minStructurePercent", 50},
                                        {"nearConstantDominance", 95},
                                        {"maxFlaggedPercent", 1}}),
                       c)
                  .ok());
  // Dividing two whole numbers rounds to the nearest double, which is also what the literal gives:
  // 5 / 100 equals 0.05 exactly. Multiplying by 0.01 instead could differ in the last bit and
  // break these comparisons.
  EXPECT_EQ(c.Outliers.MinRarePercent, 0.05);
  EXPECT_EQ(c.Outliers.MinStructurePercent, 0.5);
  EXPECT_EQ(c.Outliers.NearConstantDominance, 0.95);
  EXPECT_EQ(c.Outliers.MaxFlaggedPercent, 1);  // 1 is already a fraction
  EXPECT_EQ(c.Outliers.IQRFenceK, 3);          // other reals are left alone
}

TEST_F(ProfilerConfigTest, PercentagesStillOutOfRangeFail) {
  struct Case {
    Json change;
    const char* want;
  };
  // 150 is scaled once to 1.5, which is still above 1. -0.5 is not above 1 and so is not scaled.
  // 100000000 becomes 1000000, which the message prints as 1e+06.
  const Case cases[] = {
      {{{"minRarePercent", 150}}, "outliers.minRarePercent must be in [0,1], got 1.5"},
      {{{"minStructurePercent", -0.5}}, "outliers.minStructurePercent must be in [0,1], got -0.5"},
      {{{"maxFlaggedPercent", 100000000}}, "outliers.maxFlaggedPercent must be in [0,1], got 1e+06"},
  };
  for (const Case& c : cases) {
    ProfilerConfig out = Scribbled();
    Status st = LoadText(FullOutliersDoc(c.change), out);
    ASSERT_FALSE(st.ok()) << c.change.dump();
    EXPECT_EQ(st.ToString(), c.want);
    EXPECT_EQ(AsJson(out), AsJson(ProfilerConfig{}));
  }
}

TEST_F(ProfilerConfigTest, UnreadableFileFailsWithReadConfig) {
  fs::path missing = dir_ / "missing.json";
  // The folder exists but has no text to read, so it covers a path that is present yet unusable.
  // Both paths must give the same prefix and name the path.
  for (const fs::path& path : {missing, dir_}) {
    ProfilerConfig out = Scribbled();
    Status st = Load(path.string(), DefaultProfilerConfigJSON(), out);
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_THAT(st.ToString(), StartsWith("read config: ")) << path;
    EXPECT_THAT(st.ToString(), HasSubstr(path.string()));
    EXPECT_EQ(AsJson(out), AsJson(ProfilerConfig{}));
  }
}

TEST_F(ProfilerConfigTest, MalformedFileFailsWithParseConfig) {
  // The cases are broken syntax, an empty file, text for a number, and a fraction for a whole
  // number. An empty file is an error, unlike an empty path, which means no file.
  for (const char* text : {"{not json", "", R"({"outliers": {"minRareCount": "three"}})",
                           R"({"purity": {"lowSampleN": 2.5}})"}) {
    ProfilerConfig out = Scribbled();
    Status st = LoadText(text, out);
    ASSERT_FALSE(st.ok()) << text;
    EXPECT_THAT(st.ToString(), StartsWith("parse config: ")) << text;
    EXPECT_EQ(AsJson(out), AsJson(ProfilerConfig{}));
  }
}

TEST_F(ProfilerConfigTest, BrokenDefaultsFailWithParseDefaults) {
  ProfilerConfig out = Scribbled();
  // With no settings file, the broken defaults text is the only input that can fail, and the
  // prefix has to say so.
  Status st = Load("", "{", out);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), StartsWith("parse defaults: "));
  EXPECT_EQ(AsJson(out), AsJson(ProfilerConfig{}));
}

TEST(ProfilerValidateTest, ChecksInOrderAndReportsTheFirstFailure) {
  ProfilerConfig defaults;
  // The starting record passes validate, so in each case below the change made there is the only
  // cause of a failure.
  ASSERT_TRUE(Load("", DefaultProfilerConfigJSON(), defaults).ok());
  ASSERT_TRUE(validate(defaults).ok());

  struct Case {
    const char* name;
    std::function<void(ProfilerConfig&)> change;
    const char* want;  // empty: valid
  };
  // Cases with two bad values pin the order of the checks: fractions, then the fence, then MAD,
  // then purity. The NaN case matters because NaN compares false with everything, so a check
  // written only as "below 0 or above 1" would let it through.
  const Case cases[] = {
      {"fraction at 1", [](auto& c) { c.Outliers.MaxFlaggedPercent = 1; }, ""},
      {"fraction at 0", [](auto& c) { c.Outliers.MinRarePercent = 0; }, ""},
      {"fraction above 1 is not normalised here",
       [](auto& c) { c.Outliers.NearConstantDominance = 5; },
       "outliers.nearConstantDominance must be in [0,1], got 5"},
      {"negative fraction", [](auto& c) { c.Outliers.MaxFlaggedPercent = -0.1; },
       "outliers.maxFlaggedPercent must be in [0,1], got -0.1"},
      {"NaN fraction", [](auto& c) { c.Outliers.MinStructurePercent = std::nan(""); },
       "outliers.minStructurePercent must be in [0,1], got NaN"},
      {"fractions before fence",
       [](auto& c) {
         c.Outliers.MaxFlaggedPercent = 2;
         c.Outliers.IQRFenceK = 0;
       },
       "outliers.maxFlaggedPercent must be in [0,1], got 2"},
      {"fractions in their listed order",
       [](auto& c) {
         // Both fractions are out of range. minRarePercent is reported although it is set second,
         // so the order comes from validate and not from the assignments.
         c.Outliers.MaxFlaggedPercent = 2;
         c.Outliers.MinRarePercent = 3;
       },
       "outliers.minRarePercent must be in [0,1], got 3"},
      {"negative fence", [](auto& c) { c.Outliers.IQRFenceK = -1; }, "outliers.iqrFenceK must be > 0"},
      {"fence before MAD",
       [](auto& c) {
         c.Outliers.IQRFenceK = 0;
         c.Outliers.LengthMADK = 0;
       },
       "outliers.iqrFenceK must be > 0"},
      {"zero MAD", [](auto& c) { c.Outliers.LengthMADK = 0; }, "outliers.lengthMADK must be > 0"},
      {"MAD before purity",
       [](auto& c) {
         c.Outliers.LengthMADK = 0;
         c.Purity.PureCutoff = 0;
       },
       "outliers.lengthMADK must be > 0"},
      {"pure cutoff zero", [](auto& c) { c.Purity.PureCutoff = 0; }, "purity.pureCutoff must be in (0,1]"},
      {"pure cutoff above 1", [](auto& c) { c.Purity.PureCutoff = 1.01; }, "purity.pureCutoff must be in (0,1]"},
      {"pure cutoff at 1", [](auto& c) { c.Purity.PureCutoff = 1; }, ""},
      {"bin limit of a pair", [](auto& c) { c.Matching.MaxBinSize = 2; }, ""},
      {"bin limit below a pair", [](auto& c) { c.Matching.MaxBinSize = 1; },
       "matching.maxBinSize must be at least 2, got 1"},
      {"negative bin limit", [](auto& c) { c.Matching.MaxBinSize = -5; },
       "matching.maxBinSize must be at least 2, got -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a fresh copy, so changes do not add up from one case to the next.
    ProfilerConfig settings = defaults;
    c.change(settings);
    Status st = validate(settings);
    // A successful status gives empty text, so this one comparison covers both the valid and the
    // failing cases.
    EXPECT_EQ(st.ToString(), c.want);
  }
}

}  // namespace
}  // namespace quorvel::config
