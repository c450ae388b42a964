/*
 * Tests four separate helpers: parsing a flow mode, resolving rerun overrides, deep copying
 * through JSON, and drawing random text. The override tests fill a RerunOverrides in code or from
 * JSON, call Resolve, and check the stage plan, the per-file index and the global table that come
 * back. AsJson turns records into text so that whole values can be compared at once. LogCapture
 * collects what is logged while it is in scope, so it has to be created before the call under
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "util/json_copy.h"
#include "util/random_text.h"
#include "config/profiler_config.h"
#include "config/rerun_overrides.h"
#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "model/value_counts.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/logger.h"

namespace quorvel::config {
namespace {

using namespace quorvel::model;

using ::testing::HasSubstr;
using model::KeyValuePair;

// ---- flow mode --------------------------------------------------------------

TEST(ParseFlowModeTest, AcceptsTheThreeModesInAnyCase) {
  struct Case {
    const char* in;
    const char* want;  // the mode, or the error message
    bool ok;
  };
  // A valid mode comes back in lower case. Nothing is trimmed, so a leading space makes the mode
  // invalid, and the message repeats the input as given: MeRGe keeps its capitals, and the space
  // of " er" follows the one after the colon.
  const Case cases[] = {
      {"ER", "er", true},
      {"er", "er", true},
      {"Dedupe", "dedupe", true},
      {"profile", "profile", true},
      {"PROFILE", "profile", true},
      {"merge", "invalid FlowMode: merge", false},
      {"MeRGe", "invalid FlowMode: merge", false},
      {" er", "invalid FlowMode:  er", false},
      {"", "invalid FlowMode: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<FlowMode> mode = ParseFlowMode(c.in);
    ASSERT_EQ(mode.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*mode, c.want);
    } else {
      EXPECT_EQ(mode.error().ToString(), c.want);
    }
  }
}

// ---- rerun overrides ----------------------------------------------------------

FieldOverride Type(const std::string& dataType) {
  // Only the data type is set. The other members stay absent, which lets the merge test see
  // whether a later entry replaces an override or is blended into it.
  FieldOverride o;
  o.DataType = dataType;
  return o;
}

// A failed conversion comes back as its error in angle brackets. No JSON text starts that way, so
// a failure stands out in a comparison instead of passing for a document.
std::string AsJson(const auto& v) {
  Result<std::string> out = ToJsonCompact(v);
  return out.ok() ? *out : "<" + out.error().ToString() + ">";
}

void ExpectAllStagesOn(const StagePlan& p) {
  EXPECT_TRUE(p.InferType);
  EXPECT_TRUE(p.InferStructure);
  EXPECT_TRUE(p.InferMDM);
  EXPECT_TRUE(p.ScanStats);
  EXPECT_TRUE(p.DQRules);
}

TEST(RerunOverridesTest, EmptyDocumentResolvesToNoRerunHardAllStagesNoOverrides) {
  RerunOverrides o;
  ASSERT_TRUE(ReadJsonInto("{}", o).ok());
  ResolvedOverrides r = o.Resolve();
  EXPECT_FALSE(r.Rerun);
  EXPECT_EQ(r.Rigidity, "hard");
  ExpectAllStagesOn(r.Plan);
  EXPECT_TRUE(r.Index.empty());
  EXPECT_TRUE(r.Global.empty());
}

TEST(RerunOverridesTest, OnlyGivenStagesChangeThePlan) {
  RerunOverrides o;
  // emplace creates a stages block with all members absent. Only InferMDM is then given, and the
  // four absent members must leave their stages on rather than count as false.
  o.Stages.emplace();
  o.Stages->InferMDM = false;
  StagePlan p = o.Resolve().Plan;
  EXPECT_FALSE(p.InferMDM);
  EXPECT_TRUE(p.InferType);
  EXPECT_TRUE(p.InferStructure);
  EXPECT_TRUE(p.ScanStats);
  EXPECT_TRUE(p.DQRules);

  RerunOverrides all;
  // With all five stages given, the plan is exactly what was requested and no default shows
  // through.
  all.Stages = RequestedStage{false, false, true, false, false};
  StagePlan q = all.Resolve().Plan;
  EXPECT_FALSE(q.InferType);
  EXPECT_FALSE(q.InferStructure);
  EXPECT_TRUE(q.InferMDM);
  EXPECT_FALSE(q.ScanStats);
  EXPECT_FALSE(q.DQRules);

  RerunOverrides empty;
  // A block that is present but gives no stage must act like a missing block.
  empty.Stages.emplace();
  ExpectAllStagesOn(empty.Resolve().Plan);
}

TEST(RerunOverridesTest, EntriesForTheSameFileMergeAndTheLaterWins) {
  RerunOverrides o;
  o.Rerun = true;
  o.Rigidity = "ignore";
  FieldOverride mdm;
  mdm.MDMType = "Person";
  mdm.MDMField = "Email";
  // a.csv is listed twice with b.csv between. Its fields id and mail, then mail and zip, merge
  // into three, so the index ends with two files.
  o.Profiles = {
      {"a.csv", {{"id", Type("int")}, {"mail", Type("text")}}},
      {"b.csv", {{"id", Type("text")}}},
      {"a.csv", {{"mail", mdm}, {"zip", Type("text")}}},
  };
  LogCapture log;
  ResolvedOverrides r = o.Resolve();
  EXPECT_TRUE(r.Rerun);
  EXPECT_EQ(r.Rigidity, "ignore");
  ASSERT_EQ(r.Index.size(), 2u);
  const auto& a = r.Index.at("a.csv");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a.at("id").DataType, "int");
  // The later entry replaces the field's override as a whole.
  EXPECT_EQ(a.at("mail").DataType, std::nullopt);
  EXPECT_EQ(a.at("mail").MDMType, "Person");
  EXPECT_EQ(a.at("mail").MDMField, "Email");
  EXPECT_EQ(a.at("zip").DataType, "text");
  EXPECT_EQ(r.Index.at("b.csv").at("id").DataType, "text");
  EXPECT_TRUE(r.Global.empty());
  // One line is logged for each list entry, in list order, so a.csv appears twice although the
  // index holds it once.
  EXPECT_EQ(log.Text(), "in creating rr: a.csv\nin creating rr: b.csv\nin creating rr: a.csv");
}

TEST(RerunOverridesTest, GlobalOverridesAreCopied) {
  RerunOverrides o;
  o.Global = GlobalOverrides{{{"email", Type("email")}, {"code", Type("text")}}};
  LogCapture log;
  ResolvedOverrides r = o.Resolve();
  EXPECT_EQ(AsJson(r.Global), AsJson(o.Global->Fields));
  EXPECT_EQ(r.Global.at("email").DataType, "email");
  EXPECT_TRUE(r.Index.empty());
  // The lines come in key order, code before email, not in the order in which the fields were
  // written above.
  EXPECT_EQ(log.Text(), "In fields loop: code\nIn fields loop: email");
}

TEST(RerunOverridesTest, ReadsTheDocumentSentWithAnUpload) {
  RerunOverrides o;
  // The document mixes given, null and absent members, and places unknown names both inside a
  // field and at the top level. Unknown names must be skipped without failing the read.
  Status st = ReadJsonInto(R"({
      "Rerun": true,
      "rigidity": "hard",
      "stages": {"inferMDM": false, "scanStats": null},
      "profiles": [
        {"fileName": "people.csv",
         "fields": {"Email": {"dataType": "string", "mdmType": "Person", "mdmField": "EmailAddress"},
                    "Zip": {"structure": "ddddd", "unknown": 1}}}
      ],
      "global": {"fields": {"Phone": {"dataType": "phone"}}},
      "extra": [1, 2]
    })",
                           o);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_TRUE(o.Rerun);
  ASSERT_TRUE(o.Stages.has_value());
  // Comparing the optional with false passes only if it holds false; an absent value is not equal
  // to false. This keeps "switched off" apart from "not given".
  EXPECT_EQ(o.Stages->InferMDM, false);
  EXPECT_EQ(o.Stages->ScanStats, std::nullopt);
  EXPECT_EQ(o.Stages->InferType, std::nullopt);
  ASSERT_EQ(o.Profiles.size(), 1u);
  EXPECT_EQ(o.Profiles[0].FileName, "people.csv");
  const FieldOverride& email = o.Profiles[0].Fields.at("Email");
  EXPECT_EQ(email.DataType, "string");
  EXPECT_EQ(email.Structure, std::nullopt);
  EXPECT_EQ(email.MDMField, "EmailAddress");
  EXPECT_EQ(o.Profiles[0].Fields.at("Zip").Structure, "ddddd");
  ASSERT_TRUE(o.Global.has_value());

  LogCapture log;
  ResolvedOverrides r = o.Resolve();
  EXPECT_FALSE(r.Plan.InferMDM);
  // scanStats was null, which reads as absent, so the stage stays on.
  EXPECT_TRUE(r.Plan.ScanStats);
  EXPECT_EQ(r.Index.at("people.csv").at("Email").MDMType, "Person");
  EXPECT_EQ(r.Global.at("Phone").DataType, "phone");

  // Absent parts stay absent when the document is written back.
  EXPECT_EQ(AsJson(o.Profiles[0].Fields.at("Zip")), R"({"structure":"ddddd"})");
  std::string bare = AsJson(RerunOverrides{});
  EXPECT_THAT(bare, ::testing::Not(HasSubstr("stages")));
  EXPECT_THAT(bare, ::testing::Not(HasSubstr("global")));

  RerunOverrides wrong;
  // A string in place of a boolean must fail the read rather than be taken as false or as absent.
  EXPECT_FALSE(ReadJsonInto(R"({"stages": {"inferMDM": "no"}})", wrong).ok());
}

// ---- deep copy ------------------------------------------------------------------

TEST(DeepCopyInstanceTest, ConfigCopySharesNothing) {
  Config src;
  src.UserID = "u1";
  src.Connections = {{"MongoDev", "mongodb://localhost"}};
  auto ds = std::make_shared<DataSource>();
  ds->ID = "ds1";
  ds->Config.Type = "csv";
  ds->Config.ConnectionString = "a.csv";
  ds->Config.HasDynamicTemplate = true;  // not in documents
  // Runtime data is not part of the JSON form either, so the copy is expected to have a Runtime of
  // its own with no fields in it.
  ds->Runtime->Fields = {"f1"};
  src.Datasources["ds1"] = ds;
  Flow flow;
  flow.Name = "F";
  flow.FlowSteps.push_back(FlowSteps{});
  flow.FlowSteps[0].Steps.push_back(FlowStep{});
  flow.FlowSteps[0].Steps[0].StepType = "profile";
  src.Flows["F"] = flow;
  src.Config.Flow = "F";

  Result<Config> copy = DeepCopyInstance(src);
  ASSERT_TRUE(copy.ok()) << copy.error().ToString();
  // The two texts match although the flag and the runtime fields differ, because neither is
  // written to JSON. Those two are therefore checked separately below.
  EXPECT_EQ(AsJson(*copy), AsJson(src));

  const auto& copied = copy->Datasources.at("ds1");
  ASSERT_NE(copied, nullptr);
  // Copying the map alone would copy the shared pointer and leave both configurations using one
  // DataSource. Different addresses rule that out.
  EXPECT_NE(copied.get(), ds.get());
  EXPECT_NE(copied->Runtime.get(), ds->Runtime.get());
  EXPECT_FALSE(copied->Config.HasDynamicTemplate);
  EXPECT_TRUE(copied->Runtime->Fields.empty());

  // Changing the copy leaves the source alone.
  copied->Config.ConnectionString = "b.csv";
  copy->Flows["F"].FlowSteps[0].Steps[0].StepType = "mdm";
  copy->Connections["MongoDev"] = "changed";
  // This value sits behind a pointer, so it is the one a shallow copy would have changed. Flows
  // and connections are held by value in their maps.
  EXPECT_EQ(ds->Config.ConnectionString, "a.csv");
  EXPECT_EQ(src.Flows["F"].FlowSteps[0].Steps[0].StepType, "profile");
  EXPECT_EQ(src.Connections["MongoDev"], "mongodb://localhost");
}

TEST(DeepCopyInstanceTest, ValueWithoutJsonFormFails) {
  ProfilerConfig settings;
  // JSON has no NaN, so a copy that goes through JSON cannot be made. The caller gets an error,
  // and the log gets a line as well.
  settings.Outliers.IQRFenceK = std::nan("");
  LogCapture log;
  Result<ProfilerConfig> copy = DeepCopyInstance(settings);
  ASSERT_FALSE(copy.ok());
  EXPECT_THAT(copy.error().ToString(), HasSubstr("unsupported value: NaN"));
  EXPECT_THAT(log.Text(), ::testing::StartsWith("Marshalling error while copying: "));
}

// ---- random text ----------------------------------------------------------------

TEST(StringWithCharsetTest, LengthAndAlphabet) {
  const std::string charset = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t n : {0u, 1u, 8u, 64u}) {
    std::string s = StringWithCharset(n, charset);
    EXPECT_EQ(s.size(), n);
    // The search also returns npos for an empty string, so the length 0 case passes here.
    EXPECT_EQ(s.find_first_not_of(charset), std::string::npos) << s;
  }
  // With a one-letter alphabet the result is fixed, so the exact text can be compared.
  EXPECT_EQ(StringWithCharset(5, "x"), "xxxxx");

  // Every character of a small alphabet turns up, and two draws differ.
  std::string many = StringWithCharset(2000, "abc");
  // If letters are drawn evenly, the chance that 2000 draws miss one of three is about 3 *
  // (2/3)^2000, which is practically zero.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()), (std::set<char>{'a', 'b', 'c'}));
  // There are 62^32 possible strings, so an equal pair would point to a generator that restarts
  // from the same state on each call.
  EXPECT_NE(StringWithCharset(32, charset), StringWithCharset(32, charset));
}

}  // namespace
}  // namespace quorvel::config
