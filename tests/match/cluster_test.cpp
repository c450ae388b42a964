// Clustering: the union-find, link aggregation and reverse links, canonical
// names and labels, and cluster summaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/cluster.h"
#include "match/match_fixture.h"
#include "util/logger.h"

namespace quorvel::match {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace quorvel::match::testing;

// Returns the entity keys in the order of the references, so one ElementsAre check covers both
// membership and order.
std::vector<std::string> Keys(const std::vector<RecordRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.EntityKey());
  return out;
}

// ---------------------------------------------------------------------------
// UnionFind

TEST(UnionFindTest, UnitesByRankAndClustersOnlyUnitedRecords) {
  // Rows 0 to 4 get united below. Row 5, "lonely", is never passed to Union, so it must not turn
  // up as a cluster of one.
  auto src = MakeRefSource("f", "g", MakeRecords({"id"}, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"lonely"}}));
  std::vector<RecordRef> r;
  for (uint32_t i = 0; i < 6; ++i) r.push_back(MakeRef(src, i));

  UnionFind uf("g");
  LogCapture logs;
  uf.Union(r[0], r[1]);  // root f|0, rank 1
  uf.Union(r[2], r[3]);  // root f|2, rank 1
  uf.Union(r[1], r[3]);  // equal ranks: b's side goes under a's root
  // The single record is the first argument on purpose: if argument order decided instead of rank,
  // f|4 would become the root and the Find loop below would fail.
  uf.Union(r[4], r[3]);  // lower rank e goes under the root
  uf.Union(r[0], r[3]);  // already one set
  for (int i = 0; i < 5; ++i) EXPECT_EQ(uf.Find(r[i].EntityKey()), "f|0:g") << i;
  // A key that was never united comes back unchanged, so the result of Find alone does not tell
  // whether the key is known.
  EXPECT_EQ(uf.Find("unknown"), "unknown");

  EXPECT_THAT(logs.Text(), HasSubstr("🟢 [ensure] Adding new ID to parent map: f|0:g"));
  EXPECT_THAT(logs.Text(), HasSubstr("🟢 [ensure] Storing recordRef for ID: f|3:g"));

  ClusterList clusters = uf.Clusters();
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0]->EntityKey, "f|0:g");
  EXPECT_EQ(clusters[0]->MDMType, "g");
  EXPECT_THAT(Keys(clusters[0]->Records), ElementsAre("f|0:g", "f|1:g", "f|2:g", "f|3:g", "f|4:g"));
  // Clusters() fills in records and links only; properties such as RecordCount are added later by
  // EnrichClusters.
  EXPECT_TRUE(clusters[0]->Properties.empty());
}

TEST(UnionFindTest, ClustersCollectMemberLinksToOtherEntitiesOnce) {
  auto src = MakeRefSource("f", "g:Person", MakeRecords({"id"}, {{"a"}, {"b"}}));
  RecordRef a = MakeRef(src, 0), b = MakeRef(src, 1);
  // The braces give entity key, type, relation and confirmed flag, in that order. Union(a, b)
  // below makes a's key the root, which is why this link would point the cluster at itself.
  a.AddLink({"f|0:g:Person", "g:Location", "", false});  // names the root: left out
  a.AddLink({"x|1:g:Location", "g:Location", "hasAddress", false});
  b.AddLink({"x|1:g:Location", "g:Location", "hasAddress", true});
  // Same entity as the line above but another type. Entity and type together identify a link, so
  // this one gets an entry of its own.
  b.AddLink({"x|1:g:Location", "g:Other", "", false});

  UnionFind uf("g:Person");
  uf.Union(a, b);
  ClusterList clusters = uf.Clusters();
  ASSERT_EQ(clusters.size(), 1u);
  const auto& links = clusters[0]->LinkedEntities;
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].MDMType, "g:Location");
  // The first link met wins whole: b's confirmed copy of the same link does not raise the flag
  // here, whereas AggregateClusterLinks below does carry a confirmation over.
  EXPECT_FALSE(links[0].Confirmed);
  EXPECT_EQ(links[1].MDMType, "g:Other");
}

// ---------------------------------------------------------------------------
// Links

TEST(ClusterLinks, AggregateKeepsTheFirstLinkPerPairAndAnyConfirmation) {
  auto src = MakeRefSource("f", "g", MakeRecords({"id"}, {{"a"}, {"b"}}));
  RecordRef a = MakeRef(src, 0), b = MakeRef(src, 1);
  a.AddLink({"e1", "T", "soldBy", false});
  a.AddLink({"", "T", "soldBy", true});  // no entity: left out
  // Repeats the pair (e1, T). Its relation "other" is discarded in favour of the earlier "soldBy",
  // but its confirmation is kept, so the merged link reads soldBy and confirmed.
  b.AddLink({"e1", "T", "other", true});
  b.AddLink({"e1", "U", "", false});
  auto links = AggregateClusterLinks({a, b});
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].EntityKey, "e1");
  EXPECT_EQ(links[0].Relation, "soldBy");
  EXPECT_TRUE(links[0].Confirmed);
  EXPECT_EQ(links[1].MDMType, "U");
}

TEST(ClusterLinks, InverseRelations) {
  // The lookup ignores case, and a relation that is empty or has no listed inverse becomes
  // "relatedTo". The results are compared exactly, so the spelling "addressof" counts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"soldBy", "sells"}, {"SOLDBY", "sells"},       {"BELONGSTO", "owns"}, {"belongsTo", "owns"},
      {"hasAddress", "addressof"}, {"", "relatedTo"}, {"partnerOf", "relatedTo"},
  };
  for (const auto& [rel, inverse] : cases) EXPECT_EQ(InverseRelation(rel), inverse) << rel;
}

// Two clusters, S linking to D with `relation`.
struct LinkedPair {
  // Index 0 is the linking side and index 1 the target. S() and D() do not check the size, so both
  // clusters must be pushed, in that order, before either is used.
  ClusterList clusters;
  ERCluster& S() { return *clusters[0]; }
  ERCluster& D() { return *clusters[1]; }
};

LinkedPair MakeLinkedPair(const std::string& relation, bool confirmed) {
  auto people = MakeRefSource("p", "g:Person", MakeRecords({"id"}, {{"1"}}));
  auto places = MakeRefSource("l", "g:Location", MakeRecords({"id"}, {{"2"}}));
  RecordRef person = MakeRef(people, 0);
  // The key must equal the entity key of the second cluster below, or EnrichClusters would find no
  // cluster to answer the link.
  person.AddLink({"l|0:g:Location", "g:Location", relation, confirmed});
  LinkedPair pair;
  // The cluster starts without links of its own; the link sits on the member record, and
  // EnrichClusters has to lift it to the cluster.
  pair.clusters.push_back(std::make_shared<ERCluster>(ERCluster{"p|0:g:Person", "g:Person", {person}, {}, {}}));
  pair.clusters.push_back(
      std::make_shared<ERCluster>(ERCluster{"l|0:g:Location", "g:Location", {MakeRef(places, 0)}, {}, {}}));
  return pair;
}

TEST(ClusterLinks, EnrichAnswersEachLinkWithAReverseLink) {
  run::RuntimeContext ctx;
  for (const auto& [rel, inverse] : std::vector<std::pair<std::string, std::string>>{
           {"soldBy", "sells"}, {"BELONGSTO", "owns"}, {"", "relatedTo"}}) {
    // Each relation gets a fresh pair, because EnrichClusters writes its results into the clusters
    // it is given.
    LinkedPair pair = MakeLinkedPair(rel, true);
    EnrichClusters(ctx, pair.clusters);
    ASSERT_EQ(pair.S().LinkedEntities.size(), 1u) << rel;
    // The place record carries no link, so this one entry can only be the generated reverse link.
    ASSERT_EQ(pair.D().LinkedEntities.size(), 1u) << rel;
    const EntityLink& back = pair.D().LinkedEntities[0];
    EXPECT_EQ(back.EntityKey, "p|0:g:Person");
    EXPECT_EQ(back.MDMType, "g:Person");
    EXPECT_EQ(back.Relation, inverse);
    // The reverse link takes over the confirmed flag of the link it answers.
    EXPECT_TRUE(back.Confirmed);
  }

  // Clusters that already link to each other gain nothing.
  LinkedPair both = MakeLinkedPair("soldBy", false);
  // A reference, so that the link is added to the cluster's own record rather than to a copy of
  // it.
  auto& dMember = both.D().Records[0];
  dMember.AddLink({"p|0:g:Person", "g:Person", "sells", false});
  EnrichClusters(ctx, both.clusters);
  // A second entry here would mean that a reverse link was added although the place already names
  // the person.
  ASSERT_EQ(both.D().LinkedEntities.size(), 1u);
  EXPECT_EQ(both.D().LinkedEntities[0].Relation, "sells");
  ASSERT_EQ(both.S().LinkedEntities.size(), 1u);
  EXPECT_EQ(both.S().LinkedEntities[0].Relation, "soldBy");
}

// Links of clusters of two groups name member records of the other group;
// resolving makes them name the clusters those records belong to.
TEST(ClusterLinks, ResolvePointsRecordLinksAtTheOtherGroupsClusters) {
  // Both sources share the name "f", so person 1 and place 1 are both row f|1 and only the group
  // suffix of the entity key tells them apart.
  auto people = MakeRefSource("f", "g:Person", MakeRecords({"id"}, {{"0"}, {"1"}, {"2"}, {"3"}}));
  auto places = MakeRefSource("f", "g:Location", MakeRecords({"id"}, {{"0"}, {"1"}, {"2"}, {"3"}}));
  // Persons 0+1 form one cluster, 2+3 another; places 1+2 form one, and
  // places 0 and 3 matched nothing.
  std::vector<RecordRef> p, l;
  for (uint32_t i = 0; i < 4; ++i) {
    p.push_back(MakeRef(people, i));
    l.push_back(MakeRef(places, i));
    // Person i and place i name each other. Only person 1's link is confirmed; the answer from
    // place 1 stays unconfirmed in the expected result, so a confirmation does not spread to a
    // link that already exists.
    p[i].AddLink({l[i].EntityKey(), "g:Location", "", i == 1});
    l[i].AddLink({p[i].EntityKey(), "g:Person", "", false});
  }
  ClustersByGroup clusters;
  // The second cluster is keyed by p[3], its last record, and the Location cluster by l[2]. A
  // resolver that took the first record's key instead of the cluster's key would therefore fail.
  clusters["g:Person"] = {std::make_shared<ERCluster>(ERCluster{p[0].EntityKey(), "g:Person", {p[0], p[1]}, {}, {}}),
                          std::make_shared<ERCluster>(ERCluster{p[3].EntityKey(), "g:Person", {p[2], p[3]}, {}, {}})};
  clusters["g:Location"] = {
      std::make_shared<ERCluster>(ERCluster{l[2].EntityKey(), "g:Location", {l[1], l[2]}, {}, {}})};
  run::RuntimeContext ctx;
  // Enriching comes first because it gathers the record links on the clusters. It sees one group
  // at a time, so links into the other group still name records until ResolveClusterLinks gets all
  // groups at once.
  for (auto& [group, list] : clusters) EnrichClusters(ctx, list);
  ResolveClusterLinks(clusters);

  // Writes each link as type, key and an optional "confirmed". The relation is left out here and
  // checked separately at the end of the test.
  auto links = [](const ERCluster& c) {
    std::vector<std::string> out;
    for (const EntityLink& l : c.LinkedEntities) {
      out.push_back(l.MDMType + " " + l.EntityKey + (l.Confirmed ? " confirmed" : ""));
    }
    return out;
  };
  // Person 0's place matched nothing, person 1's is the Location cluster.
  EXPECT_THAT(links(*clusters["g:Person"][0]), ElementsAre("g:Location f|2:g:Location confirmed"));
  // Person 2's place belongs to the cluster keyed f|2, while person 3's place is in no cluster, so
  // that link disappears instead of dangling.
  EXPECT_THAT(links(*clusters["g:Person"][1]), ElementsAre("g:Location f|2:g:Location"));
  // The Location cluster names both Person clusters, never itself.
  EXPECT_THAT(links(*clusters["g:Location"][0]), ElementsAre("g:Person f|0:g:Person", "g:Person f|3:g:Person"));

  // A link left unanswered by the other side gets its reverse link.
  ClustersByGroup oneWay;
  auto q = MakeRefSource("q", "g:Person", MakeRecords({"id"}, {{"0"}}));
  auto m = MakeRefSource("m", "g:Location", MakeRecords({"id"}, {{"0"}}));
  RecordRef person = MakeRef(q, 0), place = MakeRef(m, 0);
  person.AddLink({place.EntityKey(), "g:Location", "hasAddress", false});
  oneWay["g:Person"] = {std::make_shared<ERCluster>(ERCluster{person.EntityKey(), "g:Person", {person}, {}, {}})};
  oneWay["g:Location"] = {std::make_shared<ERCluster>(ERCluster{place.EntityKey(), "g:Location", {place}, {}, {}})};
  // The place is in the other group's list, so this loop cannot answer the person's link; the
  // reverse link checked below has to come from ResolveClusterLinks.
  for (auto& [group, list] : oneWay) EnrichClusters(ctx, list);
  ResolveClusterLinks(oneWay);
  EXPECT_THAT(links(*oneWay["g:Person"][0]), ElementsAre("g:Location m|0:g:Location"));
  ASSERT_EQ(oneWay["g:Location"][0]->LinkedEntities.size(), 1u);
  EXPECT_EQ(oneWay["g:Location"][0]->LinkedEntities[0].EntityKey, "q|0:g:Person");
  EXPECT_EQ(oneWay["g:Location"][0]->LinkedEntities[0].Relation, "addressof");
}

// ---------------------------------------------------------------------------
// Properties, names and labels

TEST(ClusterProperties, EnrichCountsRecordsFilesAndCanonicalName) {
  run::RuntimeContext ctx;
  model::MDMType person;
  // Types are registered under their bare name, while the clusters below carry "g:Person", so the
  // lookup has to work without the group prefix.
  person.TypeName = "Person";
  person.CanonicalFields = {"Full Name"};
  person.CanonicalComposites = {{"First Name", "Last Name"}};
  (*ctx.MDMTypes)["Person"] = person;

  // The headers differ from the configured names in case, and the source below adds a trailing
  // blank, to exercise the name matching. The second row is blank but still counts as a record.
  auto a = MakeRefSource("a.csv", "g:Person", MakeRecords({"first name", "LAST NAME"}, {{" Ann ", "Lee"}, {"", ""}}));
  auto b = MakeRefSource("b.csv", "g:Person", MakeRecords({"full name "}, {{"Ann Lee"}}));
  ClusterList clusters = {
      std::make_shared<ERCluster>(ERCluster{"k1", "g:Person", {MakeRef(a, 0), MakeRef(a, 1), MakeRef(b, 0)}, {}, {}}),
      std::make_shared<ERCluster>(ERCluster{"k2", "g:Person", {MakeRef(a, 0)}, {}, {}}),
      std::make_shared<ERCluster>(ERCluster{"k3", "g:Unknown", {MakeRef(a, 0)}, {}, {}}),
  };
  // In the first cluster the composite could already be built from the first record, yet "Full
  // Name" from the third one wins: canonical fields are tried over all records before any
  // composite.
  EnrichClusters(ctx, clusters);
  EXPECT_EQ(clusters[0]->Properties.at("RecordCount"), 3);
  EXPECT_EQ(clusters[0]->Properties.at("SourceFiles"), Json::array({"a.csv", "b.csv"}));
  // Canonical fields come first; field names match after lower-casing and
  // trimming.
  EXPECT_EQ(clusters[0]->Properties.at("CanonicalName"), "Ann Lee");
  // No canonical field: the composite, with trimmed values.
  EXPECT_EQ(clusters[1]->Properties.at("CanonicalName"), "Ann, Lee");
  // An unknown type has no canonical name.
  EXPECT_EQ(clusters[2]->Properties.count("CanonicalName"), 0u);
}

TEST(ClusterProperties, CanonicalLabels) {
  struct Case {
    std::string type;
    std::vector<std::string> fields;
    Rows rows;
    std::string label;
  };
  // Values may come from different records: in the York case the city is in the first row and the
  // ZIP in the second, giving "York, YO1". When no known field has a value, the label falls back
  // to the cluster key, here "key".
  const std::vector<Case> cases = {
      {"Person", {"FName", "Surname"}, {{"Ann", "Smith"}}, "Ann Smith"},
      {"Person", {"FName", "Surname"}, {{" ", ""}, {"", "Smith"}}, "Smith"},  // first non-blank per list
      {"Person", {"fname", "Name"}, {{"ann", "Ann S."}}, "Ann S."},            // exact names only
      {"Person", {"other"}, {{"x"}}, "key"},
      {"Location", {"City", "ZIP"}, {{"York", ""}, {"", "YO1"}}, "York, YO1"},
      {"Location", {"Street", "City"}, {{"1 High St", "York"}}, "1 High St"},
      {"Organisation", {"CompanyCode", "Name"}, {{"C1", "Acme"}}, "C1"},
      {"Product", {"SKU", "Item"}, {{"S-1", "Widget"}}, "Widget"},
      {"Unlisted", {"Name"}, {{" Acme "}}, " Acme "},  // returned untrimmed
  };
  for (const auto& c : cases) {
    auto src = MakeRefSource("f", "g", MakeRecords(c.fields, c.rows));
    ERCluster cluster{"key", "g:" + c.type, {}, {}, {}};
    for (uint32_t i = 0; i < c.rows.size(); ++i) cluster.Records.push_back(MakeRef(src, i));
    // The type is passed without its group prefix, although the cluster itself stores "g:" plus
    // the type.
    EXPECT_EQ(CanonicalLabel(cluster, c.type), c.label) << c.type << " " << c.fields[0];
  }
}

TEST(ClusterProperties, SummariesUseBareTypesAndSortedFiles) {
  auto b = MakeRefSource("b.csv", "g:Person", MakeRecords({"FirstName"}, {{"Ann"}}));
  auto a = MakeRefSource("a.csv", "g:Person", MakeRecords({"FirstName"}, {{"Bo"}}));
  auto none = MakeRefSource("", "g:Person", MakeRecords({"FirstName"}, {{"Cy"}}));
  // The file b.csv comes first and its row appears twice, so the checks show that files are sorted
  // and listed once while RecordCount counts every reference. The source without a file name adds
  // a record but no file.
  auto c1 = std::make_shared<ERCluster>(
      ERCluster{"k1", "g:Person", {MakeRef(b, 0), MakeRef(a, 0), MakeRef(b, 0), MakeRef(none, 0)}, {}, {}});
  c1->Properties["Confidence"] = 0.9;
  // A stale value that the summary must replace with the real count of 4, while the unrelated
  // Confidence passes through unchanged.
  c1->Properties["RecordCount"] = 99;
  auto c2 = std::make_shared<ERCluster>(ERCluster{"k2", "plain:", {}, {}, {}});
  // The null entry must be skipped, leaving two headers for three list entries.
  ClustersByGroup groups = {{"g:Person", {c1, nullptr}}, {"plain:", {c2}}};

  auto headers = SummarizeClusters(groups);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].EntityKey, "k1");
  EXPECT_EQ(headers[0].MDMType, "Person");
  EXPECT_EQ(headers[0].Properties.at("CanonicalName"), "Ann");
  EXPECT_EQ(headers[0].Properties.at("RecordCount"), 4);
  EXPECT_EQ(headers[0].Properties.at("SourceFiles"), Json::array({"a.csv", "b.csv"}));
  EXPECT_EQ(headers[0].Properties.at("Confidence"), 0.9);
  // Nothing follows the colon, so the type is kept whole instead of becoming empty. Without
  // records there is no name either, and the cluster key stands in.
  EXPECT_EQ(headers[1].MDMType, "plain:");
  EXPECT_EQ(headers[1].Properties.at("CanonicalName"), "k2");
}

}  // namespace
}  // namespace quorvel::match
