// The fuzzy matcher's string measures, normalisers and per-kind comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "match/fuzzy_compare.h"

namespace quorvel::match::fuzzy {
namespace {

// Pins the string measures, the normaliser and the per-kind comparison that the fuzzy matcher is
// built from, mostly through tables of inputs and expected results. The edit distance is also
// checked against a slow but plain reference over every short text. Values flow in one direction:
// raw text goes through NormalizeValue for its kind, and CompareValues then turns two normalised
// values into a level and a similarity. Both measures and comparisons should be symmetric, so the
// first and the comparison table are run with their arguments swapped too.
TEST(FuzzyMeasures, JaroWinklerMatchesTextbookValues) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  };
  // For martha and marhta all six letters match with one transposition, so Jaro gives (1 + 1 +
  // 5/6) / 3 = 0.9444; the shared prefix of three lifts it by 3 * 0.1 * 0.0556 to 0.9611. crate
  // and trace share no prefix, and their c and t lie too far apart to match, which leaves r, a and
  // e: (3/5 + 3/5 + 1) / 3 = 0.7333.
  const Case cases[] = {
      {"martha", "marhta", 0.9611},   {"dwayne", "duane", 0.8400},  {"dixon", "dicksonx", 0.8133},
      {"jones", "johnson", 0.8324},   {"abc", "abc", 1.0},          {"abc", "xyz", 0.0},
      {"", "", 1.0},                  {"a", "", 0.0},               {"crate", "trace", 0.7333},
  };
  for (const Case& c : cases) {
    // The expected values are rounded to four decimals, so the tolerance has to absorb that
    // rounding.
    EXPECT_NEAR(JaroWinkler(c.a, c.b), c.expected, 1e-4) << c.a << " / " << c.b;
    EXPECT_NEAR(JaroWinkler(c.b, c.a), c.expected, 1e-4) << "symmetric: " << c.a << " / " << c.b;
  }
}

TEST(FuzzyMeasures, DamerauLevenshteinCountsAdjacentSwapsAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    // SIZE_MAX stands for no limit in practice, since no distance here can reach it.
    size_t limit;
    size_t expected;
  };
  // ca and abc tell the two variants of this distance apart: the unrestricted one swaps to ac and
  // then inserts b for 2 edits, while optimal string alignment may not insert inside a swapped
  // pair and needs 3.
  const Case cases[] = {
      {"kitten", "sitting", SIZE_MAX, 3},
      {"ca", "ac", SIZE_MAX, 1},
      {"abcdef", "abdcef", SIZE_MAX, 1},
      {"19800312", "19800321", SIZE_MAX, 1},
      {"", "abc", SIZE_MAX, 3},
      {"same", "same", SIZE_MAX, 0},
      // Optimal string alignment: a swapped pair is not edited again.
      {"ca", "abc", SIZE_MAX, 3},
      // Past the limit the answer is limit + 1.
      {"kitten", "sitting", 1, 2},
      {"a", "abcdef", 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DamerauLevenshtein(c.a, c.b, c.limit), c.expected) << c.a << " / " << c.b;
  }
}

// The distance skips what two texts share at their start and end; against
// the whole table (optimal string alignment, written out plainly here) on
// every pair of texts of up to five letters from three, and with limits.
TEST(FuzzyMeasures, DamerauLevenshteinAgreesWithTheWholeTable) {
  // d[i][j] is the distance between the first i letters of a and the first j of b, so the answer
  // stands in the last cell.
  auto reference = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty text the only way is to delete or insert every letter, so the borders count
    // up from zero.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // Both indices must be above 1, or the unsigned i - 2 and j - 2 would wrap. For ca and ac
        // the last cell is 2 by single edits, and the swap lowers it to d[0][0] + 1 = 1.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::vector<std::string> texts = {""};
  // Each round extends only the texts of the previous length, held in [begin, end), so no text
  // appears twice. The sizes run 1, 3, 9, 27, 81, 243: 364 texts and 132,496 ordered pairs.
  for (size_t begin = 0, length = 1; length <= 5; ++length) {
    // Taken before the inner loop because push_back grows texts; testing against the live size
    // would never end.
    const size_t end = texts.size();
    for (size_t t = begin; t < end; ++t) {
      for (char c : {'a', 'b', 'c'}) texts.push_back(texts[t] + c);
    }
    begin = end;
  }
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const size_t expected = reference(a, b);
      ASSERT_EQ(DamerauLevenshtein(a, b), expected) << a << " / " << b;
      // With a limit of 1, distances 0 and 1 come back exact and everything larger as 2.
      ASSERT_EQ(DamerauLevenshtein(a, b, 1), std::min<size_t>(expected, 2)) << a << " / " << b;
    }
  }
}

TEST(FuzzyNormalise, ValuesTakeTheirKindsCanonicalForm) {
  struct Case {
    FieldKind kind;
    const char* raw;
    const char* expected;
  };
  // A slashed date is read day first, so 12/03/1980 is 12 March; 03/25/1980 can only be month
  // first, as there is no month 25. Text that is no date is kept behind a ~, which no eight-digit
  // date can equal.
  const Case cases[] = {
      {FieldKind::kLastName, "  O'Brien-Smith ", "obrien smith"},
      {FieldKind::kFirstName, "JOSÉ", "jose"},
      {FieldKind::kFirstName, "NULL", ""},
      {FieldKind::kFirstName, "   ", ""},
      {FieldKind::kAddress, "12 North Main Street, Apt. 4", "12 n main st apt 4"},
      {FieldKind::kAddress, "12 N. Main St", "12 n main st"},
      {FieldKind::kOrgName, "The Golden Dragon Restaurant, Inc.", "golden dragon"},
      {FieldKind::kDate, "1980-03-12", "19800312"},
      {FieldKind::kDate, "12/03/1980", "19800312"},
      {FieldKind::kDate, "03/25/1980", "19800325"},
      {FieldKind::kDate, "Mar 12, 1980", "19800312"},
      {FieldKind::kDate, "12 March 1980", "19800312"},
      {FieldKind::kDate, "19800312", "19800312"},
      {FieldKind::kDate, "1980-03-12T00:00:00", "19800312"},
      {FieldKind::kDate, "not a date", "~not a date"},
      {FieldKind::kPhone, "+1 (555) 123-4567", "5551234567"},
      {FieldKind::kPhone, "555.123.4567", "5551234567"},
      {FieldKind::kEmail, " John.Doe@Example.COM ", "john.doe@example.com"},
      {FieldKind::kPostcode, "sw1a 1aa", "SW1A1AA"},
      {FieldKind::kIdentifier, "AB-123-45", "AB12345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeValue(c.kind, c.raw), c.expected) << KindName(c.kind) << ": " << c.raw;
  }
}

TEST(FuzzyCompare, EachKindGivesItsLevels) {
  struct Case {
    FieldKind kind;
    const char* a;
    const char* b;
    Level expected;
  };
  // An empty side gives kMissing, but an unreadable date counts as a value and gives kDifferent.
  // One edit is not always close: jsmith1 and jsmith2 differ only in a digit and are expected to
  // be different, whereas the swapped letters of jonh stay close.
  const Case cases[] = {
      // Names: typos and nicknames are close, other names different.
      {FieldKind::kFirstName, "William", "William", Level::kExact},
      {FieldKind::kFirstName, "William", "Bill", Level::kClose},
      {FieldKind::kFirstName, "Bob", "Robert", Level::kClose},
      {FieldKind::kFirstName, "Jonathon", "Jonathan", Level::kClose},
      {FieldKind::kFirstName, "J", "John", Level::kClose},
      {FieldKind::kFirstName, "Mary", "Patricia", Level::kDifferent},
      {FieldKind::kFirstName, "Mary", "", Level::kMissing},
      {FieldKind::kLastName, "Mitchell", "Michell", Level::kClose},
      {FieldKind::kLastName, "Smith", "Smyth", Level::kClose},
      {FieldKind::kLastName, "Smith", "Jones", Level::kDifferent},
      {FieldKind::kFullName, "John A Smith", "Smith John A", Level::kClose},
      {FieldKind::kFullName, "Bill Smith", "William Smith", Level::kClose},
      {FieldKind::kFullName, "Mary Jones", "Peter Brown", Level::kDifferent},
      {FieldKind::kOrgName, "The Golden Dragon", "Golden Dragon Restaurant", Level::kExact},
      {FieldKind::kOrgName, "Golden Dragon & Lotus", "Golden Dragon and Lotus", Level::kExact},
      {FieldKind::kOrgName, "Golden Dragn", "Golden Dragon", Level::kClose},
      {FieldKind::kOrgName, "Blue Lantern", "Red Harbor", Level::kDifferent},
      // Addresses: abbreviations fold; another house number is another place.
      {FieldKind::kAddress, "12 Main Street", "12 Main St.", Level::kExact},
      {FieldKind::kAddress, "12 Main Street", "12 Mian Street", Level::kClose},
      {FieldKind::kAddress, "12 Main Street", "48 Main Street", Level::kDifferent},
      {FieldKind::kAddress, "12 Main Street", "7 Oak Avenue", Level::kDifferent},
      // Dates: formats fold; swapped day and month or one digit off is close.
      {FieldKind::kDate, "1980-03-12", "12/03/1980", Level::kExact},
      {FieldKind::kDate, "1980-03-12", "1980-12-03", Level::kClose},
      {FieldKind::kDate, "1980-03-12", "1980-03-13", Level::kClose},
      {FieldKind::kDate, "1980-03-12", "1981-03-12", Level::kClose},
      {FieldKind::kDate, "1980-03-12", "1975-07-30", Level::kDifferent},
      {FieldKind::kDate, "unknown", "1980-03-12", Level::kDifferent},
      // Phones, e-mails, postcodes, identifiers.
      {FieldKind::kPhone, "(555) 123-4567", "555.123.4567", Level::kExact},
      {FieldKind::kPhone, "555-123-4567", "123-4567", Level::kClose},
      {FieldKind::kPhone, "555-123-4567", "555-123-4568", Level::kClose},
      {FieldKind::kPhone, "555-123-4567", "555-987-6543", Level::kDifferent},
      {FieldKind::kEmail, "JOHN@x.com", "john@x.com", Level::kExact},
      {FieldKind::kEmail, "john@x.com", "jonh@x.com", Level::kClose},
      {FieldKind::kEmail, "john@x.com", "john@y.org", Level::kDifferent},
      {FieldKind::kEmail, "jsmith1@x.com", "jsmith2@x.com", Level::kDifferent},
      {FieldKind::kEmail, "john@x.com", "mary@y.org", Level::kDifferent},
      {FieldKind::kPostcode, "10050", "10051", Level::kClose},
      {FieldKind::kPostcode, "10050", "20417", Level::kDifferent},
      {FieldKind::kIdentifier, "AB12345", "ab-12345", Level::kExact},
      {FieldKind::kCategory, "Italian", "Thai", Level::kDifferent},
  };
  for (const Case& c : cases) {
    // Format differences are folded here, before comparing: 1980-03-12 and 12/03/1980 both become
    // 19800312 and so compare as exact.
    const std::string a = NormalizeValue(c.kind, c.a), b = NormalizeValue(c.kind, c.b);
    const Comparison got = CompareValues(c.kind, a, b);
    EXPECT_EQ(LevelName(got.level), LevelName(c.expected)) << KindName(c.kind) << ": " << c.a << " / " << c.b;
    EXPECT_EQ(LevelName(CompareValues(c.kind, b, a).level), LevelName(c.expected)) << "symmetric: " << c.a;
    // Compared without tolerance, so an exact level has to carry precisely 1.0.
    if (c.expected == Level::kExact) EXPECT_EQ(got.similarity, 1.0);
  }
}

TEST(FuzzyCompare, KindNamesRoundTrip) {
  for (FieldKind kind : {FieldKind::kFirstName, FieldKind::kOrgName, FieldKind::kAddress, FieldKind::kDate,
                         FieldKind::kEmail, FieldKind::kText}) {
    FieldKind parsed;
    // Fatal on failure, because parsed has no initial value and is read on the next line.
    ASSERT_TRUE(ParseKind(KindName(kind), &parsed));
    EXPECT_EQ(parsed, kind);
  }
  FieldKind unused;
  EXPECT_FALSE(ParseKind("surname", &unused));
}

}  // namespace
}  // namespace quorvel::match::fuzzy
