// The probabilistic matcher over in-memory records: field choice, blocking
// and its caps, finding corrupted duplicates, explanations, determinism.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "match/fuzzy_fields.h"
#include "match/fuzzy_matcher.h"

namespace quorvel::match::fuzzy {
namespace {

const std::vector<ComparisonField> kPersonFields = {
    {"first_name", FieldKind::kFirstName}, {"last_name", FieldKind::kLastName}, {"dob", FieldKind::kDate},
    {"address", FieldKind::kAddress},      {"postcode", FieldKind::kPostcode},   {"phone", FieldKind::kPhone},
    {"email", FieldKind::kEmail}};

using Row = std::vector<std::string>;

void AddRow(FuzzyTable& table, const Row& row) {
  std::vector<std::string_view> views(row.begin(), row.end());
  table.Add(views);
}

// A small population: `people` distinct people, and after them a corrupted
// copy of every fifth one (typo in the surname, nickname or initial, date in
// another format, street type abbreviated). Copy i duplicates person 5*i.
std::vector<Row> People(size_t people) {
  const char* firsts[] = {"William", "Robert", "Mary", "Patricia", "James", "Linda", "Michael", "Susan",
                          "David", "Karen", "Thomas", "Nancy", "Daniel", "Lisa", "Joseph", "Sandra"};
  const char* lasts[] = {"Smith", "Johnson", "Brown", "Taylor", "Anderson", "Thomas", "Jackson", "White",
                         "Harris", "Martin", "Thompson", "Garcia", "Martinez", "Robinson", "Clark", "Lewis",
                         "Walker", "Young", "Allen", "King", "Wright", "Scott", "Hill", "Green"};
  const char* streets[] = {"Oak", "Maple", "Cedar", "Pine", "Elm", "Lake", "Hill", "Park", "Church", "Mill"};
  // Scrambled choices, so that people do not repeat each other in cycles.
  auto pick = [](size_t i, uint64_t salt, size_t n) {
    uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ull ^ salt;
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>((z ^ (z >> 29)) % n);
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < people; ++i) {
    char dob[16], address[64], postcode[16], phone[16], email[64];
    std::snprintf(dob, sizeof dob, "%04zu-%02zu-%02zu", 1940 + pick(i, 1, 60), 1 + pick(i, 2, 12), 1 + pick(i, 3, 28));
    std::snprintf(address, sizeof address, "%zu %s Street", 1 + pick(i, 4, 900), streets[pick(i, 5, 10)]);
    std::snprintf(postcode, sizeof postcode, "%05zu", 10000 + pick(i, 6, 40));
    std::snprintf(phone, sizeof phone, "555%07zu", pick(i, 7, 10000000));
    const std::string first = firsts[pick(i, 8, 16)], last = lasts[pick(i, 9, 24)];
    std::snprintf(email, sizeof email, "%s.%s%zu@example.com", first.c_str(), last.c_str(), i);
    rows.push_back({first, last, dob, address, postcode, phone, email});
  }
  for (size_t i = 0; i < people; i += 5) {
    Row copy = rows[i];
    const size_t variant = (i / 5) % 4;
    if (variant == 0) copy[1] += "e";                        // Smith -> Smithe
    if (variant == 1 && copy[0] == "William") copy[0] = "Bill";
    if (variant == 1 && copy[0] != "Bill") copy[0] = copy[0].substr(0, 1);
    if (variant == 2) copy[2] = copy[2].substr(8, 2) + "/" + copy[2].substr(5, 2) + "/" + copy[2].substr(0, 4);
    if (variant == 3) copy[3].replace(copy[3].find("Street"), 6, "St");
    if (variant == 3) copy[6] = "";
    rows.push_back(copy);
  }
  return rows;
}

std::unique_ptr<FuzzyTable> TableOf(const std::vector<Row>& rows, std::vector<ComparisonField> fields = kPersonFields) {
  auto table = std::make_unique<FuzzyTable>(std::move(fields));
  for (const Row& row : rows) AddRow(*table, row);
  return table;
}

bool HasPair(const FuzzyResult& result, uint32_t a, uint32_t b) {
  for (const FuzzyPair& p : result.Pairs) {
    if (p.A == a && p.B == b) return true;
  }
  return false;
}

TEST(FuzzyMatcher, FindsCorruptedCopiesAndNothingElse) {
  const size_t people = 400;
  auto table = TableOf(People(people));
  FuzzyOptions options;
  options.Threads = 2;
  const FuzzyResult result = MatchTable(*table, options);
  size_t found = 0;
  for (size_t i = 0; i < people; i += 5) {
    const auto copy = static_cast<uint32_t>(people + i / 5);
    if (HasPair(result, static_cast<uint32_t>(i), copy)) ++found;
  }
  const size_t copies = people / 5;
  EXPECT_GE(found, copies * 95 / 100) << "of " << copies;
  // Every accepted pair is a person and their copy.
  for (const FuzzyPair& p : result.Pairs) {
    ASSERT_GE(p.B, people) << p.A << "/" << p.B;
    EXPECT_EQ(p.A, (p.B - people) * 5) << p.A << "/" << p.B;
    EXPECT_GE(p.Probability, options.Threshold);
  }
  EXPECT_GT(result.CandidatePairs, result.Pairs.size());
}

// A field that every pass with enough pairs is keyed on has no estimate of
// its m; the result names it so that the run can warn. With names, dates and
// e-mails beside them, each field is learnt from some pass; with only the
// place fields, address and postcode make every key.
TEST(FuzzyMatcher, NamesTheFieldsNoPassCouldLearn) {
  const std::vector<Row> people = People(400);
  struct Case {
    const char* name;
    std::vector<size_t> columns;  // of People's rows
    std::vector<ComparisonField> fields;
    std::vector<size_t> unlearnt;
  };
  const std::vector<Case> cases = {
      {"person fields", {0, 1, 2, 3, 4, 5, 6}, kPersonFields, {}},
      {"place fields only", {3, 4}, {{"address", FieldKind::kAddress}, {"postcode", FieldKind::kPostcode}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    for (const Row& person : people) {
      Row row;
      for (size_t column : c.columns) row.push_back(person[column]);
      rows.push_back(row);
    }
    auto table = TableOf(rows, c.fields);
    FuzzyOptions options;
    options.Threads = 1;
    EXPECT_EQ(MatchTable(*table, options).Unlearnt, c.unlearnt);
  }
}

TEST(FuzzyMatcher, SameInputSameOutputWhateverTheWorkers) {
  auto table = TableOf(People(300));
  auto run = [&](unsigned threads) {
    FuzzyOptions options;
    options.Threads = threads;
    return MatchTable(*table, options);
  };
  const FuzzyResult one = run(1), two = run(2), again = run(2);
  ASSERT_FALSE(one.Pairs.empty());
  for (const FuzzyResult* other : {&two, &again}) {
    ASSERT_EQ(other->Pairs.size(), one.Pairs.size());
    EXPECT_EQ(other->CandidatePairs, one.CandidatePairs);
    EXPECT_EQ(other->Model.Lambda, one.Model.Lambda);
    for (size_t i = 0; i < one.Pairs.size(); ++i) {
      EXPECT_EQ(other->Pairs[i].A, one.Pairs[i].A);
      EXPECT_EQ(other->Pairs[i].B, one.Pairs[i].B);
      EXPECT_EQ(other->Pairs[i].Levels, one.Pairs[i].Levels);
      EXPECT_EQ(other->Pairs[i].Probability, one.Pairs[i].Probability);
    }
  }
}

TEST(FuzzyMatcher, OversizedBlocksAreSkippedAndReported) {
  // 40 people sharing one postcode (and nothing else); a cap of 10.
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back({"", "", "", "", "99999", std::to_string(5550000000LL + i * 7777), ""});
  }
  auto table = TableOf(rows);
  FuzzyOptions options;
  options.MaxBlockSize = 10;
  options.Threads = 1;
  const FuzzyResult capped = MatchTable(*table, options);
  ASSERT_EQ(capped.Skipped.size(), 1u);
  EXPECT_EQ(capped.Skipped[0].Pass, "postcode postcode");
  EXPECT_EQ(capped.Skipped[0].Key, "99999|");
  EXPECT_EQ(capped.Skipped[0].Size, 40u);
  EXPECT_EQ(capped.SkippedBlocks, 1u);
  // Nothing else brings these records together.
  EXPECT_EQ(capped.CandidatePairs, 0u);

  options.MaxBlockSize = 40;
  const FuzzyResult uncapped = MatchTable(*table, options);
  EXPECT_TRUE(uncapped.Skipped.empty());
  EXPECT_EQ(uncapped.CandidatePairs, 40u * 39u / 2u);
}

TEST(FuzzyMatcher, PassesAreUnionedWithoutRepeats) {
  // Two records agreeing on name, postcode, date, phone and e-mail are found
  // by every pass but compared once.
  std::vector<Row> rows = {{"Ann", "Lee", "1990-01-02", "1 Oak St", "10001", "5550001111", "ann@x.com"},
                           {"Ann", "Lee", "1990-01-02", "1 Oak St", "10001", "5550001111", "ann@x.com"}};
  auto table = TableOf(rows);
  const FuzzyResult result = MatchTable(*table, FuzzyOptions{});
  EXPECT_EQ(result.CandidatePairs, 1u);
  ASSERT_EQ(result.Pairs.size(), 1u);
  EXPECT_GE(result.Passes.size(), 6u);
}

TEST(FuzzyMatcher, ExplainsAPairFieldByField) {
  std::vector<Row> rows = People(300);
  // Person 0's copy: a surname typo; in the table at 300.
  ASSERT_EQ(rows[300][1], rows[0][1] + "e");
  auto table = TableOf(rows);
  const FuzzyResult result = MatchTable(*table, FuzzyOptions{});
  const std::vector<FieldEvidence> evidence = ExplainPair(*table, result.Model, 0, 300);
  ASSERT_EQ(evidence.size(), kPersonFields.size());
  EXPECT_EQ(evidence[0].Field, "first_name");
  EXPECT_EQ(evidence[0].Agreement, Level::kExact);
  EXPECT_EQ(evidence[1].Field, "last_name");
  EXPECT_EQ(evidence[1].Agreement, Level::kClose);
  EXPECT_GT(evidence[1].Similarity, 0.88);
  EXPECT_LT(evidence[1].Similarity, 1.0);
  for (const FieldEvidence& e : evidence) {
    if (e.Agreement == Level::kExact) EXPECT_GT(e.Weight, 0) << e.Field;
  }
  // The exact agreement on a birth date weighs more than on a postcode
  // shared by many.
  EXPECT_GT(evidence[2].Weight, evidence[4].Weight);
  const std::string summary = Summarise(0.99, evidence);
  EXPECT_EQ(summary.rfind("p=0.990: first_name exact (+", 0), 0u) << summary;
  EXPECT_NE(summary.find("last_name close (+"), std::string::npos) << summary;

  // A different person's evidence is against the match.
  const std::vector<FieldEvidence> other = ExplainPair(*table, result.Model, 0, 1);
  double total = 0;
  for (const FieldEvidence& e : other) total += e.Weight;
  EXPECT_LT(total, 0);
}

TEST(FuzzyMatcher, ClusterLabelsNameTheSmallestMember) {
  const std::vector<FuzzyPair> pairs = {{3, 7, 0, 1}, {1, 7, 0, 1}, {5, 6, 0, 1}};
  const std::vector<uint32_t> labels = ClusterLabels(8, pairs);
  EXPECT_EQ(labels, (std::vector<uint32_t>{0, 1, 2, 1, 4, 5, 5, 1}));
}

// Each field keeps a distinct value once, behind a length of one, two or
// three bytes; a record's values must read back as normalised, whether its
// value was new, repeated or missing, and also for records added after the
// table was sealed.
TEST(FuzzyTable, EveryValueReadsBackAsNormalised) {
  const std::vector<ComparisonField> fields = {{"last_name", FieldKind::kLastName}, {"email", FieldKind::kEmail},
                                               {"note", FieldKind::kText}};
  const std::string long127(127, 'a'), long128(128, 'b'), long20k(20000, 'c');
  const std::vector<Row> rows = {
      {"Smith", "J.Smith@Example.com", "x"},
      {"smith", "", long127},                       // repeated surname, missing e-mail
      {"", "j.smith@example.com", long128},         // same e-mail once normalised
      {"O'Brien", "ob@example.com", long20k},
      {"Smith", "ob@example.com", long128},
      {"", "", ""},
  };
  FuzzyTable table(fields);
  std::vector<Row> added;
  auto add = [&](const Row& row) {
    AddRow(table, row);
    added.push_back(row);
  };
  for (size_t i = 0; i < 4; ++i) add(rows[i]);
  table.Seal();
  for (size_t i = 4; i < rows.size(); ++i) add(rows[i]);
  add(rows[0]);
  ASSERT_EQ(table.size(), added.size());
  for (size_t r = 0; r < added.size(); ++r) {
    for (size_t f = 0; f < fields.size(); ++f) {
      EXPECT_EQ(table.Value(r, f), NormalizeValue(fields[f].Kind, added[r][f])) << "row " << r << " field " << f;
    }
  }
  EXPECT_EQ(table.Value(5, 0), "");
  EXPECT_EQ(table.Dropped(), 0u);
}

// ---- field choice -----------------------------------------------------------

std::shared_ptr<model::FieldProfile> Profile(const std::string& name, uint32_t total, uint32_t unique,
                                             const std::string& type = "string", const std::string& mdm = "") {
  auto fp = std::make_shared<model::FieldProfile>();
  fp->FieldName = name;
  fp->TotalCount = total;
  fp->UniqueCount = unique;
  fp->DistinctCount = unique;
  fp->InferredDataType = type;
  fp->InferredMDMField = mdm;
  fp->MaxCharCount = 20;
  return fp;
}

TEST(FuzzyFields, KindsComeFromTheCatalogueThenNamesAndRowIdsStayOut) {
  ProfileMap profiles;
  profiles["id"] = Profile("id", 100, 100);
  profiles["given"] = Profile("given", 100, 60, "string", "FirstName");
  profiles["surname"] = Profile("surname", 100, 70);
  profiles["birth_date"] = Profile("birth_date", 100, 95, "date");
  profiles["email"] = Profile("email", 100, 100);  // all distinct, but near agreements count
  profiles["amount"] = Profile("amount", 100, 80, "float");
  profiles["notes"] = Profile("notes", 100, 100);  // free text, all distinct
  profiles["name"] = Profile("name", 100, 90);
  const std::vector<std::string> columns = {"id", "given", "surname", "birth_date", "email", "amount", "notes", "name"};
  std::vector<std::string> notes;
  auto fields = ChooseComparisonFields(profiles, columns, {}, &notes);
  ASSERT_TRUE(fields.ok()) << fields.error().ToString();
  std::vector<std::string> got;
  for (const ComparisonField& f : *fields) got.push_back(f.Name + ":" + std::string(KindName(f.Kind)));
  EXPECT_EQ(got, (std::vector<std::string>{"given:first_name", "surname:last_name", "birth_date:date",
                                           "email:email", "name:full_name"}));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("id has a different value on every row"), std::string::npos) << notes[0];

  // Named fields win, with kinds when given; a row id is still refused.
  notes.clear();
  auto named = ChooseComparisonFields(profiles, columns, {"notes:text", "surname", "id:identifier"}, &notes);
  ASSERT_TRUE(named.ok());
  ASSERT_EQ(named->size(), 2u);
  EXPECT_EQ((*named)[0].Name, "notes");
  EXPECT_EQ((*named)[0].Kind, FieldKind::kText);
  EXPECT_EQ((*named)[1].Kind, FieldKind::kLastName);
  EXPECT_EQ(notes.size(), 1u);

  EXPECT_FALSE(ChooseComparisonFields(profiles, columns, {"surname:nickname"}, nullptr).ok());
  EXPECT_FALSE(ChooseComparisonFields(profiles, {"id", "amount"}, {}, nullptr).ok());
}

TEST(FuzzyFields, AtMostSixteenFieldsPlainTextGoingFirst) {
  ProfileMap profiles;
  std::vector<std::string> columns;
  for (int i = 0; i < 14; ++i) {
    columns.push_back("note" + std::to_string(i));
    profiles[columns.back()] = Profile(columns.back(), 100, 50);
  }
  for (const char* name : {"first_name", "last_name", "email", "phone"}) {
    columns.push_back(name);
    profiles[name] = Profile(name, 100, 90);
  }
  std::vector<std::string> notes;
  auto fields = ChooseComparisonFields(profiles, columns, {}, &notes);
  ASSERT_TRUE(fields.ok());
  ASSERT_EQ(fields->size(), kMaxComparisonFields);
  EXPECT_EQ(fields->back().Name, "phone");
  EXPECT_EQ((*fields)[11].Name, "note11");
  EXPECT_EQ(notes.size(), 2u);
}

TEST(FuzzyFields, ALoneNameIsAnOrganisationUnlessPeopleAreDescribed) {
  ProfileMap profiles;
  profiles["name"] = Profile("name", 100, 90);
  profiles["phone"] = Profile("phone", 100, 90);
  profiles["cuisine"] = Profile("cuisine", 100, 12);
  auto fields = ChooseComparisonFields(profiles, {"name", "phone", "cuisine"}, {}, nullptr);
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ((*fields)[0].Kind, FieldKind::kOrgName);
  EXPECT_EQ((*fields)[1].Kind, FieldKind::kPhone);
  EXPECT_EQ((*fields)[2].Kind, FieldKind::kCategory);
}

}  // namespace
}  // namespace quorvel::match::fuzzy
