/*
 * Follows tenant settings from JSON text to the context of a run. ParseTenantConfig reads a text,
 * GetConfig reads a file and also maps connection names, LoadEmbeddedConfig reads the built-in
 * document, and GetTenantConfig joins a tenant configuration with profiler settings in a
 * RuntimeContext. The tests pin how strict each one is: ParseTenantConfig reports a damaged
 * document as an error, while GetConfig keeps whatever could be read. Tests that need files share
 * a fixture that gives each its own temporary folder.
 */
#include "config/tenant_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "run/runtime_context.h"
#include "flow/tenant_loader.h"
#include "util/logger.h"
#include "util/resources.h"
#include "util/text_format.h"

namespace quorvel::config {
namespace {

using namespace quorvel::model;

namespace fs = std::filesystem;
using flow::EmbeddedConfig;
using flow::GetTenantConfig;
using flow::LoadEmbeddedConfig;
using run::RuntimeContext;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class TenantFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Built from the test name and the process id, so that tests running at the same time do not
    // delete each other's files.
    dir_ = fs::temp_directory_path() /
           ("quorvel_tenant_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    // The unnamed stream closes at the end of the statement, which flushes the text before a test
    // opens the file.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

// ---- reading documents ----------------------------------------------------------

TEST(ParseTenantConfigTest, KeysMatchIgnoringCaseAndUnknownMembersAreIgnored) {
  // The loop varies the case of the top-level key only. Settings and Flow, with capitals in the
  // document, show that nested names match in the same way.
  for (const char* key : {"flows", "Flows", "FLOWS"}) {
    std::string doc = std::string(R"({"userId": "u", "somethingElse": {"a": [1, 2]}, ")") + key +
                      R"(": {"F": {"name": "F", "flowSteps": [{"flowId": "g", "steps": [{"id": "1", "stepType": "profile"}]}]}},
          "Settings": {"Flow": "F", "bufferSize": 2}})";
    Result<Config> cfg = ParseTenantConfig(doc);
    ASSERT_TRUE(cfg.ok()) << key << ": " << cfg.error().ToString();
    EXPECT_EQ(cfg->UserID, "u");
    // This check is fatal because at() below would throw if the flow had been filed under another
    // key.
    ASSERT_EQ(cfg->Flows.count("F"), 1u) << key;
    const Flow& f = cfg->Flows.at("F");
    EXPECT_EQ(f.Name, "F");
    ASSERT_EQ(f.FlowSteps.size(), 1u);
    ASSERT_EQ(f.FlowSteps[0].Steps.size(), 1u);
    EXPECT_EQ(f.FlowSteps[0].Steps[0].StepType, "profile");
    EXPECT_EQ(cfg->Config.Flow, "F");
    EXPECT_EQ(cfg->Config.BufferSize, 2);
  }
}

TEST(ParseTenantConfigTest, DataSourceSettingsLoadOnlyFromTheConfigMember) {
  // The flat entry puts its settings beside ID, where they are ignored; the nested entry puts them
  // under Config, where they are read. The flat values, such as csv and MongoDev, are not blank,
  // so any that leaked into the record would show.
  Result<Config> cfg = ParseTenantConfig(R"({"datasources": {
      "flat": {"ID": "flat", "Name": "Flat", "Type": "csv", "Used": true, "ConnectionString": "MongoDev",
               "Database": "db", "Collection": "c", "recreateOnInsert": false, "mapTemplate": "", "Skip": 0},
      "nested": {"ID": "x", "Config": {"type": "csv", "connection_string": "MongoDev", "map_template": "customer",
                                       "skip": 1, "HasDynamicTemplate": true}}
    }})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().ToString();
  ASSERT_EQ(cfg->Datasources.size(), 2u);

  const auto& flat = cfg->Datasources.at("flat");
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->ID, "flat");
  // The JSON of a blank record serves as the baseline, so one comparison covers all the settings
  // that are written to JSON.
  Result<std::string> empty = ToJsonCompact(DataSourceConfig{});
  EXPECT_EQ(*ToJsonCompact(flat->Config), *empty);

  const auto& nested = cfg->Datasources.at("nested");
  EXPECT_EQ(nested->ID, "x");
  EXPECT_EQ(nested->Config.Type, "csv");
  EXPECT_EQ(nested->Config.ConnectionString, "MongoDev");
  EXPECT_EQ(nested->Config.MapTemplate, "customer");
  EXPECT_EQ(nested->Config.Skip, 1);
  EXPECT_FALSE(nested->Config.HasDynamicTemplate);  // not a document member
  // Parsing alone does not map connection names.
  EXPECT_NE(nested->Runtime, nullptr);
}

TEST(ParseTenantConfigTest, TypeMismatchAndSyntaxErrorsFail) {
  // The three documents have text for a number, an array where an object is expected, and a text
  // that ends too early.
  for (const char* doc : {R"({"settings": {"bufferSize": "two"}})", R"({"flows": []})", R"({"userId": )"}) {
    EXPECT_FALSE(ParseTenantConfig(doc).ok()) << doc;
  }
}

TEST(MapConnectionsTest, ReplacesOnlyNamedConnections) {
  Config cfg;
  cfg.Connections = {{"MongoDev", "mongodb://dev:27017"}};
  for (const char* id : {"a", "b"}) {
    auto ds = std::make_shared<DataSource>();
    ds->ID = id;
    cfg.Datasources[id] = ds;
  }
  cfg.Datasources["a"]->Config.ConnectionString = "MongoDev";
  cfg.Datasources["b"]->Config.ConnectionString = "mongodev";  // names match exactly only
  // A null entry must be passed over; following the pointer would crash the mapping of the other
  // sources.
  cfg.Datasources["null"] = nullptr;
  cfg.MapConnections();
  EXPECT_EQ(cfg.Datasources["a"]->Config.ConnectionString, "mongodb://dev:27017");
  EXPECT_EQ(cfg.Datasources["b"]->Config.ConnectionString, "mongodev");
}

TEST_F(TenantFilesTest, GetConfigMapsConnectionNames) {
  std::string path = WriteFile("tenant.json", R"({
      "connections": {"MongoDev": "mongodb://db.internal:27017"},
      "datasources": {
        "mapped": {"ID": "mapped", "Config": {"type": "mongodb", "connection_string": "MongoDev"}},
        "plain": {"ID": "plain", "Config": {"type": "csv", "connection_string": "data/plain.csv"}}
      },
      "settings": {"flow": "F"}})");
  // Besides parsing, GetConfig replaces a connection string that names an entry under connections.
  // MongoDev becomes its address, while data/plain.csv names no connection and stays as it is.
  std::optional<Config> cfg = GetConfig(path);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Datasources.at("mapped")->Config.ConnectionString, "mongodb://db.internal:27017");
  EXPECT_EQ(cfg->Datasources.at("plain")->Config.ConnectionString, "data/plain.csv");
  EXPECT_EQ(cfg->Config.Flow, "F");
}

TEST_F(TenantFilesTest, GetConfigKeepsWhatADamagedDocumentYields) {
  struct Case {
    const char* text;
    const char* flow;
  };
  const Case cases[] = {
      {R"({"userId": 5, "settings": {"flow": "F"}})", "F"},  // mismatch: the rest is still read
      {R"({"settings": {"flow": )", ""},                      // syntax error: nothing read
      {"", ""},
  };
  for (const Case& c : cases) {
    std::optional<Config> cfg = GetConfig(WriteFile("damaged.json", c.text));
    // Even an empty file gives a value here. The empty optional is kept for a file that cannot be
    // opened, so callers cannot use it to detect a damaged document.
    ASSERT_TRUE(cfg.has_value()) << c.text;
    EXPECT_EQ(cfg->Config.Flow, c.flow) << c.text;
  }

  // A folder opens but cannot be read: that read error is ignored too.
  LogCapture log;
  std::optional<Config> folder = GetConfig(dir_.string());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->Flows.empty());
  // Nothing is logged for the folder, in contrast to a missing file, which does leave a log line.
  EXPECT_EQ(log.Text(), "");
}

TEST_F(TenantFilesTest, GetConfigOnMissingFileLogsAndReturnsNothing) {
  fs::path missing = dir_ / "nope.json";
  LogCapture log;
  EXPECT_FALSE(GetConfig(missing.string()).has_value());
  EXPECT_THAT(log.Text(), StartsWith("Error opening JSON file:"));
  EXPECT_THAT(log.Text(), HasSubstr(missing.string()));
}

// ---- the built-in document --------------------------------------------------------

TEST(EmbeddedConfigTest, BuiltInDocumentContents) {
  // The values and counts below mirror the embedded document, so a change to that document has to
  // be made here too.
  Result<EmbeddedConfig> loaded = LoadEmbeddedConfig();
  ASSERT_TRUE(loaded.ok()) << loaded.error().ToString();
  const Config& cfg = loaded->TenantConfig;

  EXPECT_EQ(cfg.UserID, "abc123");
  EXPECT_EQ(cfg.Config.Flow, "DynamicFlow");
  EXPECT_EQ(cfg.Config.BufferSize, 2);

  ASSERT_EQ(cfg.Flows.count("DynamicFlow"), 1u);
  const Flow& dynamic = cfg.Flows.at("DynamicFlow");
  EXPECT_EQ(dynamic.Name, "DynamicFlow");
  EXPECT_FALSE(dynamic.UseMongo);
  EXPECT_EQ(dynamic.BatchSize, 50000);
  EXPECT_EQ(dynamic.Threads, 4);
  EXPECT_EQ(dynamic.TopN, 500);
  EXPECT_TRUE(dynamic.Datasources.empty());
  ASSERT_EQ(dynamic.FlowSteps.size(), 1u);
  const FlowSteps& group = dynamic.FlowSteps[0];
  EXPECT_EQ(group.FlowID, "profileDS");
  EXPECT_EQ(group.FlowOrder, 0);
  EXPECT_FALSE(group.CombineInput);
  // The step types are gathered into one list because their order is checked along with their
  // names.
  std::vector<std::string> types;
  for (const FlowStep& step : group.Steps) {
    types.push_back(step.StepType);
    EXPECT_TRUE(step.OutputDSIds.empty()) << step.Id;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"profile", "mdm", "validate", "relate", "match"}));
  EXPECT_EQ(group.Steps.back().OutputDSType, "csv");

  ASSERT_EQ(cfg.Flows.size(), 3u);
  // The key and the Name differ here: flows are filed under their key in the document, not under
  // their Name member.
  EXPECT_EQ(cfg.Flows.at("ReferenceMatchFlow").Name, "CustomerFlow");
  EXPECT_EQ(cfg.Flows.at("ReferenceMatchFlow").Datasources,
            (std::vector<std::string>{"customer1a", "sales_header", "sales_detail"}));
  EXPECT_TRUE(cfg.Flows.at("CustomerFlow").FlowSteps.empty());

  // Thirteen flat entries: only the identifiers of the first two are read.
  ASSERT_EQ(cfg.Datasources.size(), 13u);
  // A blank record's text is the yardstick again: settings written flat beside the identifier must
  // leave Config untouched in all thirteen entries.
  const std::string emptyConfig = *ToJsonCompact(DataSourceConfig{});
  for (const auto& [id, ds] : cfg.Datasources) {
    ASSERT_NE(ds, nullptr) << id;
    EXPECT_EQ(*ToJsonCompact(ds->Config), emptyConfig) << id;
  }
  EXPECT_EQ(cfg.Datasources.at("DevMongoRepo")->ID, "DevMongoRepo");
  EXPECT_EQ(cfg.Datasources.at("DevSQLServer")->ID, "DevSQLServer");
  // This entry has no identifier that is read, so its ID stays empty. Code that needs to find the
  // source has to use the map key.
  EXPECT_EQ(cfg.Datasources.at("parquet")->ID, "");

  const auto& customer = cfg.MapTemplates.at("customer");
  const auto& vendor = cfg.MapTemplates.at("vendor");
  EXPECT_EQ(customer.size(), 18u);
  EXPECT_EQ(vendor.size(), 21u);
  // The keys are numbers held as text, so lookups need "0" and not 0. Names are kept exactly as
  // written, including the mix of underscores and a space in "Gen_Bus_Posting Group".
  EXPECT_EQ(customer.at("0"), "No");
  EXPECT_EQ(customer.at("17"), "VAT_Bus_Posting_Group");
  EXPECT_EQ(vendor.at("15"), "Gen_Bus_Posting Group");
  EXPECT_EQ(vendor.at("20"), "Approval Status");
}

TEST(EmbeddedConfigTest, BuiltInConnectionStringsCarryNoCredentials) {
  Result<EmbeddedConfig> loaded = LoadEmbeddedConfig();
  ASSERT_TRUE(loaded.ok());
  // Gathers strings from two places: the three parsed connections, and then the raw data-source
  // entries, whose settings do not reach the records.
  std::vector<std::string> strings;
  for (const auto& [name, value] : loaded->TenantConfig.Connections) strings.push_back(value);
  EXPECT_EQ(strings.size(), 3u);
  // The flat data-source entries are not read into records; check their text
  // in the document itself.
  Result<Json> doc = ParseJsonText(resources::tenant_config_json());
  ASSERT_TRUE(doc.ok());
  for (const auto& [id, entry] : (*doc)["datasources"].items()) {
    // Presence is tested first because get<std::string>() throws if the value is not a string,
    // which a missing key could not supply.
    if (entry.contains("ConnectionString")) strings.push_back(entry["ConnectionString"].get<std::string>());
  }
  for (const std::string& s : strings) {
    // Lower case lets one search find Password and PASSWORD too. The @ sign is searched for
    // because in a URI it divides the user name and password from the host.
    std::string lower = AsciiLower(s);
    EXPECT_EQ(lower.find('@'), std::string::npos) << s;
    EXPECT_EQ(lower.find("password"), std::string::npos) << s;
  }
}

// ---- building a run's context -------------------------------------------------------

TEST(GetTenantConfigTest, BuiltInConfigurationContext) {
  LogCapture log;
  // An empty tenant id selects the built-in document, and an empty settings path selects the
  // default profiler settings.
  Result<std::shared_ptr<RuntimeContext>> ctx = GetTenantConfig("", "");
  ASSERT_TRUE(ctx.ok()) << ctx.error().ToString();
  // This reference stays valid because ctx holds the shared pointer until the test ends.
  const RuntimeContext& c = **ctx;
  ASSERT_NE(c.TenantConfig, nullptr);
  EXPECT_EQ(c.TenantConfig->Config.Flow, "DynamicFlow");
  ASSERT_NE(c.UserConfig, nullptr);
  EXPECT_EQ(c.UserConfig->FlowMode, "");
  EXPECT_EQ(c.UserConfig->ProfileConfig.Outliers.MinRarePercent, 0.001);
  EXPECT_EQ(c.UserConfig->ProfileConfig.Version, "1.0");
  EXPECT_TRUE(c.StagePlan.InferType);
  EXPECT_TRUE(c.StagePlan.InferStructure);
  EXPECT_TRUE(c.StagePlan.InferMDM);
  EXPECT_TRUE(c.StagePlan.ScanStats);
  EXPECT_TRUE(c.StagePlan.DQRules);
  EXPECT_NE(c.Stages, nullptr);
  EXPECT_FALSE(c.RerunEnabled);
  // A fresh context has no aggregator, data sources or profile references yet, so code that uses
  // them has to allow for that.
  EXPECT_EQ(c.Aggregator, nullptr);
  EXPECT_TRUE(c.Datasources.empty());
  EXPECT_TRUE(c.ProfileRefs.empty());
  EXPECT_NE(c.MDMTypes, nullptr);
  EXPECT_THAT(log.Text(), HasSubstr("📦 Loaded embedded config"));

  // Each call parses its own copy.
  Result<std::shared_ptr<RuntimeContext>> other = GetTenantConfig("", "");
  ASSERT_TRUE(other.ok());
  // The first context is still alive here, so different addresses mean two separate objects and
  // not one address used again.
  EXPECT_NE((*other)->TenantConfig.get(), c.TenantConfig.get());
  (*other)->TenantConfig->Config.Flow = "changed";
  // If the parsed document were cached and shared, the write through the second context would show
  // up here as "changed".
  EXPECT_EQ(c.TenantConfig->Config.Flow, "DynamicFlow");
}

TEST(GetTenantConfigTest, TenantWithoutCloudAccessFails) {
  LogCapture log;
  // A named tenant must fail when its configuration cannot be fetched; falling back to the
  // built-in document would run the wrong flow without notice.
  Result<std::shared_ptr<RuntimeContext>> ctx = GetTenantConfig("tenant1", "");
  EXPECT_FALSE(ctx.ok());
}

TEST_F(TenantFilesTest, SettingsFileIsLoadedIntoTheContext) {
  // Only the version is given, so the outliers block keeps its defaults, including the fence of
  // 1.5 checked below.
  std::string path = WriteFile("settings.json", R"({"version": "7.2"})");
  LogCapture log;
  Result<std::shared_ptr<RuntimeContext>> ctx = GetTenantConfig("", path);
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ((*ctx)->UserConfig->ProfileConfig.Version, "7.2");
  EXPECT_EQ((*ctx)->UserConfig->ProfileConfig.Outliers.IQRFenceK, 1.5);
}

TEST_F(TenantFilesTest, InvalidSettingsFailTheCall) {
  // A lone minRareCount replaces the whole outliers block and leaves iqrFenceK at 0. The load
  // rejects that, and the reason has to reach the caller of GetTenantConfig.
  std::string invalid = WriteFile("invalid.json", R"({"outliers": {"minRareCount": 3}})");
  Result<std::shared_ptr<RuntimeContext>> bad = GetTenantConfig("", invalid);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().ToString(), HasSubstr("outliers.iqrFenceK must be > 0"));
  std::string missing = (dir_ / "missing.json").string();
  // tenant1 would also fail for lack of cloud access, as tested above. Getting the "read config"
  // error instead shows that the settings file is read before the tenant is fetched.
  Result<std::shared_ptr<RuntimeContext>> absent = GetTenantConfig("tenant1", missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_THAT(absent.error().ToString(), HasSubstr("read config: "));
}

}  // namespace
}  // namespace quorvel::config
