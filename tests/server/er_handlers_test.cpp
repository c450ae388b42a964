/*
 * Checks the routes that read entity-resolution runs: results, search, graph, entity and edge
 * properties. They answer from the process-wide store that ServerERRuns() returns, which a test
 * fills either by adding a hand-built ERRun or by uploading a table to /processlocal with runER
 * set. Queries then go through GetJson, which checks the status and hands back parsed JSON or
 * plain text. A store with no run gives empty shapes, while a run that lacks the entity asked for
 * gives 404.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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

// Planted duplicates: Ann Lee three times and Bob Ray twice, each with the
// same company and address, among people, companies and places that occur
// once.
const char kPeople[] =
    "id,first_name,last_name,email,phone,company,postcode,city\n"
    "1,Ann,Lee,ann.lee@example.com,07700900001,Acme Ltd,LS1 4AB,Leeds\n"
    "2,Bob,Ray,bob.ray@example.org,07700900002,Brightwell plc,YO1 7HH,York\n"
    "3,Ann,Lee,ann.lee@example.com,07700900001,Acme Ltd,LS1 4AB,Leeds\n"
    "4,Cy,Moss,cy.moss@example.net,07700900003,Harbour Foods,LS2 9JT,Leeds\n"
    "5,Di,Khan,di.khan@example.com,07700900004,Corvid & Sons,HU1 2AA,Hull\n"
    "6,Bob,Ray,bob.ray@example.org,07700900002,Brightwell plc,YO1 7HH,York\n"
    "7,Eve,Stone,eve.stone@example.com,07700900005,Dunmore Group,M1 1AE,Manchester\n"
    "8,Fay,Hart,fay.hart@example.com,07700900006,Kestrel Media,YO10 5DD,York\n"
    "9,Ann,Lee,ann.lee@example.com,07700900001,Acme Ltd,LS1 4AB,Leeds\n"
    "10,Gus,Wren,gus.wren@example.com,07700900007,Elm Trading,B1 1AA,Birmingham\n"
    "11,Hal,Pike,hal.pike@example.com,07700900008,Northgate Tools,S1 2HE,Sheffield\n"
    "12,Ivy,Cole,ivy.cole@example.com,07700900009,Quayside Ltd,NE1 3PF,Newcastle\n"
    "13,Jo,Bell,jo.bell@example.com,07700900010,Larch Studio,EH1 1YZ,Edinburgh\n"
    "14,Kit,Dunn,kit.dunn@example.com,07700900011,Mossgiel Farms,KA1 1AA,Kilmarnock\n"
    "15,Lou,Fry,lou.fry@example.com,07700900012,Pennant Insurance,CF10 1AA,Cardiff\n"
    "16,Max,Gale,max.gale@example.com,07700900013,Redbrick Homes,L1 8JQ,Liverpool\n";

// Percent-escapes everything but unreserved characters.
std::string Escape(const std::string& key) { return httplib::detail::encode_query_param(key); }

// Returns the parsed body, or the body as a JSON string when the type is not application/json, so
// plain-text errors do not reach the parser. A wrong status is recorded without ending the calling
// test.
json GetJson(httplib::Client& client, const std::string& path, int status = 200) {
  auto res = client.Get(path);
  if (!res) return json("no answer");
  EXPECT_EQ(res->status, status) << path << ": " << res->body;
  if (res->get_header_value("Content-Type") != "application/json") return json(res->body);
  return json::parse(res->body);
}

// The run store outlives a single test, so it is cleared before and after each one; otherwise a
// query without a run id could answer from an earlier test's run.
class ERHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerERRuns().Clear();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    ServerERRuns().Clear();
  }

  ScratchDir dir_;
  std::filesystem::path previous_;
};

TEST_F(ERHandlersTest, WithNoRunEveryRouteAnswersItsEmptyShape) {
  TestServer server;
  auto client = server.Client();

  json results = GetJson(client, "/er/results");
  EXPECT_EQ(results["clusters"], json::array());
  EXPECT_EQ(results["hasMore"], false);
  // With no run and no id asked for, run_id is a timestamp: seconds may carry one to nine
  // fractional digits, and the zone is Z or a numeric offset.
  EXPECT_TRUE(std::regex_match(results["run_id"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")))
      << results;
  // An id that was asked for is echoed back even though no such run exists.
  EXPECT_EQ(GetJson(client, "/er/results?runId=abc")["run_id"], "abc");

  // hits is null here, not an empty array, with or without a query.
  EXPECT_EQ(GetJson(client, "/search"), json::parse(R"({"hits": null})"));
  EXPECT_EQ(GetJson(client, "/search?q=anything"), json::parse(R"({"hits": null})"));
  const json emptyGraph = json::parse(R"({"nodes": [], "edges": []})");
  for (const char* path : {"/graph/cluster/x", "/graph/neighbors?entityKey=x&limit=7", "/graph/rollup",
                           "/graph/drilldown?aggregateId=agg:location:postcode:X"}) {
    EXPECT_EQ(GetJson(client, path), emptyGraph) << path;
  }
  EXPECT_EQ(GetJson(client, "/entity/x/properties"),
            json::parse(R"({"EntityKey": "x", "MDMType": "", "Properties": {}})"));
  EXPECT_EQ(GetJson(client, "/edge/properties?src=a"),
            json::parse(R"({"src": "a", "dst": "", "rel": "", "properties": {}})"));

  auto post = client.Post("/er/results", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET");
  auto slash = client.Get("/er/results/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 404);
}

TEST_F(ERHandlersTest, ResultsArePagedAndFilteredByType) {
  auto run = std::make_shared<ERRun>();
  run->RunID = "r1";
  // Even numbers become persons and odd ones organisations, so e0 to e24 hold 13 persons and 12
  // organisations.
  for (int i = 0; i < 25; ++i) {
    EREntity e;
    e.EntityKey = "e" + std::to_string(i);
    e.MDMType = i % 2 == 0 ? "Person" : "Organisation";
    e.Header.EntityKey = e.EntityKey;
    e.Header.MDMType = e.MDMType;
    // ByKey holds an entity's index in Entities, so it is written before push_back, while size()
    // is still that index.
    run->ByKey[e.EntityKey] = run->Entities.size();
    run->Entities.push_back(std::move(e));
  }
  ServerERRuns().Add(run);
  TestServer server;
  auto client = server.Client();

  struct Case {
    const char* query;
    size_t count;
    const char* first;
    bool hasMore;
  };
  // Page 3 of ten skips 20 of the 25 and leaves 5. Values that are not numbers fall back to
  // defaults that fit all 25 on one page, and page 0 counts as page 1. A limit of -5 gives an
  // empty page that still reports more. Types match without regard to case: the organisations are
  // e1, e3 and so on, so skipping 10 of them starts at e21 and leaves e21 and e23.
  const Case cases[] = {
      {"limit=10&page=3", 5, "e20", false},
      {"limit=10&page=4", 0, "", false},
      {"limit=10", 10, "e0", true},
      {"limit=x&page=y", 25, "e0", false},
      {"limit=10&page=0", 10, "e0", true},
      {"limit=-5", 0, "", true},
      {"mdm=person", 13, "e0", false},
      {"mdm=ORGANISATION&limit=5&page=3", 2, "e21", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    json page = GetJson(client, std::string("/er/results?") + c.query);
    EXPECT_EQ(page["run_id"], "r1");
    ASSERT_EQ(page["clusters"].size(), c.count);
    if (c.count > 0) EXPECT_EQ(page["clusters"][0]["EntityKey"], c.first);
    EXPECT_EQ(page["hasMore"], c.hasMore);
  }
  // An unknown id gives no clusters; it does not fall back to the latest run.
  EXPECT_EQ(GetJson(client, "/er/results?runId=gone")["clusters"], json::array());
}

TEST_F(ERHandlersTest, TheStoreKeepsOnlyTheLatestRuns) {
  // The bound is inclusive, so one run more than the limit is added: run0 is dropped, run1 is the
  // oldest left, and an empty id finds the last one added.
  for (size_t i = 0; i <= kMaxRunsKept; ++i) {
    auto run = std::make_shared<ERRun>();
    run->RunID = "run" + std::to_string(i);
    ServerERRuns().Add(run);
  }
  EXPECT_EQ(ServerERRuns().Find("run0"), nullptr);
  ASSERT_NE(ServerERRuns().Find("run1"), nullptr);
  EXPECT_EQ(ServerERRuns().Find("")->RunID, "run" + std::to_string(kMaxRunsKept));
}

TEST_F(ERHandlersTest, ARunOverUploadedFilesAnswersItsRealClusters) {
  TestServer server;
  auto client = server.Client();
  httplib::MultipartFormDataItems form = {{"files", kPeople, "people.csv", "text/csv"}, {"runER", "true", "", ""}};
  auto uploaded = client.Post("/processlocal", form);
  ASSERT_TRUE(uploaded);
  ASSERT_EQ(uploaded->status, 200) << uploaded->body;
  const std::string runId = uploaded->get_header_value("X-ER-Run-ID");
  ASSERT_FALSE(runId.empty());

  json results = GetJson(client, "/er/results");
  EXPECT_EQ(results["run_id"], runId);
  // A multiset, so that cluster order does not matter but a repeated entry still shows.
  std::multiset<std::string> found;
  for (const json& c : results["clusters"]) {
    found.insert(c["MDMType"].get<std::string>() + " " + c["Properties"]["CanonicalName"].get<std::string>() + " " +
                 std::to_string(c["Properties"]["RecordCount"].get<int>()));
  }
  // Ann's rows 1, 3 and 9 and Bob's rows 2 and 6 each give a person, an organisation and a place.
  // Cy Moss is in Leeds too, but under LS2 9JT, so that place's count stays 3.
  EXPECT_EQ(found, (std::multiset<std::string>{"Person Ann Lee 3", "Person Bob Ray 2", "Organisation Acme Ltd 3",
                                                "Organisation Brightwell plc 2", "Location Leeds, LS1 4AB 3",
                                                "Location York, YO1 7HH 2"}));
  EXPECT_EQ(GetJson(client, "/er/results?mdm=organisation")["clusters"].size(), 2u);

  // Best first: the organisation named so, then the clusters whose records
  // mention it.
  json acme = GetJson(client, "/search?q=acme");
  // The three are Acme itself, Ann's person cluster and the Leeds place, whose member records
  // carry the company name.
  ASSERT_EQ(acme["hits"].size(), 3u) << acme;
  EXPECT_EQ(acme["hits"][1]["Properties"]["MatchExplainer"], "value:contains");
  EXPECT_EQ(acme["hits"][0]["MDMType"], "Organisation");
  EXPECT_EQ(acme["hits"][0]["Properties"]["MatchExplainer"], "name:prefix");
  EXPECT_EQ(acme["hits"][0]["Properties"]["MatchedFields"], json::array({"company"}));
  // Member values count too: Acme's records name Ann.
  json byValue = GetJson(client, "/search?q=ann&scope=Organisation");
  ASSERT_EQ(byValue["hits"].size(), 1u) << byValue;
  EXPECT_EQ(byValue["hits"][0]["Properties"]["CanonicalName"], "Acme Ltd");
  EXPECT_EQ(byValue["hits"][0]["Properties"]["MatchExplainer"], "value:contains");
  EXPECT_TRUE(GetJson(client, "/search?q=zebra")["hits"].is_null());
  json ann = GetJson(client, "/search?q=Ann%20Lee&scope=person");
  ASSERT_EQ(ann["hits"].size(), 1u);
  EXPECT_EQ(ann["hits"][0]["Properties"]["MatchExplainer"], "name:exact");
  const std::string annKey = ann["hits"][0]["EntityKey"];

  // The cluster: three members joined by three pairs, and links to the
  // organisation and the place its records name.
  json graph = GetJson(client, "/graph/cluster/" + Escape(annKey));
  ASSERT_EQ(graph["nodes"].size(), 5u) << graph;
  int pairs = 0, links = 0;
  for (const json& e : graph["edges"]) {
    if (e["rel"] == "sameAs") {
      ++pairs;
      // The three rows are identical apart from id, so a pair scores the full 1.0.
      EXPECT_EQ(e["w"], 1.0);
      EXPECT_NE(std::find(e["explain"].begin(), e["explain"].end(), "email:exact(1.00)"), e["explain"].end()) << e;
    } else {
      ++links;
      EXPECT_EQ(e["src"], annKey);
    }
  }
  EXPECT_EQ(pairs, 3);
  EXPECT_EQ(links, 2);
  EXPECT_EQ(graph["meta"]["recordCount"], 3);

  auto unknown = client.Get("/graph/cluster/nope");
  ASSERT_TRUE(unknown);
  // Once a run exists, an unknown key is a 404, unlike the empty graph given without a run.
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "unknown entity: nope\n");

  json props = GetJson(client, "/entity/" + Escape(annKey) + "/properties");
  EXPECT_EQ(props["MDMType"], "Person");
  EXPECT_EQ(props["Properties"]["CanonicalName"], "Ann Lee");
  EXPECT_EQ(props["Properties"]["RecordCount"], 3);
  EXPECT_EQ(props["Properties"]["LinkCount"], 2);

  // Relies on a sameAs pair coming before the links in the edge list, since the query asks for
  // rel=sameAs.
  const json& pair = graph["edges"][0];
  json edge = GetJson(client, "/edge/properties?src=" + Escape(pair["src"]) + "&dst=" + Escape(pair["dst"]) +
                                  "&rel=sameAs");
  EXPECT_EQ(edge["properties"]["Score"], 1.0);
  EXPECT_EQ(edge["properties"]["Confirmed"], true);
  GetJson(client, "/edge/properties?src=a&dst=b", 404);

  json neighbours = GetJson(client, "/graph/neighbors?entityKey=" + Escape(annKey) + "&types=organisation");
  // Two nodes but one returned: the count leaves out the entity asked about, and the type filter
  // drops the place.
  ASSERT_EQ(neighbours["nodes"].size(), 2u) << neighbours;
  EXPECT_EQ(neighbours["nodes"][1]["name"], "Acme Ltd");
  EXPECT_EQ(neighbours["meta"]["returned"], 1);

  json rollup = GetJson(client, "/graph/rollup?mdm=Location&level=postcode");
  // One aggregate for each of the two place clusters' postcodes, LS1 4AB and YO1 7HH; drilling
  // into one leads back to its single cluster.
  ASSERT_EQ(rollup["nodes"].size(), 2u) << rollup;
  EXPECT_EQ(rollup["nodes"][0]["mdm"], "LocationAgg");
  const std::string aggregate = rollup["nodes"][0]["id"];
  EXPECT_EQ(aggregate.rfind("agg:location:postcode:", 0), 0u);
  json drill = GetJson(client, "/graph/drilldown?aggregateId=" + Escape(aggregate));
  ASSERT_EQ(drill["nodes"].size(), 1u);
  EXPECT_EQ(drill["nodes"][0]["mdm"], "Location");
  GetJson(client, "/graph/drilldown?aggregateId=agg:location:postcode:ZZ9", 404);
}

}  // namespace
}  // namespace quorvel::server
