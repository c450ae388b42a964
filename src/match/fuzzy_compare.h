// Field comparisons of the probabilistic matcher. A value is normalised once
// per record for its field's kind (NormalizeValue), and two normalised values
// are compared by the kind's own measure (CompareValues), which gives a level
// of agreement (exact, close, different; missing when either side has no
// value) and the similarity behind it (1 exact, 0 different).
//
// Kinds and their measures:
//   first name   Jaro-Winkler >= 0.88, a nickname of the same name ("Bill",
//                "William"), or an initial of it, is close
//   last name, city, other text
//                Jaro-Winkler >= 0.88 (city, text: 0.90) is close
//   full name    tokens compared in sorted order as well as as written, with
//                nicknames of the first token folded to their formal name
//   organisation name
//                legal forms and filler words dropped ("Inc", "The", "&");
//                Jaro-Winkler, or the mean best Jaro-Winkler of the shorter
//                side's tokens (Monge-Elkan), >= 0.88 is close
//   address      abbreviations folded ("Street" and "St." read "st");
//                Damerau-Levenshtein similarity >= 0.80 is close, but house
//                numbers that differ make it different
//   date         read from ISO, day-first, month-first, compact and
//                month-name forms to YYYYMMDD; day and month swapped, or one
//                digit off (an edit of one), is close
//   phone        digits only, the last ten kept; an edit of one is close
//   e-mail       lower-cased; one edit that leaves the digits alone is close
//   postcode, identifier
//                letters and digits only, upper-cased; an edit of one is
//                close
//   category     exact, or Jaro-Winkler >= 0.90 close
//
// All functions are pure and safe to call from any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::match::fuzzy {

enum class FieldKind : uint8_t {
  kFirstName,
  kLastName,
  kFullName,
  kOrgName,
  kAddress,
  kCity,
  kPostcode,
  kDate,
  kPhone,
  kEmail,
  kIdentifier,
  kCategory,
  kText,
};

// Whether a kind says who or what a record is (names, dates, e-mail
// addresses, identifiers) rather than where it is or what it is like
// (addresses, cities, postcodes, phones, categories, other text). Several
// records share a place: members of one household, branches of a chain.
bool IsIdentityKind(FieldKind kind);

// "first_name", "last_name", ... as used in settings and explanations.
std::string_view KindName(FieldKind kind);
// The kind named `name` (as KindName gives it); false when unknown.
bool ParseKind(std::string_view name, FieldKind* kind);
// The measure behind a kind, as an explanation names it: "jaro_winkler",
// "damerau_levenshtein", "date", "exact_or_edit".
std::string_view MeasureName(FieldKind kind);

enum class Level : uint8_t { kExact = 0, kClose = 1, kDifferent = 2, kMissing = 3 };
inline constexpr int kLevelCount = 3;  // levels that carry evidence

// "exact", "close", "different", "missing".
std::string_view LevelName(Level level);

struct Comparison {
  Level level = Level::kMissing;
  double similarity = 0;
};

// The value as its kind compares it; empty when the value is missing (blank,
// "NULL", "N/A" and the like) or leaves nothing once normalised.
std::string NormalizeValue(FieldKind kind, std::string_view raw);

// Compares two values normalised for `kind`.
Comparison CompareValues(FieldKind kind, std::string_view a, std::string_view b);

// Jaro-Winkler similarity (prefix scale 0.1, at most 4 prefix characters)
// of two byte strings; 1 for two empty strings.
double JaroWinkler(std::string_view a, std::string_view b);

// Optimal-string-alignment distance: insertions, deletions, substitutions
// and transpositions of adjacent characters, each costing 1. Stops early and
// returns `limit` + 1 once the distance is known to exceed `limit`.
size_t DamerauLevenshtein(std::string_view a, std::string_view b, size_t limit = SIZE_MAX);

// The formal name a nickname stands for ("bill" -> "william"), or the name
// itself; lower-case input.
std::string_view FormalFirstName(std::string_view name);

// Lower-case, accents removed, every run of characters other than letters
// and digits made one space, trimmed.
std::string FoldText(std::string_view raw);

// A date as YYYYMMDD; empty when the text is no date this reader knows. A
// date with the year last ("03/04/1990") reads day first unless its second
// part is over 12, which makes it month first.
std::string ParseDateText(std::string_view raw);

}  // namespace quorvel::match::fuzzy
