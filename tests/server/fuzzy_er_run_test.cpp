// An entity-resolution run over uploaded files with the fuzzy matcher chosen
// for the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "server/er_runs.h"
#include "server/test_server.h"
#include "support/run_program.h"

namespace quorvel::server {
namespace {

using nlohmann::json;
using testing_support::ScratchDir;
using testing_support::TestServer;

// Ann Lee three times, but spelt, cased and formatted differently each time;
// Bob Ray twice as written; others once.
const char kPeople[] =
    "id,first_name,last_name,email,phone,postcode,city\n"
    "1,Ann,Lee,ann.lee@example.com,07700900001,LS1 4AB,Leeds\n"
    "2,Bob,Ray,bob.ray@example.org,07700900002,YO1 7HH,York\n"
    "3,Anne,Lee,ANN.LEE@example.com,07700 900001,LS1 4AB,Leeds\n"
    "4,Cy,Moss,cy.moss@example.net,07700900003,LS2 9JT,Leeds\n"
    "5,Di,Khan,di.khan@example.com,07700900004,HU1 2AA,Hull\n"
    "6,Bob,Ray,bob.ray@example.org,07700900002,YO1 7HH,York\n"
    "7,Eve,Stone,eve.stone@example.com,07700900005,M1 1AE,Manchester\n"
    "8,Fay,Hart,fay.hart@example.com,07700900006,YO10 5DD,York\n"
    "9,ANN,LEE,ann.lee@exmaple.com,+44 7700 900001,LS1 4AB,Leeds\n"
    "10,Gus,Wren,gus.wren@example.com,07700900007,B1 1AA,Birmingham\n"
    "11,Hal,Pike,hal.pike@example.com,07700900008,S1 2HE,Sheffield\n"
    "12,Ivy,Cole,ivy.cole@example.com,07700900009,NE1 3PF,Newcastle\n";

// Uploads are handled in ./uploads under the working folder, and finished runs go to a
// process-wide store, so the fixture gives each test a scratch folder and an empty store.
class FuzzyERRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerERRuns().Clear();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    // Leaves the scratch folder before dir_ is destroyed.
    std::filesystem::current_path(previous_);
    ServerERRuns().Clear();
  }

  ScratchDir dir_;
  std::filesystem::path previous_;
};

// Records 1, 3 and 9 must meet in spite of Ann against Anne, upper case, a swapped pair of letters
// in the mail domain, and a phone written with a space or with +44 in place of the leading 0.
TEST_F(FuzzyERRunTest, TheRunsMatcherSettingResolvesSpellingVariants) {
  TestServer server;
  auto client = server.Client();
  // runER turns the run on, and the matcher field applies to the run this upload starts.
  httplib::MultipartFormDataItems form = {{"files", kPeople, "people.csv", "text/csv"},
                                          {"runER", "true", "", ""},
                                          {"matcher", "fuzzy", "", ""}};
  auto uploaded = client.Post("/processlocal", form);
  ASSERT_TRUE(uploaded);
  ASSERT_EQ(uploaded->status, 200) << uploaded->body;

  // Narrowed to persons, because the shared postcodes and cities could form place clusters of
  // their own.
  auto res = client.Get("/er/results?mdm=person");
  ASSERT_TRUE(res);
  json results = json::parse(res->body);
  std::multiset<int> sizes;
  for (const json& c : results["clusters"]) sizes.insert(c["Properties"]["RecordCount"].get<int>());
  // Ann's three and Bob's two. Had one spelling been missed, the sizes would be 2 and 2.
  EXPECT_EQ(sizes, (std::multiset<int>{3, 2})) << results.dump();
}

TEST_F(FuzzyERRunTest, AnUnknownMatcherIsRefused) {
  TestServer server;
  auto client = server.Client();
  httplib::MultipartFormDataItems form = {{"files", kPeople, "people.csv", "text/csv"},
                                          {"runER", "true", "", ""},
                                          {"matcher", "phonetic", "", ""}};
  auto uploaded = client.Post("/processlocal", form);
  ASSERT_TRUE(uploaded);
  // An unknown matcher name fails the whole request with 400, even though the same file is
  // accepted with a known one.
  EXPECT_EQ(uploaded->status, 400);
  EXPECT_EQ(uploaded->body.rfind("invalid matcher: phonetic (use exact or fuzzy)", 0), 0u) << uploaded->body;
}

}  // namespace
}  // namespace quorvel::server
