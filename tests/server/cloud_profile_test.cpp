/*
 * Exercises the server's cloud profiling and stored-profile routes over HTTP, with an emulated
 * storage service behind them. A test seeds buckets in the fixture's emulator, posts a payload
 * that names a bucket, and checks the answer together with what the emulator recorded or now
 * holds. The server runs in the test's own process and reads the storage settings while it handles
 * a request, so a test can change the environment between two requests. Working folder and
 * environment belong to the whole process, so the fixture sets up both before a test body starts
 * its server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "server/test_server.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/storage_emulator.h"

namespace quorvel::server {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::StorageEmulator;
using testing_support::TestServer;
using ::testing::HasSubstr;

// The three tables share no column name, so the comparison with the command line expects three
// groups, one for each layout.
const char kPeopleA[] =
    "id,name,email,city\n"
    "1,Ann Lee,ann.lee@example.com,Leeds\n"
    "2,Bob Ray,bob.ray@example.org,York\n"
    "3,Cy Moss,cy.moss@example.net,Leeds\n"
    "4,Di Khan,di.khan@example.com,Hull\n";
const char kContacts[] =
    "contact_id,full_name,phone,postcode\n"
    "5,Ed Fox,01632 960001,LS1 4AP\n"
    "6,Flo Tam,01632 960002,YO1 7HH\n"
    "7,Gus Orr,01632 960003,HU1 2AA\n";
const char kOrders[] =
    "order_id,amount,order_date\n"
    "A-1,10.50,2024-01-03\n"
    "A-2,7.25,2024-01-04\n"
    "A-3,99.00,2024-02-11\n";

// The credentials travel as a string that itself holds JSON, so dump() escapes the inner quotes.
// The default carries just a type, which is enough while the emulator is in use; an empty string
// for either argument gives a missing-field case.
std::string Payload(const std::string& bucket, const std::string& credentials = "{\"type\":\"service_account\"}") {
  return nlohmann::json({{"provider", "gcp"}, {"bucket", bucket}, {"credentials", credentials}}).dump();
}

// Runs each test in a scratch working folder with the emulator as the
// storage service.
class CloudEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    env_.ClearCloud().Set("STORAGE_EMULATOR_HOST", emu_.HostPort());
  }
  // Leaves the scratch folder before the fixture's members, dir_ among them, are destroyed.
  void TearDown() override { std::filesystem::current_path(previous_); }

  ScratchDir dir_;
  std::filesystem::path previous_;
  StorageEmulator emu_;
  // Declared after emu_ and so destroyed before it: the variable set in SetUp holds that
  // emulator's address.
  ScopedEnv env_;
};

TEST_F(CloudEndpointsTest, CloudProfileRefusesBadRequestsWithoutTouchingStorage) {
  TestServer server;
  auto client = server.Client();
  auto get = client.Get("/cloudprofile");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "Only POST allowed\n");

  struct Case {
    std::string body;
    std::string answer;
  };
  // Broken syntax and a well-formed array share one answer, and an empty bucket or empty
  // credentials count as missing just like the absent provider in the last case.
  for (const Case& c : {Case{"{not json", "Invalid JSON payload: "}, Case{"[1]", "Invalid JSON payload: "},
                        Case{Payload("b", ""), "Missing required fields\n"},
                        Case{Payload(""), "Missing required fields\n"},
                        Case{R"({"bucket": "b", "credentials": "x"})", "Missing required fields\n"}}) {
    auto res = client.Post("/cloudprofile", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.body;
    // rfind with position 0 tests for a prefix, which leaves room for the parser's own text after
    // the colon.
    EXPECT_EQ(res->body.rfind(c.answer, 0), 0u) << res->body;
  }
  EXPECT_TRUE(emu_.Requests().empty());
}

// One file per column layout: files of one layout are combined in the order
// their flows finish, which neither run fixes.
TEST_F(CloudEndpointsTest, CloudProfileAnswersTheSameGroupsAsTheCommandLine) {
  dir_.Write("people_a.csv", kPeopleA);
  dir_.Write("contacts.csv", kContacts);
  dir_.Write("orders.csv", kOrders);
  // The child process would inherit the emulator address set in SetUp; env -u removes it, so the
  // command line runs without it.
  auto cli = testing_support::RunQuorvel(
      dir_, {"validate", "-i", "people_a.csv", "-i", "contacts.csv", "-i", "orders.csv", "-o", "cli.json"},
      "env -u STORAGE_EMULATOR_HOST");
  ASSERT_EQ(cli.exitCode, 0) << cli.err;
  auto expected = nlohmann::json::parse(dir_.Read("cli.json"));

  emu_.Put("data", "people_a.csv", kPeopleA);
  // The in/ prefix checks that objects below the top level are read too and that the folder part
  // leaves the groups unchanged. readme.txt must be skipped for the answer to match.
  emu_.Put("data", "in/contacts.csv", kContacts);
  emu_.Put("data", "orders.csv", kOrders);
  emu_.Put("data", "readme.txt", "not data");

  TestServer server;
  auto res = server.Client().Post("/cloudprofile", Payload("data"), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto answered = nlohmann::json::parse(res->body);
  // Checked before the full comparison, so that two equally empty documents cannot pass; a
  // mismatch prints the patch from expected to answered.
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered, expected) << nlohmann::json::diff(expected, answered).dump(1);

  // The bucket now holds its default configuration and the stored report.
  std::vector<std::string> names = emu_.Names("data");
  EXPECT_THAT(names, ::testing::Contains("config.json"));
  auto report = std::find_if(names.begin(), names.end(), [](const std::string& n) {
    return n.rfind("profiles/aggregated_profile_", 0) == 0;
  });
  ASSERT_NE(report, names.end());
  EXPECT_THAT(*report, ::testing::MatchesRegex(
                           R"(profiles/aggregated_profile_[0-9]{8}_[0-9]{6}_[0-9]{8}_[0-9]{6}\.json)"));
  auto stored = nlohmann::json::parse(*emu_.Get("data", *report));
  EXPECT_EQ(stored["Mu"], nlohmann::json::object());
  EXPECT_EQ(stored["GroupResult"], answered);
}

TEST_F(CloudEndpointsTest, CloudProfileWithRunERKeepsTheEntitiesForTheERViews) {
  // Rows 1 and 3 differ in id alone and the other five people occur once. Seven records therefore
  // give one cluster of two, and records without a partner are not listed.
  emu_.Put("data", "people.csv",
           "id,first_name,last_name,email,phone\n"
           "1,Ann,Lee,ann.lee@example.com,07700900001\n"
           "2,Bob,Ray,bob.ray@example.org,07700900002\n"
           "3,Ann,Lee,ann.lee@example.com,07700900001\n"
           "4,Cy,Moss,cy.moss@example.net,07700900003\n"
           "5,Di,Khan,di.khan@example.com,07700900004\n"
           "6,Eve,Stone,eve.stone@example.com,07700900005\n"
           "7,Fay,Hart,fay.hart@example.com,07700900006\n");
  TestServer server;
  auto client = server.Client();
  nlohmann::json payload = nlohmann::json::parse(Payload("data"));
  payload["runER"] = true;
  auto res = client.Post("/cloudprofile", payload.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string runId = res->get_header_value("X-ER-Run-ID");
  // An empty id must stop the test: the run store answers an empty id with its latest run, which
  // would hide a missing header.
  ASSERT_FALSE(runId.empty());

  auto results = client.Get("/er/results?runId=" + runId);
  ASSERT_TRUE(results);
  auto doc = nlohmann::json::parse(results->body);
  ASSERT_EQ(doc["clusters"].size(), 1u) << results->body;
  EXPECT_EQ(doc["clusters"][0]["Properties"]["CanonicalName"], "Ann Lee");
  EXPECT_EQ(doc["clusters"][0]["Properties"]["RecordCount"], 2);
}

TEST_F(CloudEndpointsTest, CloudProfileFailuresAreAnswersNotExits) {
  TestServer server;
  auto client = server.Client();

  emu_.Put("empty", "notes.txt", "x");
  auto empty = client.Post("/cloudprofile", Payload("empty"), "application/json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "{}\n");

  emu_.Put("broken", "config.json", "{}");
  // The object is stored first and then made to fail, so the handler meets a storage error and not
  // a missing configuration, which it would fill in with a default.
  emu_.FailObject("broken", "config.json", 500);
  auto config = client.Post("/cloudprofile", Payload("broken"), "application/json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 500);
  EXPECT_THAT(config->body, HasSubstr("Failed to run profiling: failed to read config file"));
  EXPECT_THAT(config->body, HasSubstr("HTTP 500"));

  emu_.Put("lost", "a.csv", kPeopleA);
  emu_.FailObject("lost", "a.csv", 403);
  auto object = client.Post("/cloudprofile", Payload("lost"), "application/json");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->status, 500);
  EXPECT_THAT(object->body, HasSubstr("Failed to run profiling: failed to open a.csv"));

  // Without an emulator, credentials whose token address is not the
  // service's are refused before anything is sent.
  StorageEmulator hostile;
  // nullopt unsets the variable, so the same running server now takes the path without an
  // emulator. The token address in the key belongs to the second emulator, whose empty request log
  // shows below that no token was asked for.
  env_.Set("STORAGE_EMULATOR_HOST", std::nullopt);
  testing_support::TestRsaKey key;
  auto refused = client.Post("/cloudprofile", Payload("data", key.ServiceAccountJSON(hostile.TokenURI())),
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_THAT(refused->body, HasSubstr("failed to create blob handler: failed to create GCP storage client: "
                                       "untrusted token_uri"));
  // The PEM header of a private key contains this word, so finding it would mean key text had
  // reached the answer.
  EXPECT_THAT(refused->body, ::testing::Not(HasSubstr("PRIVATE")));
  EXPECT_TRUE(hostile.Requests().empty());
}

TEST_F(CloudEndpointsTest, GetProfileRoundTripsAStoredCombinedProfile) {
  TestServer server;
  auto client = server.Client();
  auto profiled = client.Post("/processlocaltext", kPeopleA, "text/plain");
  ASSERT_TRUE(profiled);
  ASSERT_EQ(profiled->status, 200);
  auto combined = nlohmann::json::parse(profiled->body);
  const std::string object = "profiles/people_a_20240101_101010_20240101_101011.json";
  emu_.Put("profiles-bucket", object, combined.dump(2), "application/json");
  env_.Set("GCS_BUCKET", "profiles-bucket");

  for (const std::string route : {"/getprofile/", "/profile/"}) {
    // The object key holds a slash, sent as %2F so the id stays one path segment. It is decoded to
    // find the object, yet fileId repeats the escaped form.
    auto res = client.Get(route + "profiles%2Fpeople_a_20240101_101010_20240101_101011.json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto doc = nlohmann::json::parse(res->body);
    EXPECT_EQ(doc["fileId"], "profiles%2Fpeople_a_20240101_101010_20240101_101011.json");
    EXPECT_EQ(doc["recordProfile"], combined["recordProfile"]);
    EXPECT_EQ(doc["fieldProfiles"], combined["fieldProfile"]);
  }
  EXPECT_TRUE(std::filesystem::exists("uploads/people_a_20240101_101010_20240101_101011.json"));

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  emu_.Put("profiles-bucket", "profiles/broken.json", "{not json");
  // A missing object and an unreadable one are both 500 with different texts, whereas an id that
  // decodes to a/../b is a 400.
  for (const Case& c : {Case{"/getprofile/profiles%2Fmissing.json", 500, "failed to download combined profile\n"},
                        Case{"/getprofile/profiles%2Fbroken.json", 500, "failed to parse combined profile JSON\n"},
                        Case{"/getprofile/a%2F..%2Fb", 400, "invalid fileID\n"}}) {
    auto res = client.Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
  }

  env_.Set("GCS_BUCKET", std::nullopt);
  auto nobucket = client.Get("/getprofile/x.json");
  ASSERT_TRUE(nobucket);
  EXPECT_EQ(nobucket->status, 500);
  EXPECT_EQ(nobucket->body, "could not init GCP handler\n");
}

}  // namespace
}  // namespace quorvel::server
