// `match --matcher fuzzy` seen from outside: the pairs it finds where the
// exact matcher finds none, what each pair says about itself, entity
// clusters, and the option's errors.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "util/json_reader.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

// 120 people with a row id, and after them a copy of every tenth one that
// agrees with it on no field as written: a nickname or typo in the name, the date
// in another format, the street type abbreviated, the phone formatted
// otherwise. Copy k (row 120 + k) duplicates row 10 * k.
std::string PeopleWithCopies() {
  const char* firsts[] = {"William", "Robert", "Mary", "Patricia", "James", "Linda", "Michael", "Susan",
                          "David", "Karen", "Thomas", "Nancy"};
  const char* lasts[] = {"Smith", "Johnson", "Brown", "Taylor", "Anderson", "Garcia", "Jackson", "White",
                         "Harris", "Martin", "Thompson", "Clark", "Lewis", "Walker", "Young", "Allen", "King"};
  const char* streets[] = {"Oak", "Maple", "Cedar", "Pine", "Elm", "Lake", "Hill", "Park"};
  struct Person {
    std::string first, last;
    int y, m, d, number;
    std::string street, phone;
  };
  std::vector<Person> people;
  for (int i = 0; i < 120; ++i) {
    // Unsigned multiplication wraps modulo 2^32, so every run builds the same people, and each
    // field takes its own shift of h. For i = 10, h is 774553834: (h >> 5) % 12 = 3 picks
    // Patricia, (h >> 9) % 17 = 4 picks Anderson, and the date comes out as 1990-10-02.
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    char phone[16];
    // Zero padding makes every number exactly ten digits, which with the terminator fits the
    // buffer. The rows below cut it at offsets 3 and 6 and depend on that width.
    std::snprintf(phone, sizeof phone, "555%07u", (h >> 3) % 10000000u);
    // Days stop at 28, so any month and year drawn with them make a real date.
    people.push_back({firsts[(h >> 5) % 12], lasts[(h >> 9) % 17], 1940 + static_cast<int>((h >> 13) % 60),
                      1 + static_cast<int>((h >> 7) % 12), 1 + static_cast<int>((h >> 17) % 28),
                      1 + static_cast<int>((h >> 11) % 900), streets[(h >> 19) % 8], phone});
  }
  std::string csv = "id,first_name,last_name,dob,address,phone\n";
  char line[256];
  int row = 0;
  for (const Person& p : people) {
    std::snprintf(line, sizeof line, "R%04d,%s,%s,%04d-%02d-%02d,%d %s Street,%s-%s-%s\n", row++, p.first.c_str(),
                  p.last.c_str(), p.y, p.m, p.d, p.number, p.street.c_str(), p.phone.substr(0, 3).c_str(),
                  p.phone.substr(3, 3).c_str(), p.phone.substr(6).c_str());
    csv += line;
  }
  // k runs from 0 to 11. The row counter carries on from the loop above, so ids stay distinct over
  // the whole file, and the fuzzy run can be expected to leave the id column out.
  for (size_t k = 0; k * 10 < people.size(); ++k) {
    const Person& p = people[k * 10];
    const std::string first = p.first == "William" ? "Bill" : p.first == "Robert" ? "Bob" : p.first + "e";
    // The date is written day first here and year first above. Row 10, Patricia Anderson born
    // 1990-10-02, returns as row 121: Patriciae Andersons, 02/10/1990.
    std::snprintf(line, sizeof line, "R%04d,%s,%s,%02d/%02d/%04d,%d %s St.,(%s) %s %s\n", row++, first.c_str(),
                  (p.last + "s").c_str(), p.d, p.m, p.y, p.number, p.street.c_str(), p.phone.substr(0, 3).c_str(),
                  p.phone.substr(3, 3).c_str(), p.phone.substr(6).c_str());
    csv += line;
  }
  return csv;
}

TEST(CommandLineFuzzyMatch, FindsCopiesTheExactMatcherMissesAndExplainsEachPair) {
  ScratchDir dir;
  dir.Write("people.csv", PeopleWithCopies());
  std::set<std::pair<std::string, std::string>> planted;
  for (int k = 0; k < 12; ++k) {
    // Row ids are the file name with its dot as an underscore, then the zero-based data row; k = 3
    // gives people_csv|30 and people_csv|123. The earlier row comes first, and since the pairs are
    // compared as ordered, the matcher has to report them that way round too.
    planted.emplace("people_csv|" + std::to_string(k * 10), "people_csv|" + std::to_string(120 + k));
  }

  // The exact matcher pairs people who share a key value, never a copy.
  auto exact = RunQuorvel(dir, {"match", "-i", "people.csv", "-o", "exact.json"});
  ASSERT_EQ(exact.exitCode, 0) << exact.err;
  if (Result<Json> exactPairs = ParseJsonText(dir.Read("exact_matches.json")); exactPairs.ok()) {
    for (const Json& m : *exactPairs) EXPECT_FALSE(planted.contains({m["RecordARowID"], m["RecordBRowID"]}));
  }

  auto run = RunQuorvel(dir, {"match", "-i", "people.csv", "--matcher", "fuzzy"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The id column would set every copy apart from its original, so the run must drop it and say
  // so. The field list checked for each pair below accordingly starts at first_name.
  EXPECT_THAT(run.err, HasSubstr("id has a different value on every row (a row id); not compared"));
  Result<Json> matches = ParseJsonText(dir.Read("match_summary_matches.json"));
  ASSERT_TRUE(matches.ok()) << run.out << run.err;
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Json& m : *matches) {
    pairs.emplace(m["RecordARowID"], m["RecordBRowID"]);
    const double p = m["MatchProbability"];
    // No --match-probability is passed, so this floor applies to what the default setting lets
    // through.
    EXPECT_GE(p, 0.9);
    EXPECT_EQ(m["Score"], m["MatchProbability"]);
    // Searching backwards from position 0 can only find a prefix, so the result is 0 exactly when
    // the reason begins with "p=".
    EXPECT_EQ(m["Reason"].get<std::string>().rfind("p=", 0), 0u);
    // Each planted original has a single copy, so a cluster is one pair and carries the id of its
    // earlier row, record A.
    EXPECT_EQ(m["ClusterID"], m["RecordARowID"]);
    std::vector<std::string> fields;
    for (const Json& f : m["MatchFields"]) {
      fields.push_back(f["FieldName"]);
      EXPECT_TRUE(f.contains("Level") && f.contains("Weight") && f.contains("Strategy")) << f.dump();
    }
    // Order counts in this comparison: the compared fields must appear in the order of the CSV
    // header.
    EXPECT_EQ(fields, (std::vector<std::string>{"first_name", "last_name", "dob", "address", "phone"}));
  }
  // Equality of the sets works both ways: a copy that was missed fails the test, and so does a
  // pair of unrelated people.
  EXPECT_EQ(pairs, planted);
}

TEST(CommandLineFuzzyMatch, EntityModeClustersTheCopies) {
  ScratchDir dir;
  dir.Write("people.csv", PeopleWithCopies());
  auto run = RunQuorvel(dir, {"match", "-i", "people.csv", "--mode", "er", "--matcher", "fuzzy"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Result<Json> clusters = ParseJsonText(dir.Read("match_summary_entities.json"));
  ASSERT_TRUE(clusters.ok()) << run.out;
  size_t twoMembers = 0;
  for (const Json& c : *clusters) {
    // Only clusters of exactly two count, so a copy merged into a larger group is not taken as
    // found.
    if (c["records"].size() == 2) ++twoMembers;
  }
  // Twelve pairs are planted; the bound leaves room for two that do not end up as a cluster of
  // their own.
  EXPECT_GE(twoMembers, 10u);
}

TEST(CommandLineFuzzyMatch, RefusesUnknownMatchersAndProbabilities) {
  ScratchDir dir;
  dir.Write("people.csv", PeopleWithCopies());
  auto matcher = RunQuorvel(dir, {"match", "-i", "people.csv", "--matcher", "soundex"});
  EXPECT_EQ(matcher.exitCode, 1);
  EXPECT_THAT(matcher.err, HasSubstr("Unsupported matcher: soundex. Use one of: exact, fuzzy."));
  auto probability = RunQuorvel(dir, {"match", "-i", "people.csv", "--matcher", "fuzzy", "--match-probability", "1.5"});
  EXPECT_EQ(probability.exitCode, 1);
  EXPECT_THAT(probability.err, HasSubstr("Unsupported match probability"));
  // The option takes field:kind. dob is a real column, so the message has to be about the kind and
  // not about the field.
  auto kind = RunQuorvel(dir, {"match", "-i", "people.csv", "--matcher", "fuzzy", "--match-fields", "dob:birthday"});
  EXPECT_THAT(kind.err, HasSubstr("unknown comparison kind \"birthday\" for field dob"));
  auto help = RunQuorvel(dir, {"help", "match"});
  EXPECT_THAT(help.out, HasSubstr("--matcher"));
  EXPECT_THAT(help.out, HasSubstr("--match-fields"));
}

}  // namespace
}  // namespace quorvel
