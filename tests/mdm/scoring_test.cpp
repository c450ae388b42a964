// MDM scoring: the signals behind each candidate, ranking and the score
// floor, the uniqueness step, and the mdm step with overrides and stages.
#include "mdm/scoring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flow/tenant_loader.h"
#include "flow/engine.h"
#include "util/logger.h"

namespace quorvel::mdm {
namespace {

using namespace quorvel::model;

using model::FieldProfile;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pointwise;

// Sets what a name-based score needs and leaves the rest at its defaults, so tests can tell
// untouched results from written ones. The order matters when claims on a field tie.
std::shared_ptr<FieldProfile> Field(const std::string& name, const std::string& dtype, int order = 0) {
  auto fp = std::make_shared<FieldProfile>();
  fp->FieldName = name;
  fp->InferredDataType = dtype;
  fp->SourceOrder = order;
  return fp;
}

// Signals and Weights give two views of one trail in the same order, so position i in both
// describes the same entry.
std::vector<std::string> Signals(const FieldProfile& fp) {
  std::vector<std::string> out;
  for (const auto& w : fp.InferenceWhy) out.push_back(w.Signal);
  return out;
}

std::vector<double> Weights(const FieldProfile& fp) {
  std::vector<double> out;
  for (const auto& w : fp.InferenceWhy) out.push_back(w.Weight);
  return out;
}

// A context built the way a run builds it: built-in catalogue, default
// profiler settings.
std::shared_ptr<run::RuntimeContext> BuiltInContext() {
  Result<std::shared_ptr<run::RuntimeContext>> ctx = flow::GetTenantConfig("", "");
  EXPECT_TRUE(ctx.ok()) << ctx.error().ToString();
  // A failed load is reported but still yields an empty context, so callers can dereference the
  // result.
  return ctx.ok() ? *ctx : std::make_shared<run::RuntimeContext>();
}

class MdmScoring : public ::testing::Test {
 protected:
  // Each test gets its own context because scoring writes to it, for instance to MDMFieldMap.
  void SetUp() override { ctx_ = BuiltInContext(); }

  // Scores every profile of one data source, as the mdm step does.
  void Infer(const std::vector<std::shared_ptr<FieldProfile>>& fields) {
    // The map is keyed by field name, so profiles passed in one call need distinct names. Being
    // new for each call, it also limits the uniqueness step to the profiles of that call.
    ProfileMap profiles;
    for (const auto& fp : fields) profiles[fp->FieldName] = fp;
    ASSERT_TRUE(InferMDMTypes(profiles, *ctx_).ok());
  }

  std::shared_ptr<run::RuntimeContext> ctx_;
};

TEST_F(MdmScoring, SignalsOfAliasNamesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> signals;
    std::vector<double> weights;
    double score;
    const char* confidence;
  };
  // Each alias hit adds its own weight and may be followed by its supporting signals, so
  // dtype_compat can count several times. cust_email has no exact hit and sums to 0.25 + 0.10 +
  // 0.10 + 0.15 + 0.10 + 0.10 = 0.80. e_mail hits exactly and without its underscore, 0.40 + 0.10
  // + 0.25 + 0.10 = 0.85, but earns no soft token.
  const Case cases[] = {
      {"email",
       {"alias_exact", "dtype_compat", "alias_no_special", "dtype_compat", "alias_soft_token", "dtype_compat"},
       {0.40, 0.10, 0.25, 0.10, 0.15, 0.10},
       1.0,  // 1.10 clamped
       "High"},
      {"cust_email",
       {"alias_no_special", "pcs_agree", "dtype_compat", "alias_soft_token", "pcs_agree", "dtype_compat"},
       {0.25, 0.10, 0.10, 0.15, 0.10, 0.10},
       0.80,
       "High"},
      {"e_mail",
       {"alias_exact", "dtype_compat", "alias_no_special", "dtype_compat"},
       {0.40, 0.10, 0.25, 0.10},
       0.85,
       "High"},
  };
  for (const auto& c : cases) {
    auto fp = Field(c.name, "email");
    // The call has two results: it returns the winning definition and writes trail, score and
    // confidence into the profile. It does not fill InferredMDMField; Infer-based tests check that
    // part.
    MDMFieldDefinitionRef def = GetMDMFieldType(*fp, *ctx_);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->FieldName, "EmailAddress") << c.name;
    EXPECT_EQ(def->MDMType, "Person") << c.name;
    EXPECT_EQ(Signals(*fp), c.signals) << c.name;
    // Pointwise also requires equal lengths, and the tolerance absorbs rounding without hiding a
    // wrong weight.
    EXPECT_THAT(Weights(*fp), Pointwise(DoubleNear(1e-12), c.weights)) << c.name;
    EXPECT_NEAR(fp->InferredScore, c.score, 1e-9) << c.name;
    EXPECT_EQ(fp->InferredConfidence, c.confidence) << c.name;
    EXPECT_EQ(fp->InferenceVersion, "v1");
    EXPECT_FALSE(fp->FallbackUsed) << c.name;
  }
}

// Reads the trail entry by entry for a prefixed name. The alias evidence holds the name with its
// underscore removed, while the soft token evidence holds just the matching part.
TEST_F(MdmScoring, TrailCarriesEvidenceDetailsAndLogs) {
  auto fp = Field("cust_email", "email");
  LogCapture capture;
  (void)GetMDMFieldType(*fp, *ctx_);
  const auto& why = fp->InferenceWhy;
  // Stops here if the trail is shorter, since the lines below index up to entry 5.
  ASSERT_EQ(why.size(), 6u);
  EXPECT_EQ(why[0].Detail, "alias match without special chars");
  EXPECT_EQ(why[0].Evidence.at("alias"), "custemail");
  EXPECT_EQ(why[1].Detail, "PCS agrees with alias MDM type");
  EXPECT_THAT(why[1].Evidence, IsEmpty());
  EXPECT_EQ(why[2].Detail, "dtype compatible");
  EXPECT_EQ(why[3].Detail, "soft token alias match");
  EXPECT_EQ(why[3].Evidence.at("token"), "email");
  EXPECT_EQ(why[5].Detail, "dtype compatible (or multi-DT)");
  // The prefix type is written at once.
  EXPECT_EQ(fp->InferredMDMType, "Person");

  const std::string log = capture.Text();
  EXPECT_THAT(log, HasSubstr("PCS prefix match: 'cust' → MDM type 'Person'"));
  // Each part of the name is looked up as a token. cust is a prefix hint but not an alias, so its
  // miss is logged with the dictionary size, and email produces no such line.
  EXPECT_THAT(log, HasSubstr("no match for alias: cust cust map length 1177"));
  EXPECT_THAT(log, Not(HasSubstr("no match for alias: email")));
  EXPECT_THAT(log, HasSubstr("returning Type cust_email Person EmailAddress"));
}

TEST_F(MdmScoring, ScoreFloorAndDeterministicFallback) {
  struct Case {
    const char* name;
    const char* dtype;
    const char* field;
    bool fallback;
    double score;  // InferredScore; a fallback leaves it untouched
    const char* confidence;
    const char* note;
  };
  // The floor is compared with the best candidate's score, not with its rank. In the second row
  // two email tokens give 0.15 + 0.15 = 0.30 and outrank FirstName at 0.15 + 0.10 = 0.25, yet the
  // fallback returns FirstName, because its data type fits.
  const Case cases[] = {
      // EmailAddress 0.15 + 0.10 + 0.10 = 0.35 is not below the floor; the
      // fallback would also have picked EmailAddress, but marked.
      {"cust_x_email_first", "email", "EmailAddress", false, 0.35, "Low", ""},
      // EmailAddress 0.30 (two soft tokens, type mismatch) is below; the pick
      // passes over the mismatched tokens to FirstName.
      {"x_email_email_first", "string", "FirstName", true, 0, "",
       "Score 0.30 < floor 0.35; falling back to deterministic pick: Person.FirstName"},
      // One compatible soft token: 0.25, and the pick finds the same field.
      {"x_first", "string", "FirstName", true, 0, "",
       "Score 0.25 < floor 0.35; falling back to deterministic pick: Person.FirstName"},
      // Incompatible: 0.15, the pick finds nothing, the candidate stands.
      {"x_first", "int", "FirstName", false, 0.15, "Low", ""},
  };
  for (const auto& c : cases) {
    auto fp = Field(c.name, c.dtype);
    LogCapture capture;
    MDMFieldDefinitionRef def = GetMDMFieldType(*fp, *ctx_);
    EXPECT_EQ(def->FieldName, c.field) << c.name;
    // A false flag does not prove that the floor was reached: the last row scores 0.15 and is kept
    // simply because the fallback found no compatible field.
    EXPECT_EQ(fp->FallbackUsed, c.fallback) << c.name;
    EXPECT_EQ(fp->FallbackNote, c.note) << c.name;
    EXPECT_NEAR(fp->InferredScore, c.score, 1e-9) << c.name;
    EXPECT_EQ(fp->InferredConfidence, c.confidence) << c.name;
    if (c.fallback) {
      // A fallback pick has no scoring behind it, so the trail, version, score and confidence stay
      // at their defaults and the note is the record of what happened.
      EXPECT_THAT(fp->InferenceWhy, IsEmpty()) << c.name;
      EXPECT_EQ(fp->InferenceVersion, "") << c.name;
      EXPECT_THAT(capture.Text(), HasSubstr(c.note));
    } else {
      EXPECT_THAT(fp->InferenceWhy, Not(IsEmpty())) << c.name;
    }
  }
}

// A known prefix is enough to set the type even when no alias gives a field. Such a profile is
// listed under its type in MDMFieldMap, while one without any type is left out instead of being
// filed under an empty key.
TEST_F(MdmScoring, KnownPrefixWithoutAliasKeepsOnlyTheType) {
  auto prefixed = Field("cust_zzz", "string", 0);
  auto nothing = Field("zzz", "string", 1);
  LogCapture capture;
  Infer({prefixed, nothing});
  EXPECT_EQ(prefixed->InferredMDMType, "Person");
  EXPECT_EQ(prefixed->InferredMDMField, "");
  EXPECT_EQ(prefixed->InferredConfidence, "");
  EXPECT_EQ(nothing->InferredMDMType, "");
  EXPECT_EQ(prefixed->InferredDataType, "string");
  EXPECT_THAT(capture.Text(), HasSubstr("returning Type when no better candidate found cust_zzz"));
  EXPECT_THAT(ctx_->MDMFieldMap.at("Person"), ElementsAre("cust_zzz"));
  EXPECT_EQ(ctx_->MDMFieldMap.count(""), 0u);
}

TEST_F(MdmScoring, WinnerCopiesItsDefinitionUnlessTheTypeIsLocked) {
  // The lock protects the data type alone; type, field, friendly name and match flag are copied in
  // both runs.
  for (bool lockedType : {false, true}) {
    auto fp = Field("phone", "string");
    fp->LockedType = lockedType;
    // Deliberately contradicts the catalogue, whose phone entry expects numbers and special
    // characters but no letters. Copying the Structure flags over the observed ones would change
    // the values checked below.
    fp->ContainsLetters = true;
    Infer({fp});
    EXPECT_EQ(fp->InferredMDMType, "Person");
    EXPECT_EQ(fp->InferredMDMField, "PhoneNumber");
    EXPECT_EQ(fp->InferredMDMFieldFriendly, "Phone Number");
    EXPECT_TRUE(fp->IsMDMMatchCandidate);
    // The character flags say what the values hold, not what the catalogue
    // expects of them.
    EXPECT_TRUE(fp->ContainsLetters);
    EXPECT_FALSE(fp->ContainsNumbers);
    EXPECT_FALSE(fp->ContainsSpecial);
    EXPECT_FALSE(fp->ContainsCurrency);
    EXPECT_EQ(fp->InferredDataType, lockedType ? "string" : "phonenumber");
  }
}

// Scoring may replace the data type seen in the values, but a guess has to be confident and the
// new type has to be a refinement. The observed character flags stay as they were in either case.
TEST_F(MdmScoring, OnlyAConfidentGuessRefinesTheObservedType) {
  struct Case {
    const char* name;
    const char* observed;
    const char* field;
    const char* confidence;
    const char* dataType;
  };
  // The city rows show that High confidence is not enough on its own: integer and date both stay.
  // The postcode rows show a specific type replacing string and also integer, since codes made of
  // digits can be read as numbers.
  const Case cases[] = {
      {"x_first", "integer", "FirstName", "Low", "integer"},
      {"sort_code", "integer", "SortCode", "Medium", "integer"},
      {"city", "integer", "City", "High", "integer"},
      {"city", "date", "City", "High", "date"},
      {"postcode", "string", "Postcode", "High", "postalcode"},
      {"postcode", "integer", "Postcode", "High", "postalcode"},
      {"email", "string", "EmailAddress", "High", "email"},
  };
  for (const Case& c : cases) {
    LogCapture quiet;
    auto fp = Field(c.name, c.observed);
    fp->ContainsNumbers = true;
    Infer({fp});
    EXPECT_EQ(fp->InferredMDMField, c.field) << c.name << " " << c.observed;
    EXPECT_EQ(fp->InferredConfidence, c.confidence) << c.name << " " << c.observed;
    EXPECT_EQ(fp->InferredDataType, c.dataType) << c.name << " " << c.observed;
    EXPECT_TRUE(fp->ContainsNumbers) << c.name << " " << c.observed;
    EXPECT_FALSE(fp->ContainsLetters) << c.name << " " << c.observed;
  }
}

TEST(MdmDataTypes, WhatRefinesAnObservedType) {
  struct Case {
    const char* observed;
    const char* proposed;
    bool refines;
  };
  // An observed string or empty type gives way to a more specific one. A number may become
  // decimal, postalcode or phonenumber, but not string or latitude. Types that are already
  // specific, such as date or email, stay. An empty proposal refines nothing, and neither does the
  // same type in another letter case.
  const Case cases[] = {
      {"string", "postalcode", true}, {"", "date", true},          {"String", "email", true},
      {"integer", "decimal", true},   {"float", "Decimal", true},   {"integer", "postalcode", true},
      {"integer", "phonenumber", true}, {"integer", "string", false}, {"float", "latitude", false},
      {"date", "string", false},      {"date", "phonenumber", false}, {"email", "string", false},
      {"phonenumber", "postalcode", false}, {"string", "", false},  {"integer", "Integer", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefinesDataType(c.observed, c.proposed), c.refines) << c.observed << " -> " << c.proposed;
  }
}

// The loser gives up type, field, friendly name and match flag together, so no half-claimed
// profile remains. Its score, trail and refined data type are kept as evidence of why it was
// considered.
TEST_F(MdmScoring, WeakerClaimantsOfOneFieldLoseIt) {
  // e_mail (0.85) is below the keep-both threshold beside email (1.10).
  auto email = Field("email", "email", 0);
  auto eMail = Field("e_mail", "email", 1);
  Infer({email, eMail});
  EXPECT_EQ(email->InferredMDMField, "EmailAddress");
  EXPECT_EQ(email->InferredMDMFieldFriendly, "Email Address");
  EXPECT_EQ(eMail->InferredMDMField, "");
  EXPECT_EQ(eMail->InferredMDMType, "");
  EXPECT_EQ(eMail->InferredMDMFieldFriendly, "");
  EXPECT_FALSE(eMail->IsMDMMatchCandidate);
  // What the loser learnt stays.
  EXPECT_NEAR(eMail->InferredScore, 0.85, 1e-9);
  EXPECT_EQ(eMail->InferenceWhy.size(), 4u);
  EXPECT_EQ(eMail->InferredDataType, "email");
  // Both were recorded under their type before the uniqueness step.
  EXPECT_THAT(ctx_->MDMFieldMap.at("Person"), ElementsAre("e_mail", "email"));
}

// The uniqueness step adds up the trail instead of reading InferredScore, because clamping would
// make strong claims look equal. custEmail reaches 1.40 as its exact, no-special and soft token
// hits each bring 0.10 for the prefix and 0.10 for the data type: 0.60 + 0.45 + 0.35.
TEST_F(MdmScoring, UniquenessRanksByUnclampedTrailSum) {
  // All three clamp to 1.0; their trails sum to 1.10, 1.10 and 1.40. Two
  // keep the field; the clamped score and SourceOrder alone would have kept
  // email and Email.
  auto email = Field("email", "email", 0);
  auto capital = Field("Email", "email", 1);
  auto custEmail = Field("custEmail", "email", 2);
  Infer({email, capital, custEmail});
  EXPECT_EQ(custEmail->InferredScore, 1.0);
  EXPECT_EQ(custEmail->InferredMDMField, "EmailAddress");
  // email and Email tie at 1.10, so the lower SourceOrder decides who keeps the second place.
  EXPECT_EQ(email->InferredMDMField, "EmailAddress");
  EXPECT_EQ(capital->InferredMDMField, "");
}

// Calls the uniqueness step directly with its own getters and threshold, so ranking can be checked
// without a catalogue or a scoring run.
TEST(MdmResolveUnique, KeepsTheBestOrTheBestTwo) {
  struct Claim {
    const char* name;
    int order;
    double score;
    const char* confidence;
  };
  struct Case {
    const char* what;
    std::vector<Claim> claims;
    std::vector<std::string> kept;
  };
  // A second claimant stays only if both are High and it reaches the threshold, where exactly 0.9
  // is enough. Ranking goes by score, then lower SourceOrder, then name. Scores are compared
  // exactly: a lead of 1e-12 wins, unlike the candidate ranking with its TieBreakEps. In the last
  // row c leads with 0.99, a beats b on SourceOrder, and b is dropped despite being High.
  const Case cases[] = {
      {"both high and at the threshold", {{"a", 0, 0.95, "High"}, {"b", 1, 0.9, "High"}}, {"a", "b"}},
      {"second below the threshold", {{"a", 0, 0.95, "High"}, {"b", 1, 0.85, "High"}}, {"a"}},
      {"second not high", {{"a", 0, 0.95, "High"}, {"b", 1, 0.95, "Medium"}}, {"a"}},
      {"confidence case ignored", {{"a", 0, 0.95, "h"}, {"b", 1, 0.95, "HIGH"}}, {"a", "b"}},
      {"equal scores: lower SourceOrder", {{"a", 1, 0.5, "Low"}, {"b", 0, 0.5, "Low"}}, {"b"}},
      {"then FieldName", {{"b", 0, 0.5, "Low"}, {"a", 0, 0.5, "Low"}}, {"a"}},
      {"tiny differences decide", {{"a", 0, 0.5, "Low"}, {"b", 1, 0.5 + 1e-12, "Low"}}, {"b"}},
      {"at most two", {{"a", 0, 0.95, "High"}, {"b", 1, 0.95, "High"}, {"c", 2, 0.99, "High"}}, {"a", "c"}},
  };
  for (const auto& c : cases) {
    ProfileMap profiles;
    for (const auto& claim : c.claims) {
      auto fp = Field(claim.name, "string", claim.order);
      // Everything a loser must give up is filled in first; otherwise the checks for cleared
      // values would pass without any clearing.
      fp->InferredMDMType = "Person";
      fp->InferredMDMField = "EmailAddress";
      fp->InferredMDMFieldFriendly = "Email Address";
      fp->IsMDMMatchCandidate = true;
      fp->InferredScore = claim.score;
      fp->InferredConfidence = claim.confidence;
      profiles[claim.name] = fp;
    }
    // A profile without a claim takes part to show that empty fields are not treated as rivals for
    // one field.
    auto unclaimed = Field("z", "string", 9);
    profiles["z"] = unclaimed;
    ResolveUniqueByScore(
        profiles, [](const FieldProfile& fp) { return fp.InferredMDMField; },
        [](const FieldProfile& fp) { return fp.InferredScore; },
        [](const FieldProfile& fp) { return fp.InferredConfidence; }, 0.9);
    std::vector<std::string> kept;
    // Kept names are gathered in map order, so the expected lists are sorted by name and not by
    // rank.
    for (const auto& [name, fp] : profiles) {
      if (!fp->InferredMDMField.empty()) {
        kept.push_back(name);
        continue;
      }
      // z never had a field or a score, so the check below that the score survives would fail for
      // it.
      if (name == "z") continue;
      EXPECT_EQ(fp->InferredMDMType, "") << c.what;
      EXPECT_EQ(fp->InferredMDMFieldFriendly, "") << c.what;
      EXPECT_FALSE(fp->IsMDMMatchCandidate) << c.what;
      EXPECT_NE(fp->InferredScore, 0) << c.what;
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(MdmConfidence, BandsAndRanks) {
  // The lower edge of each band belongs to it: 0.75 is High and 0.55 is Medium, while values just
  // beneath fall one band lower.
  const std::pair<double, const char*> bands[] = {{1.0, "High"},    {0.75, "High"},  {0.7499, "Medium"},
                                                  {0.55, "Medium"}, {0.5499, "Low"}, {0.0, "Low"}};
  for (const auto& [score, band] : bands) EXPECT_EQ(bucketConfidence(score), band) << score;
  // Ranks ignore letter case and accept short forms, but do not trim, so a leading space gives 0.
  // Low shares rank 0 with empty text, so rank cannot tell a weak guess from a missing one.
  const std::pair<const char*, int> ranks[] = {{"High", 3}, {"h", 3},   {"HIGH", 3}, {"Medium", 2}, {"med", 2},
                                               {"M", 2},    {"Low", 0}, {"", 0},     {" high", 0}};
  for (const auto& [text, rank] : ranks) EXPECT_EQ(confRank(text), rank) << "'" << text << "'";
}

// ---- regex evidence and ranking over a catalogue with patterns -----------------

class MdmSmallCatalogue : public ::testing::Test {
 protected:
  // Builds the context by hand from a catalogue with patterns. The loader has to run before the
  // regex index is filled, as it is what compiles the expressions held by the definitions.
  void SetUp() override {
    Result<MDMTypeMap> parsed = ParseMDMCatalogue(R"({
      "Ids": {"TypeName": "Ids", "Fields": [
        {"FieldName": "Sku", "MDMType": "Ids", "DataType": "string", "Regex": "^[A-Z]{3}-[0-9]+$",
         "Structure": {"HasLetters": true, "HasNumbers": true, "HasSpecial": true}, "AliasArr": ["sku"]},
        {"FieldName": "Part", "MDMType": "Ids", "DataType": "code", "HasMultipleDT": true, "Regex": "[0-9]{4}",
         "AliasArr": ["part"]},
        {"FieldName": "Code", "MDMType": "Ids", "DataType": "string", "AliasArr": ["code"]},
        {"FieldName": "Note", "MDMType": "Ids", "AliasArr": ["note"]}]}
    })");
    ASSERT_TRUE(parsed.ok()) << parsed.error().ToString();
    Result<LoadedCatalogue> loaded = LoadMDMFieldDefinitions(true, std::make_shared<MDMTypeMap>(std::move(*parsed)));
    ASSERT_TRUE(loaded.ok()) << loaded.error().ToString();
    ctx_.MDMTypes = loaded->Types;
    ctx_.MDMDefinitions = loaded->Definitions;
    // This also replaces the process-wide prefix table with that of a catalogue without hints.
    // Tests that need the built-in hints must load their own context first, as MdmScoring does in
    // SetUp.
    ctx_.MDMFieldIndex = BuildMDMIndex(ctx_.MDMTypes);
    // As a context indexes them: by data type, and under "*" when multi-typed.
    const auto sku = ctx_.MDMDefinitions.at("sku");
    const auto part = ctx_.MDMDefinitions.at("part");
    // Part is entered twice, under code and under the star, because it is multi-typed. Fields
    // without a pattern do not appear.
    ctx_.RegexIndex = {{"string", {sku}}, {"code", {part}}, {"*", {part}}};
  }

  // The flags are given as three characters in the order letters, numbers, special, with a dash
  // for absent. The string must have all three positions, as each is read by index.
  static std::shared_ptr<FieldProfile> Values(const std::string& name, const std::string& dtype,
                                              const std::vector<std::string>& top, const char* lns) {
    auto fp = Field(name, dtype);
    for (const auto& v : top) fp->TopNValues.push_back({v, 1});
    fp->ContainsLetters = lns[0] == 'L';
    fp->ContainsNumbers = lns[1] == 'N';
    fp->ContainsSpecial = lns[2] == 'S';
    return fp;
  }

  run::RuntimeContext ctx_;
};

TEST_F(MdmSmallCatalogue, EveryTopValueMustMatchAndCharacterClassesFilter) {
  struct Case {
    const char* what;
    const char* dtype;
    std::vector<std::string> top;
    const char* lns;
    const char* field;  // "" when nothing matched
    double score;
  };
  // col7 matches no alias, so the scores come from patterns alone, 0.5 for each hit. An empty
  // value list matches every pattern, as there is nothing to fail. Sku declares letters, numbers
  // and special characters and is ruled out when the profile lacks one; Part declares no Structure
  // and is not filtered. The last row finds Part under code and again under the star: 0.5 + 0.5 =
  // 1.0.
  const Case cases[] = {
      {"all match", "string", {"ABC-1", "XYZ-22"}, "LNS", "Sku", 0.5},
      {"one value fails", "string", {"ABC-1", "abc"}, "LNS", "", 0},
      {"field lacks special characters", "string", {"ABC-1"}, "LN-", "", 0},
      {"unanchored pattern matches inside, via *", "int", {"x1234y"}, "---", "Part", 0.5},
      // Sku and Part both pass at 0.5: the lower type|field key wins.
      {"no top values pass every test", "string", {}, "LNS", "Part", 0.5},
      {"both match the same values", "string", {"ABC-1234"}, "LNS", "Part", 0.5},
      // Part is listed under its data type and under "*".
      {"listed twice counts twice", "code", {"1234"}, "---", "Part", 1.0},
  };
  for (const auto& c : cases) {
    auto fp = Values("col7", c.dtype, c.top, c.lns);
    MDMFieldDefinitionRef def = GetMDMFieldType(*fp, ctx_);
    // When nothing matches, the returned pointer is still not null; it leads to a definition with
    // an empty name, which the second and third rows rely on.
    EXPECT_EQ(def->FieldName, c.field) << c.what;
    EXPECT_NEAR(fp->InferredScore, c.score, 1e-9) << c.what;
    if (*c.field) {
      ASSERT_FALSE(fp->InferenceWhy.empty()) << c.what;
      EXPECT_EQ(fp->InferenceWhy[0].Signal, "regex_all_topn");
      EXPECT_EQ(fp->InferenceWhy[0].Detail, "all TopN values match regex");
      // The evidence records how many values were tested, so a count of 0 reveals a match that
      // rests on no values.
      EXPECT_EQ(fp->InferenceWhy[0].Evidence.at("topN"), c.top.size()) << c.what;
    }
  }
}

TEST_F(MdmSmallCatalogue, TiesWithinEpsilonGoToTheDirectAlias) {
  // Field "code" whose values fit Sku: Code gets alias_exact, Sku
  // regex_all_topn. All other weights are zero.
  struct Case {
    double regexWeight;
    double eps;
    const char* winner;
  };
  // A gap no larger than eps counts as a tie and goes to the direct alias. With 0.501 the gap of
  // 0.001 exceeds 1e-6 and the pattern wins; with 0.505 and eps 0.01 the gap of 0.005 is still a
  // tie. In the last row the alias leads outright.
  const Case cases[] = {
      {0.5, 1e-6, "Code"},   {0.5 + 1e-7, 1e-6, "Code"}, {0.501, 1e-6, "Sku"},
      {0.505, 0.01, "Code"}, {0.499, 1e-6, "Code"},
  };
  for (const auto& c : cases) {
    // A reference into the context's settings, so the weights set below reach the scoring call.
    // Resetting it for each row keeps one row's values out of the next.
    config::MDMInferenceConfig& m = ctx_.UserConfig->ProfileConfig.MDMInference;
    m = config::MDMInferenceConfig{};
    m.Weights.AliasExact = 0.5;
    m.Weights.RegexAllTopN = c.regexWeight;
    m.TieBreakEps = c.eps;
    auto fp = Values("code", "string", {"ABC-1"}, "LNS");
    MDMFieldDefinitionRef def = GetMDMFieldType(*fp, ctx_);
    EXPECT_EQ(def->FieldName, c.winner) << c.regexWeight << " eps " << c.eps;
    // Zero weights record nothing.
    EXPECT_EQ(fp->InferenceWhy.size(), 1u);
  }
}

// Neither the field nor the profile names a data type. The exact and no-special hits then add no
// dtype_compat, but the soft token hit does, so an empty type counts as compatible in that one
// place.
TEST_F(MdmSmallCatalogue, UndeclaredDataTypesAgreeOnlyForSoftTokens) {
  auto fp = Field("note", "");
  MDMFieldDefinitionRef def = GetMDMFieldType(*fp, ctx_);
  EXPECT_EQ(def->FieldName, "Note");
  EXPECT_THAT(Signals(*fp), ElementsAre("alias_exact", "alias_no_special", "alias_soft_token", "dtype_compat"));
  EXPECT_EQ(fp->InferenceWhy.back().Detail, "dtype compatible (or multi-DT)");
}

// ---- the mdm step ---------------------------------------------------------------

TEST(MdmStep, HardOverridesPinFieldsAndTheStagePlanGatesScoring) {
  struct Case {
    bool rerun;
    const char* rigidity;
    bool inferMDM;
    bool pinned;
    const char* eMailField;
    const char* emailField;
  };
  // Pins need a rerun and the rigidity spelled exactly hard; Hard with a capital has no effect. In
  // the first row email keeps the field beside the pinned e_mail, so a pin neither loses its claim
  // nor takes it from a scored profile. In the second, scoring is off but the pin still applies.
  // In the last three no pin applies and e_mail loses to email, 0.85 against 1.10.
  const Case cases[] = {
      {true, "hard", true, true, "EmailAddress", "EmailAddress"},  // the pinned field is not un-claimed
      {true, "hard", false, true, "EmailAddress", ""},
      {false, "hard", true, false, "", "EmailAddress"},
      {true, "ignore", true, false, "", "EmailAddress"},
      {true, "Hard", true, false, "", "EmailAddress"},
  };
  for (const auto& c : cases) {
    // A new context for each row, since overrides, stage plan and MDMFieldMap would otherwise
    // carry over.
    std::shared_ptr<run::RuntimeContext> ctx = BuiltInContext();
    ctx->RerunEnabled = c.rerun;
    ctx->OverrideRigidity = c.rigidity;
    ctx->StagePlan.InferMDM = c.inferMDM;
    config::FieldOverride pin;
    pin.MDMType = "Person";
    pin.MDMField = "EmailAddress";
    // Would send email to Vendor if the global entry were used or merged field by field. The
    // checks below show that it is neither.
    config::FieldOverride elsewhere;
    elsewhere.MDMType = "Vendor";
    elsewhere.MDMField = "Vendor No";
    config::FieldOverride typeOnly;
    typeOnly.DataType = "string";
    ctx->GlobalOverrides = {{"e_mail", pin}, {"email", elsewhere}};
    // The file's entry replaces the global one whole: email has no MDM override.
    ctx->OverrideIndex["people.csv"] = {{"email", typeOnly}};

    auto step = config::FlowStep{};
    step.DataSource = std::make_shared<config::DataSource>();
    // The name has to equal the key used in OverrideIndex above, as the file's overrides are found
    // by it.
    step.DataSource->Config.Name = "people.csv";
    auto email = Field("email", "email", 0);
    auto eMail = Field("e_mail", "email", 1);
    // The map shares these pointers, so what the step writes can be read from email and eMail
    // afterwards.
    step.DataSource->Runtime->DataProfile = {{"email", email}, {"e_mail", eMail}};

    // Fetches the handler from the engine's table instead of calling MDMInferType, so the test
    // also covers its registration under the name mdm.
    const flow::StepHandler& handler = flow::DefaultEngineHooks().Steps.at("mdm").Handler;
    ASSERT_TRUE(handler);
    ASSERT_TRUE(handler(step, *ctx).ok());

    const std::string what = std::string(c.rigidity) + (c.rerun ? " rerun" : "") + (c.inferMDM ? " infer" : "");
    EXPECT_EQ(eMail->LockedMDM, c.pinned) << what;
    EXPECT_EQ(eMail->OverrideSource, c.pinned ? "client" : "") << what;
    EXPECT_EQ(eMail->InferredMDMField, c.eMailField) << what;
    EXPECT_EQ(email->InferredMDMField, c.emailField) << what;
    EXPECT_FALSE(email->LockedMDM) << what;
    // Checked apart from the field because a wrongly merged override could set the type alone.
    EXPECT_NE(email->InferredMDMType, "Vendor") << what;
    if (c.pinned) EXPECT_THAT(eMail->InferenceWhy, IsEmpty()) << what;  // not scored
    if (c.inferMDM) {
      // The pinned field is listed although it was not scored. With inference off the map stays
      // empty, even when a pin has set a type.
      EXPECT_THAT(ctx->MDMFieldMap.at("Person"), ElementsAre("e_mail", "email")) << what;
    } else {
      EXPECT_THAT(ctx->MDMFieldMap, IsEmpty()) << what;
    }
  }
}

// A default step has a null DataSource, which the step must accept as success before it looks for
// any profiles.
TEST(MdmStep, AStepWithoutADataSourceDoesNothing) {
  run::RuntimeContext ctx;
  config::FlowStep step;
  EXPECT_TRUE(MDMInferType(step, ctx).ok());
}

}  // namespace
}  // namespace quorvel::mdm
