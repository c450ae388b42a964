// What runs with a cloud bucket store there: the `repo` step's combined
// profile and the match results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cloud/blob_handler.h"
#include "flow/engine.h"
#include "flow/tenant_loader.h"
#include "ingest/data_sources.h"
#include "output/match_results.h"
#include "support/run_program.h"
#include "support/storage_emulator.h"
#include "util/wait_group.h"

namespace quorvel::cloud {
namespace {

using testing_support::ScratchDir;
using testing_support::StorageEmulator;

std::shared_ptr<run::RuntimeContext> CloudContext(const StorageEmulator& emu, const std::string& bucket) {
  Result<std::shared_ptr<run::RuntimeContext>> ctx = flow::GetTenantConfig("", "");
  EXPECT_TRUE(ctx.ok());
  StorageClientOptions options;
  options.Endpoint = emu.Endpoint();
  // A single attempt makes one injected failure final. With retries, the 503 in the repo test
  // would be followed by a second request that succeeds, and the step would not fail.
  options.Retry.MaxAttempts = 1;
  (*ctx)->BlobHandler = std::make_shared<GCPBlobHandler>(
      GCPBlobHandler{bucket, "", "", std::make_shared<const StorageClient>(options)});
  return *ctx;
}

TEST(CloudOutputsTest, TheRepoStepUploadsTheCombinedProfileAndRecordsItsPath) {
  StorageEmulator emu;
  ScratchDir dir;
  auto path = dir.Write("Sales Q1.csv", "id,name\n1,Ann\n2,Bob\n");
  std::shared_ptr<run::RuntimeContext> ctx = CloudContext(emu, "store");
  std::shared_ptr<config::DataSource> ds = ingest::CreateDSFromFile(path.string(), true, *ctx);
  ds->Config.Name = "Sales Q1";
  // The runtime is registered under the source's ID, the same key under which the test later looks
  // up the profile reference.
  ctx->Datasources[ds->ID] = ds->Runtime;
  std::shared_ptr<config::FlowSteps> instance = flow::NewFlowOver(ds, {"profile", "repo"});
  {
    WaitGroup counter;
    flow::StartFlow(instance, ctx, counter);
    // The wait has to come before the step's Err and the profile references are read, as the flow
    // may still be running when StartFlow returns.
    counter.Wait();
  }
  // Index 1 is the repo step, the second name given to NewFlowOver.
  ASSERT_TRUE(instance->Steps[1].Err.ok()) << instance->Steps[1].Err.ToString();

  std::string stored;
  {
    std::lock_guard<std::mutex> lock(ctx->ProfileRefsMu);
    // The count is asserted first because operator[] would insert an empty entry for a missing ID,
    // and the next line would dereference it. The path is copied out so that the lock can end with
    // this block.
    ASSERT_EQ(ctx->ProfileRefs.count(ds->ID), 1u);
    stored = ctx->ProfileRefs[ds->ID]->CombinedPath;
    EXPECT_EQ(ctx->ProfileRefs[ds->ID]->CleanBaseName, "sales_q1");
  }
  EXPECT_THAT(stored, ::testing::MatchesRegex(R"(profiles/sales_q1_[0-9]{8}_[0-9]{6}_[0-9]{8}_[0-9]{6}\.json)"));
  std::optional<std::string> object = emu.Get("store", stored);
  ASSERT_TRUE(object.has_value());
  auto doc = nlohmann::json::parse(*object);
  EXPECT_TRUE(doc["fieldProfile"].contains("name"));
  EXPECT_TRUE(doc["recordProfile"].is_object());

  // A failed upload fails the step and registers nothing.
  emu.FailNext(503, 1);
  // The handler is called directly on a step built by hand, so its Status comes back without a
  // flow around it.
  config::FlowStep again;
  again.StepType = "repo";
  again.DataSource = ds;
  {
    std::lock_guard<std::mutex> lock(ctx->ProfileRefsMu);
    // The entry from the successful run has to go, or the emptiness check at the end could not
    // show that the failed upload added nothing. The block releases the mutex before the handler
    // runs, since std::mutex cannot be locked twice by one thread.
    ctx->ProfileRefs.clear();
  }
  auto handlers = flow::DefaultEngineHooks().Steps;
  Status st = handlers.at("repo").Handler(again, *ctx);
  EXPECT_FALSE(st.ok());
  EXPECT_THAT(st.ToString(), ::testing::HasSubstr("HTTP 503"));
  std::lock_guard<std::mutex> lock(ctx->ProfileRefsMu);
  EXPECT_TRUE(ctx->ProfileRefs.empty());
}

TEST(CloudOutputsTest, MatchResultsGoToTheBucketInsteadOfLocalFiles) {
  StorageEmulator emu;
  ScratchDir dir;
  std::shared_ptr<run::RuntimeContext> ctx = CloudContext(emu, "store");
  auto m = std::make_shared<match::MatchRecord>();
  m->RecordAID = "a";
  m->RecordBID = "b";
  m->Score = 0.9;
  const std::string out = (dir.path() / "match_summary.json").string();
  ASSERT_TRUE(output::saveMatchResults(*ctx, {m}, out).ok());
  // This is the local name that belongs to the given output path; with a bucket configured it must
  // not appear.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "match_summary_matches.json"));
  std::vector<std::string> names = emu.Names("store");
  // Asserting exactly one object guards the names[0] accesses below and shows that nothing else
  // was uploaded.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], ::testing::MatchesRegex(R"(_matches\.json/_matches_[0-9]{8}_[0-9]{6}\.json)"));
  auto doc = nlohmann::json::parse(*emu.Get("store", names[0]));
  ASSERT_TRUE(doc.is_array());
  EXPECT_EQ(doc[0]["RecordAID"], "a");
}

}  // namespace
}  // namespace quorvel::cloud
