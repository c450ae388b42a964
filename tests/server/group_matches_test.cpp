/*
 * Covers /er/matches, which answers the accepted record pairs of one group as a JSON download. The
 * run is built by hand and added to the process-wide store that the server reads, so no files are
 * uploaded and keys and scores are known beforehand. A request needs a group and may also name a
 * run.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "server/er_runs.h"
#include "server/test_server.h"

namespace quorvel::server {
namespace {

using nlohmann::json;
using testing_support::TestServer;

// Cuts the ids out of the key: a.csv|3:g1:Person gives record a.csv|3, up to the first colon, and
// file a.csv, up to the bar. The markup in note is there to show that values come through
// unchanged.
ERMember Member(const std::string& key, const std::string& name) {
  ERMember m;
  m.EntityKey = key;
  m.RecordID = key.substr(0, key.find(':'));
  m.FileID = key.substr(0, key.find('|'));
  m.Name = name;
  m.Values = {{"first_name", name}, {"note", "<b>x</b>"}};
  return m;
}

// Two groups ("g1" and "g10": one key is the other's prefix) with one
// accepted pair each; entity resolution files records per group and MDM
// type, so their keys end in ":<group>:Person".
std::shared_ptr<ERRun> TwoGroupRun() {
  auto run = std::make_shared<ERRun>();
  run->RunID = "r7";
  const char* groups[] = {"g1", "g10"};
  for (const char* g : groups) {
    EREntity e;
    e.EntityKey = std::string("a.csv|1:") + g + ":Person";
    e.MDMType = "Person";
    e.Members = {Member(std::string("a.csv|1:") + g + ":Person", "Ann"),
                 Member(std::string("a.csv|3:") + g + ":Person", "ANN")};
    ERPair p;
    p.A = e.Members[0].EntityKey;
    p.B = e.Members[1].EntityKey;
    p.Score = 0.93;
    p.Fields = {{"first_name", 1.0, "exact"}};
    e.Pairs = {p};
    // Taken before push_back, when size() equals the index the entity is about to get.
    run->ByKey[e.EntityKey] = run->Entities.size();
    run->Entities.push_back(std::move(e));
  }
  return run;
}

class GroupMatchesTest : public ::testing::Test {
 protected:
  void SetUp() override { ServerERRuns().Clear(); }
  void TearDown() override { ServerERRuns().Clear(); }
};

TEST_F(GroupMatchesTest, AnswersOnlyThePairsOfTheGroupAsked) {
  ServerERRuns().Add(TwoGroupRun());
  TestServer server;
  auto client = server.Client();

  auto res = client.Get("/er/matches?group=g1");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"matches-g1.json\"");
  json doc = json::parse(res->body);
  EXPECT_EQ(doc["run_id"], "r7");
  EXPECT_EQ(doc["group"], "g1");
  // One pair, not two: g10 also begins with g1, so a prefix match would bring in its pair.
  ASSERT_EQ(doc["pairs"].size(), 1u);
  const json& pair = doc["pairs"][0];
  EXPECT_EQ(pair["a"]["entityKey"], "a.csv|1:g1:Person");
  EXPECT_EQ(pair["b"]["recordId"], "a.csv|3");
  EXPECT_EQ(pair["b"]["values"]["note"], "<b>x</b>");
  EXPECT_DOUBLE_EQ(pair["score"].get<double>(), 0.93);
  EXPECT_EQ(pair["fields"][0]["FieldName"], "first_name");

  // Neither a key's prefix nor its type names a group.
  for (const char* group : {"nothing", "g", "Person", "1:g1"}) {
    json other = json::parse(client.Get(std::string("/er/matches?group=") + group)->body);
    EXPECT_EQ(other["pairs"], json::array()) << group;
  }
}

TEST_F(GroupMatchesTest, RefusesAMissingGroupAndAnswers404WithNoRun) {
  TestServer server;
  auto client = server.Client();
  struct Case {
    const char* path;
    int status;
  };
  // Run against an empty store, so the first two show that a missing or empty group is refused
  // before the lack of a run matters.
  const Case cases[] = {
      {"/er/matches", 400},
      {"/er/matches?group=", 400},
      {"/er/matches?group=g1", 404},
  };
  for (const Case& c : cases) {
    auto res = client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
  }
  ServerERRuns().Add(TwoGroupRun());
  EXPECT_EQ(client.Get("/er/matches?group=g1&runId=gone")->status, 404);
  // A group key with characters unsafe in a header or file name.
  auto odd = client.Get("/er/matches?group=%22%0d%0aX:%20y");
  ASSERT_TRUE(odd);
  // The decoded group is a quote, CR, LF, X, colon, space and y. The five characters that are not
  // letters each become an underscore, three before X and two after, so the header stays on one
  // line.
  EXPECT_EQ(odd->get_header_value("Content-Disposition"), "attachment; filename=\"matches-___X__y.json\"");
}

}  // namespace
}  // namespace quorvel::server
