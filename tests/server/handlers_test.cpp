/*
 * Tests the upload and profiling handlers through a running TestServer, plus the small endpoints
 * and the MongoDB-backed assessment. Files() turns name and content pairs into a multipart form,
 * the handlers save uploads under ./uploads, and the tests check the answer as well as what is
 * left on disk. How much is left differs by route: /processlocal removes the folder, /processfiles
 * empties it and /upload leaves its files there. Requests in progress share that folder, which the
 * concurrent test puts under load.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/test_server.h"
#include "support/mongo_wire_server.h"
#include "support/run_program.h"

namespace quorvel::server {
namespace {

using testing_support::ScratchDir;
using testing_support::TestServer;

// Four records; the totals of 4 and 8 expected below count copies of this table.
const char kPeople[] =
    "id,name,email,city\n"
    "1,Ann Lee,ann.lee@example.com,Leeds\n"
    "2,Bob Ray,bob.ray@example.org,York\n"
    "3,Cy Moss,cy.moss@example.net,Leeds\n"
    "4,Di Khan,di.khan@example.com,Hull\n";

// Runs each test in a scratch working folder, where the handlers keep
// ./uploads and find ./demo.
class ServerHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  ScratchDir dir_;
  std::filesystem::path previous_;
};

// The pairs are file name and content, while an httplib item takes form field, content, file name
// and type in that order. Passing another field, such as overrides, sends the same kind of part
// under that name.
httplib::MultipartFormDataItems Files(std::initializer_list<std::pair<std::string, std::string>> files,
                                      const std::string& field = "files") {
  httplib::MultipartFormDataItems items;
  for (const auto& [name, content] : files) items.push_back({field, content, name, "text/csv"});
  return items;
}

TEST_F(ServerHandlersTest, ProcessLocalTextProfilesTheBodyAndRefusesNothing) {
  TestServer server;
  auto client = server.Client();

  auto empty = client.Post("/processlocaltext", "", "text/plain");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  EXPECT_EQ(empty->body, "No text provided\n");

  auto get = client.Get("/processlocaltext");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "Only POST allowed\n");

  auto ok = client.Post("/processlocaltext", kPeople, "text/plain");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  auto doc = nlohmann::json::parse(ok->body);
  EXPECT_TRUE(doc["fieldProfile"].contains("email"));
  EXPECT_TRUE(doc["recordProfile"].is_object());
}

TEST_F(ServerHandlersTest, ProcessLocalAnswersTheSameGroupsAsTheCommandLine) {
  dir_.Write("people.csv", kPeople);
  auto cli = testing_support::RunQuorvel(dir_, {"validate", "-i", "people.csv", "-o", "cli.json"});
  // The command line's result is the reference, so the server is held to the same profiling as the
  // tool and not to fixed numbers.
  ASSERT_EQ(cli.exitCode, 0) << cli.err;
  auto expected = nlohmann::json::parse(dir_.Read("cli.json"));

  TestServer server;
  auto res = server.Client().Post("/processlocal", Files({{"people.csv", kPeople}}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto answered = nlohmann::json::parse(res->body);
  EXPECT_EQ(answered, expected);
  // The whole folder is gone after the answer, not just its files.
  EXPECT_FALSE(std::filesystem::exists("uploads"));
}

TEST_F(ServerHandlersTest, ProcessLocalKeepsCollidingNamesAndAnswersEmptyWithoutData) {
  TestServer server;
  auto client = server.Client();

  // A form with a plain field but no file is not an error; it gives an empty set of groups.
  auto none = client.Post("/processlocal", httplib::MultipartFormDataItems{{"note", "hello", "", ""}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->body, "{}\n");

  // Both names become data_csv; the second is kept as data_csv_2, so the
  // one group counts two files and twice the rows.
  auto both = client.Post("/processlocal", Files({{"Data.csv", kPeople}, {"data_csv", kPeople}}));
  ASSERT_TRUE(both);
  ASSERT_EQ(both->status, 200) << both->body;
  auto groups = nlohmann::json::parse(both->body);
  ASSERT_EQ(groups.size(), 1u) << both->body;
  // The group key is not known here, so the single group is reached through begin(); the size
  // check above keeps that valid. Two files of four rows give 8.
  EXPECT_EQ(groups.begin().value()["TotalFiles"], 2);
  EXPECT_EQ(groups.begin().value()["TotalRecords"], 8);

  // A saved file that cannot be profiled is named, never left out silently.
  auto empty = client.Post("/processlocal", Files({{"empty.csv", ""}}));
  ASSERT_TRUE(empty);
  // With no usable file at all the answer is 422 and the reason is in the body. If another file
  // can be profiled, as in the mixed upload below, the status is 200 and the reason moves to a
  // header.
  EXPECT_EQ(empty->status, 422);
  EXPECT_EQ(empty->body.rfind("Could not profile the uploaded files: empty.csv: ", 0), 0u) << empty->body;
  auto mixed = client.Post("/processlocal", Files({{"empty.csv", ""}, {"people.csv", kPeople}}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->status, 200);
  EXPECT_EQ(mixed->get_header_value("X-Quorvel-Unprofiled").rfind("empty.csv: ", 0), 0u);
  EXPECT_EQ(nlohmann::json::parse(mixed->body).begin().value()["TotalRecords"], 4);

  auto bad = client.Post("/processlocal", Files({{"o.json", "{not json"}}, "overrides"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body.rfind("invalid overrides json: ", 0), 0u) << bad->body;
}

TEST_F(ServerHandlersTest, UploadChecksNamesAndSizes) {
  TestServer server;
  auto client = server.Client();
  const std::string formatMessage =
      "The provided file format is not allowed. Please upload a plain text or csv file\n";

  // The extension is compared with its case, and the bare name csv has no dot and so no extension.
  for (const char* name : {"data.CSV", "data.txt", "csv"}) {
    SCOPED_TRACE(name);
    auto res = client.Post("/upload", Files({{name, kPeople}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, formatMessage);
  }

  auto saved = client.Post("/upload", Files({{"My Data.final.csv", kPeople}}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "");
  EXPECT_EQ(saved->get_header_value("Access-Control-Allow-Origin"), "*");
  int matching = 0;
  for (const auto& entry : std::filesystem::directory_iterator("uploads")) {
    // The space becomes an underscore, the middle part .final is dropped and digits are added
    // before the extension.
    if (std::regex_match(entry.path().filename().string(), std::regex("My_Data_[0-9]+\\.csv"))) ++matching;
  }
  EXPECT_EQ(matching, 1);

  // 50 times 1024 times 1024 bytes. The limit is inclusive: this size passes and one more byte is
  // refused.
  std::string limit(52428800, 'a');
  auto atLimit = client.Post("/upload", Files({{"big.csv", limit}}));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->status, 200);
  limit.push_back('a');
  auto over = client.Post("/upload", Files({{"big.csv", limit}}));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  EXPECT_NE(over->body.find("file is too big: big.csv"), std::string::npos) << over->body;
  EXPECT_NE(over->body.find("50MB"), std::string::npos);

  auto get = client.Get("/upload");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

TEST_F(ServerHandlersTest, ProcessFilesAnswersProfilesConfigAndTokenAndDeletesTheUploads) {
  TestServer server;
  auto res = server.Client().Post("/processfiles", Files({{"people.csv", kPeople}, {"more.csv", kPeople}}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto doc = nlohmann::json::parse(res->body);
  EXPECT_EQ(doc["profiles"].size(), 2u);
  EXPECT_EQ(doc["recordProfiles"].size(), 2u);
  EXPECT_TRUE(doc["err"].empty());
  EXPECT_FALSE(doc["token"].get<std::string>().empty());
  // Connection entries must come back as empty strings, so that no connection string reaches the
  // client.
  for (const auto& [name, value] : doc["config"]["connections"].items()) EXPECT_EQ(value, "") << name;
  // The files are deleted but the folder stays; is_empty would throw if it were gone.
  EXPECT_TRUE(std::filesystem::is_empty("uploads"));
  // Two profiled sources: the first is compared with the second.
  ASSERT_TRUE(doc["comparison"].is_object()) << doc["comparison"];
  // Sources are named by file name without extension and compared in upload order, so people, sent
  // first, is the current one.
  EXPECT_EQ(doc["comparison"]["CurrDataSourceID"], "people");
  EXPECT_EQ(doc["comparison"]["PrevDataSourceID"], "more");
  EXPECT_TRUE(doc["comparison"]["FieldComparisonMap"].is_object());

  auto single = server.Client().Post("/processfiles", Files({{"people.csv", kPeople}}));
  ASSERT_TRUE(single);
  ASSERT_EQ(single->status, 200) << single->body;
  EXPECT_TRUE(nlohmann::json::parse(single->body)["comparison"].is_null());

  auto refused = server.Client().Post("/processfiles", Files({{"people.txt", kPeople}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("Could not process files"), std::string::npos);
}

TEST_F(ServerHandlersTest, ProcessDemoFilesReadsOnlyPlainNamesUnderDemo) {
  std::filesystem::create_directory("demo");
  dir_.Write("demo/people.csv", kPeople);
  // This file really exists above demo, so a 400 for ../secret.csv shows the name itself was
  // refused; a mere failed lookup gives 404, as for absent.csv.
  dir_.Write("secret.csv", kPeople);
  TestServer server;
  auto client = server.Client();
  struct Case {
    const char* body;
    int status;
  };
  // The raw string leaves a double backslash for the JSON parser, which yields a name with a
  // single one; that is refused just as the parent path is.
  const Case cases[] = {
      {R"({"file":"people.csv"})", 200},
      {R"({"file":"../secret.csv"})", 400},
      {R"({"file":"a\\b.csv"})", 400},
      {R"({"file":""})", 400},
      {R"({"file":"absent.csv"})", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = client.Post("/processdemofiles", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
}

TEST_F(ServerHandlersTest, SmallEndpointsAnswerAsDocumented) {
  TestServer server;
  auto client = server.Client();

  // Decodes to a/../b. The %zz in the next request is not a hexadecimal escape and is refused with
  // the same status.
  auto traversal = client.Get("/getprofile/a%2F..%2Fb");
  ASSERT_TRUE(traversal);
  EXPECT_EQ(traversal->status, 400);
  EXPECT_EQ(traversal->body, "invalid fileID\n");
  auto badEscape = client.Get("/profile/a%zz");
  ASSERT_TRUE(badEscape);
  EXPECT_EQ(badEscape->status, 400);

  auto settings = client.Post("/updatefieldsettings", R"({"FieldName":"email"})", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  EXPECT_EQ(settings->body, "\"Success\"\n");
  EXPECT_EQ(settings->get_header_value("Access-Control-Allow-Origin"), "*");

  auto run = client.Post("/runconfig", "{}", "application/json");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 200);
  EXPECT_EQ(run->body, "Running Config!");

  // Inside the raw string \n stays two characters, which the JSON parser turns into line breaks: a
  // header and two rows.
  auto text = client.Post("/processtext", R"({"text":"id,name\n1,Ann\n2,Bob\n"})", "application/json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 200) << text->body;
  auto noText = client.Post("/processtext", "{}", "application/json");
  ASSERT_TRUE(noText);
  EXPECT_EQ(noText->status, 400);
}

// /processlocal empties ./uploads at its start and end; the uploads lock keeps
// it from removing the files of another /processlocal or of an /upload in
// progress, so every request answers as if it ran alone.
TEST_F(ServerHandlersTest, ConcurrentUploadsAndLocalProfilesKeepEachOthersFiles) {
  TestServer server;
  // One request first, from this thread: the HTTP client builds its shared
  // parsing state on first use, before the threads below start.
  auto warm = server.Client().Post("/upload", Files({{"warm.csv", kPeople}}));
  ASSERT_TRUE(warm);
  ASSERT_EQ(warm->status, 200);
  // One slot for each thread, sized before they start, so no two threads write to the same string
  // and no lock is needed. The main thread reads them after the joins.
  std::vector<std::string> failures(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      auto client = server.Client();
      for (int round = 0; round < 4; ++round) {
        // Threads 0, 2 and 4 profile while 1, 3 and 5 upload, four rounds each, so both routes
        // compete for the folder.
        if (t % 2 == 0) {
          auto res = client.Post("/processlocal", Files({{"people.csv", kPeople}}));
          if (!res || res->status != 200) {
            failures[t] = "processlocal failed: " + (res ? res->body : std::string("no answer"));
            return;
          }
          auto groups = nlohmann::json::parse(res->body);
          // Exactly the four rows sent: a table picked up from another request would add rows or a
          // group, and a removed file would lose them.
          if (groups.size() != 1 || groups.begin().value()["TotalRecords"] != 4) {
            failures[t] = "processlocal answered " + res->body.substr(0, 200);
            return;
          }
        } else {
          auto res = client.Post("/upload", Files({{"up" + std::to_string(t) + ".csv", kPeople}}));
          if (!res || res->status != 200) {
            failures[t] = "upload failed: " + (res ? res->body : std::string("no answer"));
            return;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// The MongoDB client is shared by the whole process and made on first use,
// so this test relies on running in a process of its own (as CTest runs
// every test).
TEST_F(ServerHandlersTest, AssessmentAnswersTheStoredProfilesFromMongoDB) {
  TestServer server;
  auto client = server.Client();

  // Asked before assets/ds2.json exists, so it fails. The failure must not stick, because the same
  // server has to succeed once the file is written below.
  auto missing = client.Get("/assessment");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(missing->get_header_value("Access-Control-Allow-Origin"), "*");

  quorvel::testing::MongoWireServer mongo;
  mongo.SetDocuments("quorvel", "Profiles",
                     {R"({"DataSource": "a.csv", "TotalCount": 3, "Fields": [{"FieldName": "email"}]})",
                      R"({"DataSource": "b.csv", "Exact": true})"});
  std::filesystem::create_directory("assets");
  // Written at run time, since the connection string comes from the wire server started just
  // above.
  dir_.Write("assets/ds2.json", R"({"datasources": {"DataProfiles": {"ID": "DataProfiles", "Config": {)"
                                R"("id": "DataProfiles", "name": "DataProfiles", "type": "mongo", "used": true,)"
                                R"("connection_string": ")" + mongo.Uri() +
                                    R"(", "database": "quorvel", "collection": "Profiles"}}}})");

  auto res = client.Get("/assessment");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto docs = nlohmann::json::parse(res->body);
  // Both documents come back, in the order they were stored and with nested fields intact.
  ASSERT_EQ(docs.size(), 2u) << res->body;
  EXPECT_EQ(docs[0]["DataSource"], "a.csv");
  EXPECT_EQ(docs[0]["Fields"][0]["FieldName"], "email");
  EXPECT_EQ(docs[1]["Exact"], true);
}

}  // namespace
}  // namespace quorvel::server
