/*
 * Runs the tenant configuration load against a storage emulator and checks both the returned value
 * and the requests the emulator received. Two tests call LoadTenantConfigGCP through a handler
 * pointed at the emulator; the last goes through flow::GetTenantConfig, which finds the emulator
 * and the bucket from environment variables. The upload counts tell apart an object that is
 * missing, which is created once, and one that exists but cannot be used, which must not be
 * overwritten.
 */
#include "cloud/tenant_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "flow/tenant_loader.h"
#include "support/scoped_env.h"
#include "support/storage_emulator.h"

namespace quorvel::cloud {
namespace {

using testing_support::ScopedEnv;
using testing_support::StorageEmulator;
using ::testing::HasSubstr;

// Each call builds its own client, so a second load in a test cannot lean on state held by the
// first client. Two attempts with a 1 ms backoff keep a failing read short.
GCPBlobHandler Handler(const StorageEmulator& emu, const std::string& bucket) {
  StorageClientOptions options;
  options.Endpoint = emu.Endpoint();
  options.Retry.MaxAttempts = 2;
  options.Retry.InitialBackoff = std::chrono::milliseconds(1);
  return GCPBlobHandler{bucket, "", "", std::make_shared<const StorageClient>(options)};
}

TEST(TenantStoreTest, AMissingConfigurationIsCreatedWithTheDefaults) {
  StorageEmulator emu;
  emu.CreateBucket("t");
  Result<config::Config> cfg = LoadTenantConfigGCP(Handler(emu, "t"), "t", "config.json");
  ASSERT_TRUE(cfg.ok()) << cfg.error().ToString();
  EXPECT_EQ(cfg->Config.BufferSize, 1000);
  EXPECT_EQ(cfg->Config.Flow, "");
  EXPECT_TRUE(cfg->Flows.empty());

  // Reading the emulator directly shows that the defaults were written to the bucket and not
  // merely returned to the caller.
  std::optional<std::string> stored = emu.Get("t", "config.json");
  ASSERT_TRUE(stored.has_value());
  auto doc = nlohmann::json::parse(*stored);
  EXPECT_EQ(doc["settings"]["bufferSize"], 1000);
  EXPECT_EQ(doc["userId"], "");

  // Loaded, not recreated, the second time.
  Result<config::Config> again = LoadTenantConfigGCP(Handler(emu, "t"), "t", "config.json");
  ASSERT_TRUE(again.ok());
  // The count covers both loads: one upload from the first and none from the second.
  EXPECT_EQ(emu.CountRequests("POST", "/upload"), 1);
}

TEST(TenantStoreTest, AConfigurationThatCannotBeReadIsLeftAlone) {
  // These values differ from the defaults (bufferSize 7, not 1000), so an overwrite would show
  // when the stored text is compared.
  const std::string kStored = R"({"settings": {"flow": "Mine", "bufferSize": 7}})";
  struct Case {
    int status;
    std::string error;
  };
  for (const Case& c : {Case{500, "failed to read config file: read gs://t/config.json: HTTP 500"},
                        Case{403, "failed to read config file: read gs://t/config.json: HTTP 403"}}) {
    SCOPED_TRACE(c.status);
    StorageEmulator emu;
    emu.Put("t", "config.json", kStored, "application/json");
    emu.FailObject("t", "config.json", c.status);
    Result<config::Config> cfg = LoadTenantConfigGCP(Handler(emu, "t"), "t", "config.json");
    ASSERT_FALSE(cfg.ok());
    EXPECT_THAT(cfg.error().ToString(), HasSubstr(c.error));
    EXPECT_EQ(emu.Get("t", "config.json"), std::optional<std::string>(kStored));
    EXPECT_EQ(emu.CountRequests("POST", "/upload"), 0);
  }

  StorageEmulator emu;
  // Here the read succeeds and the parse fails, which must not trigger the creation of defaults
  // either.
  emu.Put("t", "config.json", "{not json", "application/json");
  Result<config::Config> bad = LoadTenantConfigGCP(Handler(emu, "t"), "t", "config.json");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().ToString(), HasSubstr("failed to parse JSON config"));
  EXPECT_EQ(emu.CountRequests("POST", "/upload"), 0);
}

TEST(TenantStoreTest, ATenantRunReadsTheObjectJsonOfTheDefaultBucket) {
  StorageEmulator emu;
  // The object is named just json, and the tenant id 123 passed below appears in neither the
  // object name nor the bucket name.
  emu.Put("tenants", "json", R"({"userId": "u1", "settings": {"flow": "Mine", "bufferSize": 7}})");
  ScopedEnv env;
  env.ClearCloud().Set("STORAGE_EMULATOR_HOST", emu.HostPort()).Set("QUORVEL_DEFAULT_BUCKET", "tenants");

  Result<std::shared_ptr<run::RuntimeContext>> ctx = flow::GetTenantConfig("123", "");
  ASSERT_TRUE(ctx.ok()) << ctx.error().ToString();
  ASSERT_NE((*ctx)->BlobHandler, nullptr);
  EXPECT_EQ((*ctx)->BlobHandler->Bucket, "tenants");
  EXPECT_EQ((*ctx)->TenantConfig->UserID, "u1");
  EXPECT_EQ((*ctx)->TenantConfig->Config.Flow, "Mine");
  EXPECT_FALSE((*ctx)->MDMFieldIndex.empty());

  // Without any bucket setting the tenant cannot be loaded, and says why.
  env.Set("QUORVEL_DEFAULT_BUCKET", std::nullopt);
  Result<std::shared_ptr<run::RuntimeContext>> none = flow::GetTenantConfig("123", "");
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().ToString(), HasSubstr("no default bucket is configured"));
}

}  // namespace
}  // namespace quorvel::cloud
