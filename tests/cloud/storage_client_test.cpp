#include "cloud/storage_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/blob_handler.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/storage_emulator.h"

namespace quorvel::cloud {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::StorageEmulator;
using ::testing::HasSubstr;

RetryPolicy FastRetries(int attempts = 3) {
  RetryPolicy p;
  p.MaxAttempts = attempts;
  p.InitialBackoff = std::chrono::milliseconds(1);
  p.MaxBackoff = std::chrono::milliseconds(2);
  return p;
}

// A handler on the emulator, built as NewGCPBlobHandler does but with quick
// retries.
GCPBlobHandler Handler(const StorageEmulator& emu, const std::string& bucket, const std::string& downloadTo = "",
                       RetryPolicy retry = FastRetries()) {
  StorageClientOptions options;
  options.Endpoint = emu.Endpoint();
  options.Retry = retry;
  return GCPBlobHandler{bucket, "", downloadTo, std::make_shared<const StorageClient>(options)};
}

// Peak resident memory (kB) since the last ResetPeak().
long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
long CurrentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
bool ResetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

TEST(StorageClientTest, ListsEveryPageAndKeepsOnlyTheSuffix) {
  StorageEmulator emu;
  for (int i = 0; i < 1001; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/file_%04d.csv", i);
    emu.Put("big", name, "a\n1\n");
  }
  emu.Put("big", "in/data.CSV", "a\n");
  emu.Put("big", "in/notes.txt", "a\n");

  Result<std::vector<std::string>> names = Handler(emu, "big").ListObjects(".csv");
  ASSERT_TRUE(names.ok()) << names.error().ToString();
  ASSERT_EQ(names->size(), 1001u);
  EXPECT_EQ(names->front(), "in/file_0000.csv");
  EXPECT_EQ(names->back(), "in/file_1000.csv");
  EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
  // 1,003 objects at 1,000 a page.
  EXPECT_EQ(emu.CountRequests("GET", "/storage/v1/b/big/o"), 2);

  GCPBlobHandler prefixed = Handler(emu, "big");
  prefixed.Prefix = "in/file_09";
  Result<std::vector<std::string>> some = prefixed.ListObjects(".csv");
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->size(), 100u);
}

TEST(StorageClientTest, DownloadsALargeObjectWithFlatMemory) {
  StorageEmulator emu;
  constexpr size_t kSize = 50u << 20;
  emu.PutGenerated("b", "big.csv", kSize);
  ScratchDir dir;
  const std::string path = (dir.path() / "big.csv").string();
  GCPBlobHandler handler = Handler(emu, "b");

#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine instead of reusing them, so resident memory "
                  "grows with every buffer the download frees";
#endif
  if (!ResetPeak()) GTEST_SKIP() << "peak memory cannot be reset here";
  const long before = CurrentKb();
  Status st = handler.Client->DownloadToFile("b", "big.csv", path);
  const long peak = PeakKb();
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(std::filesystem::file_size(path), kSize);
  // The emulator generates its bytes as it sends them, so the whole growth
  // is the client's; it must stay far below the object's 50 MiB.
  EXPECT_LT(peak - before, 16 * 1024) << "peak grew by " << (peak - before) << " kB";

  std::ifstream in(path, std::ios::binary);
  std::string head(19, '\0');
  in.read(head.data(), 19);
  EXPECT_EQ(head, "1234567,Some Name,s");
}

TEST(StorageClientTest, ErrorsCarryTheStatusAndTheServicesMessage) {
  StorageEmulator emu;
  emu.Put("b", "a.csv", "x\n1\n");
  ScratchDir dir;
  GCPBlobHandler handler = Handler(emu, "b", (dir.path() / "down").string());

  Status missing = handler.Client->DownloadToFile("b", "nope.csv", (dir.path() / "nope.csv").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.ToString(), HasSubstr("gs://b/nope.csv: HTTP 404: No such object: b/nope.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nope.csv"));

  // A failed key is skipped; the others still download.
  std::vector<std::string> paths = handler.DownloadFiles({"nope.csv", "a.csv", "dir/"});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], (dir.path() / "down" / "a.csv").string());

  Result<std::optional<std::string>> absent = handler.Client->ReadObjectIfExists("b", "nope.csv");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  emu.FailObject("b", "a.csv", 403);
  Result<std::optional<std::string>> denied = handler.Client->ReadObjectIfExists("b", "a.csv");
  ASSERT_FALSE(denied.ok());
  EXPECT_THAT(denied.error().ToString(), HasSubstr("read gs://b/a.csv: HTTP 403: injected failure for b/a.csv"));
}

TEST(StorageClientTest, RetriesTransientFailuresAndGivesUpAfterTheBound) {
  struct Case {
    int status;
    int failures;
    bool ok;
    int requests;
  };
  for (const Case& c : {Case{503, 3, true, 4}, Case{429, 1, true, 2}, Case{500, 9, false, 4}, Case{400, 1, false, 1}}) {
    SCOPED_TRACE(std::to_string(c.status) + " x" + std::to_string(c.failures));
    StorageEmulator fresh;
    fresh.Put("b", "a.csv", "x\n1\n");
    fresh.FailNext(c.status, c.failures);
    GCPBlobHandler h = Handler(fresh, "b", "", FastRetries(4));
    Result<std::string> got = h.Client->ReadObject("b", "a.csv");
    EXPECT_EQ(got.ok(), c.ok);
    if (got.ok()) {
      EXPECT_EQ(*got, "x\n1\n");
    } else {
      EXPECT_THAT(got.error().ToString(), HasSubstr("HTTP " + std::to_string(c.status)));
    }
    EXPECT_EQ(fresh.CountRequests("GET", "/storage/v1/b/b/o/a.csv"), c.requests);
  }

  // Nobody listening: a transport error after the bounded tries.
  StorageClientOptions closed;
  closed.Endpoint = "http://127.0.0.1:1";
  closed.Retry = FastRetries(2);
  Result<std::string> none = StorageClient(closed).ReadObject("b", "a.csv");
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().ToString(), HasSubstr("read gs://b/a.csv: GET http://127.0.0.1:1/storage/v1/b/b/o/a.csv"));
}

TEST(StorageClientTest, SavesJsonUnderAStampedNameAndOpensObjects) {
  StorageEmulator emu;
  GCPBlobHandler handler = Handler(emu, "b");
  std::map<std::string, int> value{{"rows", 3}};
  Result<std::string> path = SaveProfileToGCS(handler, "profiles/", "x_20240101_101010.json", value);
  ASSERT_TRUE(path.ok()) << path.error().ToString();
  EXPECT_THAT(*path, ::testing::MatchesRegex(R"(profiles/x_20240101_101010_[0-9]{8}_[0-9]{6}\.json)"));
  EXPECT_EQ(emu.Get("b", *path), std::optional<std::string>("{\n  \"rows\": 3\n}\n"));
  EXPECT_EQ(emu.ContentType("b", *path), "application/json");

  // Names with blanks, slashes and other bytes travel percent-encoded.
  emu.Put("b", "in dir/a+b&c.csv", "h\nv\n");
  Result<std::unique_ptr<std::istream>> stream = handler.Open("in dir/a+b&c.csv");
  ASSERT_TRUE(stream.ok()) << stream.error().ToString();
  std::ostringstream text;
  text << (*stream)->rdbuf();
  EXPECT_EQ(text.str(), "h\nv\n");

  Result<std::unique_ptr<std::istream>> missing = handler.Open("gone.csv");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().ToString(), HasSubstr("HTTP 404"));
}

TEST(StorageClientTest, TheEmulatorSettingReplacesTheEndpointAndTheCredentials) {
  StorageEmulator emu;
  emu.Put("b", "a.csv", "x\n");
  struct Case {
    const char* variable;
    std::string value;
  };
  for (const Case& c : {Case{"STORAGE_EMULATOR_HOST", emu.HostPort()},
                        Case{"STORAGE_EMULATOR_HOST", emu.Endpoint() + "/"},
                        Case{"CLOUD_STORAGE_EMULATOR_ENDPOINT", emu.Endpoint()}}) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ScopedEnv env;
    env.ClearCloud().Set(c.variable, c.value);
    EXPECT_EQ(EmulatorEndpoint(), emu.Endpoint());
    // Credentials that could never sign in are not even read.
    Result<std::shared_ptr<GCPBlobHandler>> handler = NewGCPBlobHandler("b", "", "", std::string("{}"));
    ASSERT_TRUE(handler.ok()) << handler.error().ToString();
    Result<std::vector<std::string>> names = (*handler)->ListObjects(".csv");
    ASSERT_TRUE(names.ok()) << names.error().ToString();
    EXPECT_EQ(*names, std::vector<std::string>{"a.csv"});
  }
  EXPECT_EQ(emu.TokenRequests(), 0);
  for (const auto& r : emu.Requests()) EXPECT_EQ(r.Authorization, "");
}

}  // namespace
}  // namespace quorvel::cloud
