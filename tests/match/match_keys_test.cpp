// Match keys, blocking bins and the filing of records (AddMatchKeys,
// GenerateMatchKeys, InferMatchKeys, AddRange, AddRecordRef).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "match/bins.h"
#include "match/match_fixture.h"
#include "match/match_key.h"
#include "util/logger.h"

namespace quorvel::match {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace quorvel::match::testing;

// What Range shows of a bin map: per bin its group, hash and record IDs.
struct BinView {
  std::string group;
  std::string hash;
  std::vector<std::string> ids;
};

// Flattens the bin map into plain values. The strings are copied out, so a BinView stays usable
// after Range has returned. Tests index the result by position, so they expect Range to visit bins
// in the order in which each got its first record.
std::vector<BinView> Bins(const BinManager& manager) {
  std::vector<BinView> out;
  manager.Bins.Range([&](const std::string& group, const std::string& hash, const ConcurrentMatchBinMap::BinRefs& refs) {
    BinView v{group, hash, {}};
    for (const RecordRef* r : refs) v.ids.push_back(r->UniqueID());
    out.push_back(v);
  });
  return out;
}

// ---------------------------------------------------------------------------
// Normalisation and key generation

TEST(MatchKeyNormalize, TrimsLowerCasesAndDropsHyphensAndBlanks) {
  struct Case {
    std::string in, normalized, value;
  };
  const std::vector<Case> cases = {
      {" AB-12 ", "ab-12", "ab12"},
      {"Ann Marie\t", "ann marie", "annmarie"},
      // Only "-" and " " go; a tab inside the value stays.
      {"a\tb - c", "a\tb - c", "a\tbc"},
      {"ÉCOLE Ñ", "école ñ", "écoleñ"},
      {"\u00a0x\u00a0", "x", "x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normalize(c.in), c.normalized) << c.in;
    EXPECT_EQ(NormalizeValue(c.in), c.value) << c.in;
  }
}

// The composite holds one part per requested field, in the order asked for, joined by ":". A field
// the record lacks still takes up its place, so "annmarie::smith" cannot be mistaken for the key
// of a two-field request, "annmarie:smith".
TEST(MatchKeyGenerator, CompositeJoinsNormalisedValuesKeepingEmptyParts) {
  DefaultMatchKeyGenerator gen;
  model::DataRecord rec = {{"first", " Ann-Marie "}, {"last", "SMITH"}};
  MatchKey key = gen.MatchKey(RecordView(rec), {"first", "last"});
  EXPECT_EQ(key.Composite, "annmarie:smith");
  // MatchKey leaves Hash empty; Fingerprint builds the same composite and fills in the hash as
  // well.
  EXPECT_EQ(key.Hash, "");
  EXPECT_EQ(gen.MatchKey(RecordView(rec), {"first", "missing", "last"}).Composite, "annmarie::smith");

  MatchKey fp = gen.Fingerprint(RecordView(rec), {"first", "last"});
  EXPECT_EQ(fp.Composite, "annmarie:smith");
  EXPECT_EQ(fp.Hash, "3aac4fbc3b12");  // sha1("annmarie:smith")[:12]
}

// A key value is missing when it is blank, a null token of the profile, or
// empty once normalised; a missing value keys as an empty part.
TEST(MatchKeyMissing, BlankNullTokensAndSeparatorsAreMissing) {
  struct Case {
    std::string value;
    bool missing;
  };
  // Null tokens are compared with the whole trimmed value, ignoring case, before hyphens are
  // dropped. That is why "N-A" counts as present although it normalises to "na", which is itself a
  // token when written that way. "NULLS" and "n/a/b" show that containing a token is not enough,
  // while " - - " is missing because nothing is left of it after normalisation.
  const std::vector<Case> cases = {
      {"", true},      {"   ", true},   {"\t", true},    {"NULL", true},  {"null", true},
      {" Null ", true}, {"N/A", true},   {"n/a", true},   {"NA", true},    {"na", true},
      {"-", true},     {" - - ", true},  {"0", false},    {"none", false}, {"nil", false},
      {"NULLS", false}, {"n/a/b", false}, {"a", false},   {"N-A", false},  {"\u00a0NULL\u00a0", true},
  };
  DefaultMatchKeyGenerator gen;
  for (const auto& c : cases) {
    EXPECT_EQ(IsMissingKeyValue(c.value), c.missing) << "[" << c.value << "]";
    model::DataRecord rec = {{"k", c.value}, {"other", "X"}};
    EXPECT_EQ(AllKeyValuesMissing(RecordView(rec), {"k"}), c.missing) << "[" << c.value << "]";
    // One present value is enough to make the record usable, whatever the state of "k".
    EXPECT_FALSE(AllKeyValuesMissing(RecordView(rec), {"k", "other"})) << "[" << c.value << "]";
    // A missing value keys as an empty part, a present one as itself.
    EXPECT_EQ(gen.MatchKey(RecordView(rec), {"k", "other"}).Composite,
              (c.missing ? std::string() : NormalizeValue(c.value)) + ":x")
        << "[" << c.value << "]";
  }
  // A field the record lacks is missing too.
  model::DataRecord rec = {{"other", "X"}};
  EXPECT_TRUE(AllKeyValuesMissing(RecordView(rec), {"absent", "nosuch"}));
}

// Both spellings reduce to "ab12": one loses a hyphen and a trailing blank, the other an inner
// blank. The literal hash is checked as well as the equality, so a change that moved both
// fingerprints together would still fail here.
TEST(MatchKeyGenerator, CaseSpaceAndHyphenVariantsShareOneFingerprint) {
  DefaultMatchKeyGenerator gen;
  model::DataRecord a = {{"code", "AB-12 "}};
  model::DataRecord b = {{"code", "ab 12"}};
  MatchKey ka = gen.Fingerprint(RecordView(a), {"code"});
  MatchKey kb = gen.Fingerprint(RecordView(b), {"code"});
  EXPECT_EQ(ka.Composite, "ab12");
  EXPECT_EQ(kb.Composite, "ab12");
  EXPECT_EQ(ka.Hash, "8252bf8992ff");
  EXPECT_EQ(kb.Hash, ka.Hash);
}

// Each letter sets one bit, a being bit 0 and z bit 25, over all the values together. The
// resulting number is written in base 26 with a as digit 0. {"ba", "AB"} sets bits 0 and 1, which
// makes 3, hence "d". "Z!" gives 33554432, whose base-26 digits 2, 21, 11, 2, 19, 2 spell
// "cvlctc". An empty set writes no digit at all, not "a".
TEST(MatchKeyGenerator, FastBinKeyWritesTheLetterSetInBase26) {
  DefaultMatchKeyGenerator gen;
  struct Case {
    std::vector<std::string> values;
    std::string key;
  };
  const std::vector<Case> cases = {
      {{"ab"}, "bin_d"},         // bits 0 and 1: 3
      {{"ba", "AB"}, "bin_d"},   // order and case do not matter
      {{"Z!"}, "bin_cvlctc"},    // 1 << 25
      {{"", "123 -"}, "bin_"},   // no letter: no digits
  };
  for (const auto& c : cases) {
    model::DataRecord rec;
    std::vector<std::string> fields;
    for (size_t i = 0; i < c.values.size(); ++i) {
      rec["f" + std::to_string(i)] = c.values[i];
      fields.push_back("f" + std::to_string(i));
    }
    MatchKey key = gen.FastBinKey(RecordView(rec), fields);
    EXPECT_EQ(key.Composite, c.key) << c.values[0];
    EXPECT_EQ(key.Hash, "");
  }
}

// ---------------------------------------------------------------------------
// Inference of key fields

TEST(MatchKeysInfer, PicksCatalogueCandidatesAndMostlyUniqueFields) {
  // A field qualifies in one of two ways: it has both a catalogue field and the candidate flag, or
  // its unique values exceed 0.6 of its non-null values. Either way it must have some value, and
  // fewer unique values than non-null ones, so that at least one value can pair two records.
  struct Case {
    std::string name;
    uint32_t total, nulls, unique;
    std::string mdmField;
    bool candidate;
    bool key;
  };
  // The row "nulls_excluded" fixes the denominator: 7 / (12 - 2) is 0.7 and passes, whereas 7 / 12
  // is about 0.58 and would not. "distinct_catalogue_candidate" shows that being in the catalogue
  // does not rescue a field whose 10 values are all different.
  const std::vector<Case> cases = {
      {"ratio_0_7", 10, 0, 7, "", false, true},
      {"ratio_0_6", 10, 0, 6, "", false, false},  // must be strictly above 0.6
      {"nulls_excluded", 12, 2, 7, "", false, true},
      {"catalogue_candidate", 10, 0, 1, "EmailAddress", true, true},
      {"field_not_candidate", 10, 0, 1, "EmailAddress", false, false},
      {"flag_without_field", 10, 0, 1, "", true, false},
      // No value at all: nothing to pair on, whatever the ratio.
      {"all_null_one_unique", 5, 5, 1, "", false, false},
      {"all_null_none_unique", 5, 5, 0, "", false, false},
      {"more_nulls_than_rows", 1, 2, 1, "", false, false},
      // Every value occurs once (a row id): it can never pair two records.
      {"row_id", 10, 0, 10, "", false, false},
      {"row_id_with_nulls", 12, 2, 10, "", false, false},
      {"distinct_catalogue_candidate", 10, 0, 10, "EmailAddress", true, false},
      {"estimated_beyond_rows", 10, 0, 11, "", false, false},  // scaled-up count
      {"one_value_repeats", 10, 0, 9, "", false, true},
  };
  config::DataSource ds;
  std::vector<std::string> candidates;
  std::vector<std::string> expected;
  // Profiles are added back to front, and the expected names are not in alphabetical order, so the
  // result can match only if it follows the order of the candidates list.
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
    AddProfile(ds, it->name, it->total, it->nulls, it->unique, it->mdmField, it->candidate);
  }
  for (const auto& c : cases) {
    candidates.push_back(c.name);
    if (c.key) expected.push_back(c.name);
  }
  // A candidate without a profile is passed over and does not disturb the others.
  candidates.push_back("no_profile");
  EXPECT_EQ(InferMatchKeys(ds.Runtime->DataProfile, candidates), expected);
}

// ---------------------------------------------------------------------------
// Filing records into bins

TEST(MatchBins, EqualNormalisedKeysShareABinInFilingOrder) {
  auto ctx = MakeContext("dedupe");
  auto ds = MakeSource("src", {"code", "name"}, {{"AB-12 ", "x"}, {"zz", "y"}, {"ab 12", "y"}});
  // With 2 unique values in 3 rows, "code" reaches about 0.67 and becomes the key. "name" has 1 in
  // 3 and is left out, so rows 1 and 2 stay apart although both hold "y".
  AddProfile(*ds, "code", 3, 0, 2);
  AddProfile(*ds, "name", 3, 0, 1);

  // The capture has to exist before the call whose messages are checked further down.
  LogCapture logs;
  ASSERT_TRUE(GenerateMatchKeys(*ds, *ctx, "grp", {"code", "name"}).ok());
  ASSERT_EQ(ctx->BinManagers.count("grp"), 1u);
  const BinManager& manager = *ctx->BinManagers.at("grp");
  EXPECT_THAT(manager.Fields, ElementsAre("code"));

  auto bins = Bins(manager);
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0].group, "grp");
  EXPECT_EQ(bins[0].hash, "8252bf8992ff");
  EXPECT_THAT(bins[0].ids, ElementsAre("src|0", "src|2"));
  EXPECT_THAT(bins[1].ids, ElementsAre("src|1"));

  EXPECT_THAT(logs.Text(), HasSubstr("bin count > 1  ab12 8252bf8992ff"));
  EXPECT_THAT(logs.Text(), HasSubstr("total matchbin count: 2"));
  EXPECT_THAT(logs.Text(), HasSubstr("Bin count 1 1"));

  // The reference is a view of the record, with its identities.
  manager.Bins.Range([](const std::string&, const std::string&, const ConcurrentMatchBinMap::BinRefs& refs) {
    const RecordRef& r = *refs.back();
    // Range visits both bins, but the checks are meant for the shared one. References are kept in
    // filing order, so its last entry is row 2; the other bin holds row 1 and is skipped.
    if (r.RowNumber() != 2) return;
    EXPECT_EQ(r.FileID(), "src");
    EXPECT_EQ(r.GroupKey(), "grp");
    EXPECT_EQ(r.EntityKey(), "src|2:grp");
    // Value returns the cell as it was loaded; normalisation shows up only in the match key.
    EXPECT_EQ(r.Value("code"), "ab 12");
    EXPECT_EQ(r.GetMatchKey().Composite, "ab12");
    EXPECT_EQ(r.GetMatchKey().Hash, "8252bf8992ff");
  });
}

// Records with no key value would all share one bin and match each other;
// they are not filed. A record with some key value is filed, its missing
// values keyed alike.
TEST(MatchBins, RecordsWithoutAnyKeyValueAreNotFiled) {
  // Rows 0, 2, 3, 4, 5 and 8 have no usable value in either field, which is the 6 in the log line.
  // Rows 1, 6 and 7 remain.
  auto ctx = MakeContext("dedupe");
  auto ds = MakeSource("src", {"a", "b"},
                       {{"", ""},          // 0
                        {"x", "y"},        // 1
                        {" ", "-"},        // 2
                        {},                // 3: short row
                        {"NULL", "n/a"},   // 4
                        {"null", "NA"},    // 5
                        {"NULL", "y"},     // 6
                        {"", "Y"},         // 7
                        {"N/A", "na"}});   // 8
  ProfileAllAsKeys(*ds);
  LogCapture logs;
  ASSERT_TRUE(GenerateMatchKeys(*ds, *ctx, "grp", {"a", "b"}).ok());
  auto bins = Bins(*ctx->BinManagers.at("grp"));
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_THAT(bins[0].ids, ElementsAre("src|1"));
  // Row 6 holds "NULL" and row 7 an empty string in "a". Both key as an empty first part, and "y"
  // and "Y" fold together, so each composite is ":y" and they share a bin.
  EXPECT_THAT(bins[1].ids, ElementsAre("src|6", "src|7"));
  EXPECT_EQ(bins[1].hash, FingerprintHash(":y"));
  EXPECT_EQ(ctx->RecordReferences->size(), 3u);
  // A record that was not filed has no stored reference either; looking it up gives a null
  // pointer, so callers must test for it.
  EXPECT_EQ(ctx->RecordReferences->Load("src|4"), nullptr);
  EXPECT_THAT(logs.Text(), HasSubstr("records without a key value, not filed: grp src 6"));
}

TEST(MatchBins, TheFirstSourceOfAGroupFixesItsKeyFields) {
  auto ctx = MakeContext("dedupe");
  auto first = MakeSource("one", {"id", "name"}, {{"1", "a"}, {"2", "a"}});
  AddProfile(*first, "id", 10, 0, 7);
  // Zero unique values keep "name" out of the key for the first source. In the second source it
  // would qualify at 7 of 10, but by then the group's manager exists and its fields stand. Keying
  // one source by id and the other by id and name would give composites that could never meet.
  AddProfile(*first, "name", 2, 0, 0);
  auto second = MakeSource("two", {"id", "name"}, {{"1", "p"}, {"3", "q"}});
  AddProfile(*second, "id", 10, 0, 7);
  AddProfile(*second, "name", 10, 0, 7);

  ASSERT_TRUE(GenerateMatchKeys(*first, *ctx, "grp", {"id", "name"}).ok());
  ASSERT_TRUE(GenerateMatchKeys(*second, *ctx, "grp", {"id", "name"}).ok());
  ASSERT_EQ(ctx->BinManagers.size(), 1u);
  const BinManager& manager = *ctx->BinManagers.at("grp");
  EXPECT_THAT(manager.Fields, ElementsAre("id"));
  // Keyed by id alone, the second source's first record joins one|0.
  auto bins = Bins(manager);
  // The ids 1, 2 and 3 make three bins, with the differing names "a" and "p" playing no part in
  // the first.
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_THAT(bins[0].ids, ElementsAre("one|0", "two|0"));
}

// Files of one group agree on their columns only once the names are
// lower-cased without separators; a later file must still be keyed by its
// own spelling of the key fields, not filed under an all-blank key.
TEST(MatchBins, LaterSourcesReadTheKeyFieldsUnderTheirOwnSpelling) {
  auto ctx = MakeContext("dedupe");
  auto first = MakeSource("one", {"customer_id", "name"}, {{"C1", "a"}, {"C2", "a"}});
  AddProfile(*first, "customer_id", 10, 0, 7);
  AddProfile(*first, "name", 2, 0, 0);
  auto second = MakeSource("two", {"CustomerID", "Name"}, {{"c2", "p"}, {"C9", "q"}, {"C8", "r"}});
  AddProfile(*second, "CustomerID", 10, 0, 7);
  AddProfile(*second, "Name", 10, 0, 7);

  ASSERT_TRUE(GenerateMatchKeys(*first, *ctx, "grp", {"customer_id", "name"}).ok());
  ASSERT_TRUE(GenerateMatchKeys(*second, *ctx, "grp", {"CustomerID", "Name"}).ok());
  const BinManager& manager = *ctx->BinManagers.at("grp");
  EXPECT_THAT(manager.Fields, ElementsAre("customer_id"));
  // Four distinct codes remain after folding: c1, c2, c9 and c8. "C2" of the first file and "c2"
  // of the second meet in the second bin, which requires the value to be read from the column
  // spelled "CustomerID".
  auto bins = Bins(manager);
  ASSERT_EQ(bins.size(), 4u);
  EXPECT_THAT(bins[1].ids, ElementsAre("one|1", "two|0"));
  EXPECT_THAT(bins[2].ids, ElementsAre("two|1"));
  // The engine reads the pair's key field under the group's name.
  manager.Bins.Range([](const std::string&, const std::string&, const ConcurrentMatchBinMap::BinRefs& refs) {
    for (const RecordRef* r : refs) {
      if (r->FileID() == "two" && r->RowNumber() == 0) EXPECT_EQ(r->Value("customer_id"), "c2");
    }
  });

  // An exact spelling wins: "customer id" maps to itself although "CustomerID" comes earlier and
  // folds to the same name. "Customer-ID" has no exact counterpart and takes the first folded
  // match. "phone" matches nothing and comes back unchanged, so the result keeps one name per
  // request.
  const std::vector<std::string> own = {"CustomerID", "customer id", "email"};
  EXPECT_THAT(OwnFieldNames({"customer id", "Customer-ID", "EMAIL", "phone"}, own),
              ElementsAre("customer id", "CustomerID", "email", "phone"));
}

TEST(MatchBins, NoKeyFieldFailsAndLeavesTheGroupOpenForLaterSources) {
  auto ctx = MakeContext("dedupe");
  auto dull = MakeSource("dull", {"kind"}, {{"a"}, {"a"}});
  // No unique values means a ratio of 0, so no key field is found.
  AddProfile(*dull, "kind", 2, 0, 0);
  Status st = GenerateMatchKeys(*dull, *ctx, "grp", {"kind"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.ToString(), "no match keys inferred for group: grp");
  // The failed call must not leave a manager behind. The first manager of a group fixes its
  // fields, so one created here would bind the later source to an empty key.
  EXPECT_TRUE(ctx->BinManagers.empty());

  auto keyed = MakeSource("keyed", {"kind"}, {{"a"}, {"b"}});
  AddProfile(*keyed, "kind", 10, 0, 7);
  ASSERT_TRUE(GenerateMatchKeys(*keyed, *ctx, "grp", {"kind"}).ok());
  auto bins = Bins(*ctx->BinManagers.at("grp"));
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_THAT(bins[0].ids, ElementsAre("keyed|0"));
}

TEST(MatchBins, AnEmptyGroupKeyIsFiledUnderDefault) {
  auto ctx = MakeContext("dedupe");
  auto ds = MakeSource("src", {"id"}, {{"1"}});
  ProfileAllAsKeys(*ds);
  ASSERT_TRUE(GenerateMatchKeys(*ds, *ctx, "", {"id"}).ok());
  // The replacement name is used throughout: as the manager's key, as the bin's group and in the
  // entity key. The reference store is looked up by source and row alone, without the group.
  ASSERT_EQ(ctx->BinManagers.count("Default"), 1u);
  auto bins = Bins(*ctx->BinManagers.at("Default"));
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0].group, "Default");
  EXPECT_NE(ctx->RecordReferences->Load("src|0"), nullptr);
  EXPECT_EQ(ctx->RecordReferences->Load("src|0")->EntityKey(), "src|0:Default");
}

// Key fields are inferred from the profile, not from the records, so a source with zero rows and
// one whose Data is null both succeed and fix the fields of their group.
TEST(MatchBins, ASourceWithoutRecordsStillCreatesItsManager) {
  auto ctx = MakeContext("dedupe");
  auto ds = MakeSource("src", {"id"}, {});
  AddProfile(*ds, "id", 10, 0, 7);
  auto unloaded = MakeSource("unloaded", {"id"}, {});
  unloaded->Runtime->Data = nullptr;
  AddProfile(*unloaded, "id", 10, 0, 7);

  LogCapture logs;
  ASSERT_TRUE(GenerateMatchKeys(*ds, *ctx, "a", {"id"}).ok());
  ASSERT_TRUE(GenerateMatchKeys(*unloaded, *ctx, "b", {"id"}).ok());
  EXPECT_EQ(ctx->BinManagers.size(), 2u);
  EXPECT_TRUE(Bins(*ctx->BinManagers.at("a")).empty());
  EXPECT_THAT(logs.Text(), HasSubstr("total matchbin count: 0"));
}

TEST(MatchBins, ErModeFilesARecordOncePerTypeAndLinksTheFirstReference) {
  auto ctx = MakeContext("er");
  auto ds = MakeSource("src", {"name", "city"}, {{"Ann", "York"}, {"Bob", "Leeds"}});
  ProfileAllAsKeys(*ds);
  config::FlowSteps flow;
  flow.DataSource = ds;
  // Each type gets a manager of its own, named from the group key and the type, such as
  // "g:Location". A record is therefore filed once per type, under different key fields.
  model::MDMFieldsByType types = {{"Location", {"city"}}, {"Person", {"name"}}};

  ASSERT_TRUE(AddMatchKeys("g", flow, *ctx, types).ok());
  ASSERT_EQ(ctx->BinManagers.size(), 2u);
  EXPECT_THAT(ctx->BinManagers.at("g:Location")->Fields, ElementsAre("city"));
  EXPECT_THAT(ctx->BinManagers.at("g:Person")->Fields, ElementsAre("name"));
  // Two records filed under two types make four references, but the store is keyed by record ID
  // and keeps just the first one for each.
  EXPECT_EQ(ctx->RecordReferences->size(), 2u);

  // Location came first: its reference is the stored one. The two
  // references of a record name each other, never themselves.
  const RecordRef* stored = ctx->RecordReferences->Load("src|0");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->EntityKey(), "src|0:g:Location");
  const std::vector<EntityLink> links = stored->LinkedEntities();
  // When the Location reference was filed there was no Person reference to name. The link is added
  // to it afterwards, while Person is being filed, so a stored reference can still gain links
  // after it is in its bin.
  ASSERT_EQ(links.size(), 1u);
  const EntityLink& link = links[0];
  EXPECT_EQ(link.EntityKey, "src|0:g:Person");
  EXPECT_EQ(link.MDMType, "g:Person");
  EXPECT_EQ(link.Relation, "");
  EXPECT_FALSE(link.Confirmed);

  // The names and cities are all different, so each bin holds one reference and refs[0] is the
  // record itself. The callbacks see the bins of both records and leave early for the other one.
  for (const char* row : {"0", "1"}) {
    const std::string id = std::string("src|") + row;
    ctx->BinManagers.at("g:Location")->Bins.Range([&](const auto&, const auto&, const auto& refs) {
      if (refs[0]->UniqueID() != id) return;
      // A failed ASSERT inside the lambda leaves only that callback; the loop around it carries
      // on.
      ASSERT_EQ(refs[0]->LinkedEntities().size(), 1u);
      EXPECT_EQ(refs[0]->LinkedEntities()[0].EntityKey, id + ":g:Person");
    });
    ctx->BinManagers.at("g:Person")->Bins.Range([&](const auto&, const auto&, const auto& refs) {
      if (refs[0]->UniqueID() != id) return;
      ASSERT_EQ(refs[0]->LinkedEntities().size(), 1u);
      EXPECT_EQ(refs[0]->LinkedEntities()[0].EntityKey, id + ":g:Location");
      EXPECT_EQ(refs[0]->LinkedEntities()[0].MDMType, "g:Location");
    });
  }
}

// With a third type, the latest reference names every earlier one.
TEST(MatchBins, ErModeLinksEveryTypeOfARecordToTheOthersBefore) {
  auto ctx = MakeContext("er");
  auto ds = MakeSource("src", {"name", "city", "org"}, {{"Ann", "York", "Acme"}});
  ProfileAllAsKeys(*ds);
  config::FlowSteps flow;
  flow.DataSource = ds;
  ASSERT_TRUE(AddMatchKeys("g", flow, *ctx, {{"A", {"city"}}, {"B", {"name"}}, {"C", {"org"}}}).ok());
  std::map<std::string, std::vector<std::string>> named;
  for (const char* type : {"g:A", "g:B", "g:C"}) {
    ctx->BinManagers.at(type)->Bins.Range([&](const auto&, const auto&, const auto& refs) {
      for (const EntityLink& l : refs[0]->LinkedEntities()) named[type].push_back(l.EntityKey);
    });
  }
  // The stored reference, A, gains a link to each type filed after it. B is not revisited when C
  // arrives, so it names A alone. C lists B before A: first what the stored reference already
  // names, then the stored reference.
  EXPECT_THAT(named["g:A"], ElementsAre("src|0:g:B", "src|0:g:C"));
  EXPECT_THAT(named["g:B"], ElementsAre("src|0:g:A"));
  EXPECT_THAT(named["g:C"], ElementsAre("src|0:g:B", "src|0:g:A"));
}

TEST(MatchBins, AddMatchKeysByFlowMode) {
  // Mode names are compared exactly, so "ER" and "Dedupe" count as other modes. Any mode of this
  // list files nothing and still reports success, so an ok status does not prove that managers
  // exist.
  for (const std::string mode : {"profile", "", "ER", "Dedupe"}) {
    auto ctx = MakeContext(mode);
    auto ds = MakeSource("src", {"id"}, {{"1"}});
    ProfileAllAsKeys(*ds);
    config::FlowSteps flow;
    flow.DataSource = ds;
    EXPECT_TRUE(AddMatchKeys("g", flow, *ctx, {{"Person", {"id"}}}).ok()) << mode;
    EXPECT_TRUE(ctx->BinManagers.empty()) << mode;
  }

  // "dedupe" keys the source's own fields in file order, not the MDM map.
  auto ctx = MakeContext("dedupe");
  auto ds = MakeSource("src", {"b", "a"}, {{"1", "2"}});
  ProfileAllAsKeys(*ds);
  config::FlowSteps flow;
  flow.DataSource = ds;
  ASSERT_TRUE(AddMatchKeys("g", flow, *ctx, {{"Person", {"a"}}}).ok());
  // The order matters because it is also the order of the composite's parts: this record keys as
  // "1:2".
  EXPECT_THAT(ctx->BinManagers.at("g")->Fields, ElementsAre("b", "a"));

  // An "er" type without key fields fails, even when a later type succeeds.
  auto erCtx = MakeContext("er");
  auto erDs = MakeSource("src", {"name", "kind"}, {{"Ann", "x"}});
  AddProfile(*erDs, "name", 10, 0, 7);
  AddProfile(*erDs, "kind", 10, 0, 1);
  config::FlowSteps erFlow;
  erFlow.DataSource = erDs;
  // "kind" has 1 unique value in 10, so Concept finds no key field. The failure is reported, yet
  // Person is still processed, so after an error the context may hold managers for some of the
  // types.
  Status st = AddMatchKeys("g", erFlow, *erCtx, {{"Concept", {"kind"}}, {"Person", {"name"}}});
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(erCtx->BinManagers.count("g:Person"), 1u);
}

// Eight sources carry the same ids 0 to 49. If two threads each created a manager for "g", or
// filing lost an update, some bin would hold fewer than eight references.
TEST(MatchBins, ConcurrentSourcesOfOneGroupShareOneManager) {
  auto ctx = MakeContext("dedupe");
  std::vector<std::shared_ptr<config::DataSource>> sources;
  for (int s = 0; s < 8; ++s) {
    Rows rows;
    for (int r = 0; r < 50; ++r) rows.push_back({std::to_string(r)});
    sources.push_back(MakeSource("s" + std::to_string(s), {"id"}, rows));
    ProfileAllAsKeys(*sources.back());
  }
  {
    // The inner block is what waits for the work: std::jthread joins in its destructor, so every
    // worker has finished before the checks below read the context. It also keeps ctx alive for as
    // long as the threads use it by reference.
    std::vector<std::jthread> workers;
    for (auto& ds : sources) {
      // The source pointer is captured by value, so each worker holds its own shared_ptr instead
      // of referring to the loop variable.
      workers.emplace_back([&ctx, ds] { ASSERT_TRUE(GenerateMatchKeys(*ds, *ctx, "g", {"id"}).ok()); });
    }
  }
  ASSERT_EQ(ctx->BinManagers.size(), 1u);
  auto bins = Bins(*ctx->BinManagers.at("g"));
  ASSERT_EQ(bins.size(), 50u);
  // Only the sizes are checked, since the order within a bin depends on how the threads were
  // scheduled.
  for (const auto& b : bins) EXPECT_EQ(b.ids.size(), 8u);
  // Record IDs include the source, so equal rows of different sources stay separate: 8 times 50 is
  // 400.
  EXPECT_EQ(ctx->RecordReferences->size(), 400u);
}

}  // namespace
}  // namespace quorvel::match
