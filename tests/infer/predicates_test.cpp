// Value predicates, the mail-address parser, type aliases and the Luhn check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "infer/char_maps.h"
#include "infer/email_address.h"
#include "infer/predicates.h"
#include "util/logger.h"
#include "infer/luhn.h"

namespace quorvel::infer {
namespace {


// One input and the answer expected of a yes-or-no predicate. Tests that check two results per
// value, or compare names, declare their own Row instead.
struct Case {
  std::string value;
  bool expected;
};

// The predicate's type is deduced, so any callable that accepts a std::string and returns
// something comparable with bool fits. EXPECT_EQ lets the remaining rows run after a failure, and
// the quotes in the message make empty values and stray spaces visible.
template <class Predicate>
void ExpectAll(Predicate predicate, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(predicate(c.value), c.expected) << '"' << c.value << '"';
  }
}

// Both a bare address and a display name with the address in angle brackets count. Comments in
// parentheses may stand before or after and may nest. Quoted local parts, bracketed IP domains and
// non-ASCII letters are accepted too. A domain needs no dot here, so "x@localhost" passes;
// IsRoutableEmail is the stricter test.
TEST(PredicateEmail, AcceptsOneAddressInEitherForm) {
  ExpectAll(IsEmail, {
                         {"john@example.com", true},
                         {"john.doe@mail.example.co.uk", true},
                         {"user+tag@example.com", true},
                         {"x@localhost", true},
                         {"o'hara!#$%&*=?^_`{|}~-@example.com", true},
                         {"\"john doe\"@example.com", true},
                         {"\"a\\\"b\"@example.com", true},
                         {"john@[192.168.0.1]", true},
                         {"josé@exämple.com", true},
                         {"John Doe <john@example.com>", true},
                         {"\"Doe, John\" <john@example.com>", true},
                         {"John Q. Public <jqp@example.com>", true},
                         {"José <jose@example.com>", true},
                         {"<john@example.com>", true},
                         {"John<john@example.com>", true},
                         {"John Doe < john@example.com >", true},
                         {"john@example.com (John Doe)", true},
                         {"(home) John <john@example.com> (work (nested))", true},
                     });
}

// Beyond valid syntax, the domain needs a dot and a plausible last label: "c" is too short and
// "123" is all digits, while the punycode label "xn--p1ai" passes despite its digit and hyphens. A
// bracketed IP address has no such label and is accepted as it is. Bad syntax, as in
// "john@@example.com", fails here as well.
TEST(PredicateEmail, RoutableAddressesNeedADomainMailCanReach) {
  ExpectAll(IsRoutableEmail, {
                                 {"john@example.com", true},
                                 {"John Doe <john@mail.example.co.uk>", true},
                                 {"john@[192.168.0.1]", true},
                                 {"josé@exämple.рф", true},
                                 {"a@b.xn--p1ai", true},
                                 {"x@localhost", false},
                                 {"imogen@gmail", false},
                                 {"john@example.c", false},
                                 {"john@example.123", false},
                                 {"john@@example.com", false},
                             });
}

// The whole value must be one address. Trailing text, a list of two addresses and the group form
// "Team: ...;" therefore fail even though each contains a valid address. Dots may not lead, trail
// or double on either side of the @. A control byte and a byte that is not valid UTF-8 are
// refused, and so is an unquoted @ in the display name.
TEST(PredicateEmail, RejectsEverythingElse) {
  ExpectAll(IsEmail, {
                         {"", false},
                         {"john", false},
                         {"john@", false},
                         {"@example.com", false},
                         {"john@@example.com", false},
                         {"john@example..com", false},
                         {"john@.example.com", false},
                         {"john@example.com.", false},
                         {".john@example.com", false},
                         {"john.@example.com", false},
                         {"john..doe@example.com", false},
                         {"john doe@example.com", false},
                         {"john @example.com", false},
                         {"john@exa mple.com", false},
                         {"\"\"@example.com", false},
                         {"\"john@example.com", false},
                         {"john@[]", false},
                         {"john@[1.2.3.4", false},
                         {"john@example.com junk", false},
                         {"john@example.com>", false},
                         {"a@example.com, b@example.com", false},
                         {"john@example.com <jane@example.com>", false},
                         {"John <john@example.com", false},
                         {"John john@example.com", false},
                         {"<>", false},
                         {"John <>", false},
                         {"Team: john@example.com;", false},
                         {"(unclosed john@example.com", false},
                         {"john\x01@example.com", false},
                         {"jo\xffhn@example.com", false},
                         {"john@exam,ple.com", false},
                         {"John@Doe <john@example.com>", false},
                     });
}

TEST(PredicateEmail, ParsedAddressSeparatesNameAndAddress) {
  // The name is rebuilt from its parts: the quotes go, the two spaces before "Q." become one, and
  // the trailing comment is left out.
  auto a = ParseMailAddress("\"Doe, John\"  Q. <john.doe@example.com> (work)");
  // ASSERT rather than EXPECT, because the next lines dereference the optional and must not run
  // when it is empty.
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Name, "Doe, John Q.");
  EXPECT_EQ(a->Address, "john.doe@example.com");

  // Without angle brackets there is no name, and the leading comment is not taken for one. The
  // address keeps its quotes, since the space in the local part is valid only inside them.
  auto b = ParseMailAddress("(comment) \"j d\"@[10.0.0.1]");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Name, "");
  EXPECT_EQ(b->Address, "\"j d\"@[10.0.0.1]");
}

// The limits are those of a signed 64-bit integer: 9223372036854775807 passes and one more fails,
// while the negative side reaches one further, to ...808. A single sign and leading zeros are
// fine. Spaces, underscores, a hex prefix and digits outside ASCII are not.
TEST(PredicateInteger, SignedDecimal64Bit) {
  ExpectAll(IsInteger, {
                           {"0", true},
                           {"-0", true},
                           {"+5", true},
                           {"0042", true},
                           {"9223372036854775807", true},
                           {"-9223372036854775808", true},
                           {"9223372036854775808", false},
                           {"-9223372036854775809", false},
                           {"99999999999999999999", false},
                           {"", false},
                           {"+", false},
                           {"-", false},
                           {"+-5", false},
                           {"1_000", false},
                           {" 5", false},
                           {"5 ", false},
                           {"1.0", false},
                           {"0x10", false},
                           {"٣", false},
                       });
  // The smallest value is the delicate one: its magnitude does not fit in a positive int64_t, so
  // parsing the digits first and negating afterwards would overflow.
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt64("+17"), 17);
  // The whole text has to be a number; a valid start such as the "12" of "12a" is not enough.
  EXPECT_TRUE(ValidateInteger("-12"));
  EXPECT_FALSE(ValidateInteger("12a"));
}

// A decimal needs a digit on at least one side of the point, so ".5" and "5." pass and "." fails.
// An exponent mark must be followed by digits. Hex floats must have a binary exponent: "0x1p-2" is
// 1 × 2^-2 = 0.25 and "0X1.8P3" is 1.5 × 8 = 12, while "0x1.8" is refused. Whole numbers such as
// "+5" satisfy both IsFloat and IsInteger, so code that tries several predicates depends on their
// order.
TEST(PredicateFloat, WhatAFloat64ParserAccepts) {
  ExpectAll(IsFloat, {
                         {"3.14", true},
                         {"-5", true},
                         {"+5", true},
                         {".5", true},
                         {"5.", true},
                         {"1e5", true},
                         {"1E-5", true},
                         {"-1.5e+10", true},
                         {"007", true},
                         {"inf", false},  // not-a-numbers and infinities are text
                         {"-Inf", false},
                         {"+INFINITY", false},
                         {"Infinity", false},
                         {"nan", false},
                         {"-NaN", false},
                         {"0x1p-2", true},
                         {"0X1.8P3", true},
                         {"-0x.8p1", true},
                         {"1e-400", true},  // underflows to 0, still a number
                         {"1e400", false},  // out of range
                         {"", false},
                         {".", false},
                         {"-", false},
                         {"e5", false},
                         {"1e", false},
                         {"1e+", false},
                         {"0x10", false},
                         {"0x1.8", false},
                         {"0x1p", false},
                         {"0xp1", false},
                         {"1p5", false},
                         {"1_000", false},
                         {"0x_1p0", false},
                         {"1,5", false},
                         {"1.2.3", false},
                         {"infinit", false},
                         {"infinityy", false},
                         {"5 ", false},
                         {"- 5", false},
                         {"++5", false},
                     });
}

// The words are accepted in lower, upper and capitalised form; other mixes such as "tRUE" fail, so
// this is not a case-insensitive comparison. "0" is also an integer and a float by the other
// predicates' rules, so a column of zeros and ones fits more than one type.
TEST(PredicateBool, FixedSpellings) {
  ExpectAll(IsBool, {{"1", true},     {"0", true},     {"t", true},     {"T", true},     {"f", true},
                     {"F", true},     {"true", true},  {"TRUE", true},  {"True", true},  {"false", true},
                     {"FALSE", true}, {"False", true}, {"tRUE", false}, {"yes", false},  {"", false},
                     {" true", false}, {"2", false}});
}

TEST(PredicateFormat, CardPhoneAndCurrency) {
  // Spaces and hyphens are ignored, then exactly 16 digits must remain and pass the Luhn check.
  // The length rule is what refuses the empty value, because LuhnAlgorithm accepts an empty
  // string.
  ExpectAll(IsCreditCard, {
                              {"4111-1111-1111-1111", true},
                              {"4111 1111 1111 1111", true},
                              {"4111111111111111", true},
                              {"4111-1111-1111-1112", false},  // Luhn
                              {"411111111111111", false},      // 15 digits
                              {"41111111111111111", false},    // 17 digits
                              {"4111-1111-1111-111a", false},  // letters are kept, so no integer
                              {"", false},
                          });
  // A number has to start with 0 or +. The rows fix a minimum of ten bytes for the + form, the
  // sign included: "+442079460" is a plus and nine digits. No such minimum holds after a leading
  // 0, where "0" alone passes.
  ExpectAll(IsPhoneNumber, {
                               {"0123456789", true},
                               {"0-800-123", true},
                               {"+44 20 7946 0958", true},
                               {"+44207946", false},  // 9 bytes
                               {"+442079460", true},
                               {"123456789012", false},
                               {"0abc", false},
                               {"0", true},
                               {"", false},
                           });
  // The sign comes first and an amount must follow, with commas and a point allowed in it. Of the
  // signs tried, $ and £ pass and € does not. £ takes two bytes in UTF-8, so looking at a single
  // leading byte would not recognise it.
  ExpectAll(IsCurrency, {
                            {"$1,000", true},
                            {"£12.50", true},
                            {"$100", true},
                            {"1,000$", false},
                            {"$", false},
                            {"$12a", false},
                            {"€5", false},
                            {"", false},
                        });
}

TEST(PredicateFormat, LengthAndDate) {
  // Length is measured in bytes and must be at least two: "é" is one character but two bytes, so
  // it passes where "a" fails.
  ExpectAll(HasLength, {{"", false}, {"a", false}, {"ab", true}, {"é", true}});
}

// Slashed dates are read day first, then month first if that gives no date: "02/28/2021" has no
// month 28, so it becomes 28 February. "31/04/2021" fails both ways, as April has 30 days and
// there is no month 31. Both separators must match, the year needs four digits, and a month name
// must be the usual short form or the full word, so "Febr" fails.
TEST(PredicateFormat, CalendarDates) {
  // The day is checked against the real calendar, whatever the layout: "19551192" has the right
  // shape but would be day 92 of November. 1900 is divisible by 100 but not by 400, so it has no
  // 29 February, while 2000 has one. Hours end at 23 and minutes at 59, so "24:00" is refused.
  ExpectAll(IsDate, {
                        // Layouts.
                        {"2021-02-28", true},
                        {"2021/2/8", true},
                        {"20210228", true},
                        {"28/02/2021", true},
                        {"02/28/2021", true},  // month first when day first is no date
                        {"28.2.2021", true},
                        {"28 Feb 2021", true},
                        {"28-feb-2021", true},
                        {"Feb 28, 2021", true},
                        {"September 3 2021", true},
                        {"2021-Sep-03", true},
                        // Times.
                        {"2021-02-28T13:45:00Z", true},
                        {"2021-02-28 13:45", true},
                        {"2021-02-28 13:45:07.123+01:00", true},
                        {"28/02/2021 1:45 PM", true},
                        {"2021-02-28 24:00", false},
                        {"2021-02-28T13:61", false},
                        {"2021-02-28 13:45 XYZ", false},
                        // Days that do not exist.
                        {"2021-02-30", false},
                        {"1955-11-92", false},
                        {"19551192", false},
                        {"2021-13-01", false},
                        {"31/04/2021", false},
                        {"30/02/2021", false},
                        {"2020-02-29", true},
                        {"2021-02-29", false},
                        {"1900-02-29", false},
                        {"2000-02-29", true},
                        {"00000000", false},
                        // Not dates at all.
                        {"", false},
                        {"not a date", false},
                        {"2021-02", false},
                        {"2021-02-28-01", false},
                        {"2021-02/28", false},
                        {"123456789", false},
                        {"Febr 28 2021", false},
                        {"28/02/21", false},
                    });
}

// Both validators run on each row, and a value that passes the letters check here also passes the
// alphanumeric one. Space, hyphen and underscore count as word separators in both. An empty value
// passes because it holds no offending character, so a caller that needs content must test for it
// separately. An apostrophe, a point, a tab or invalid UTF-8 fails both.
TEST(PredicateLetters, UnicodeLettersNumbersAndWordSeparators) {
  struct Row {
    std::string value;
    bool letters, alphanumeric;
  };
  const Row rows[] = {
      {"José María", true, true},
      {"Jean-Luc", true, true},
      {"snake_case", true, true},
      {"日本語", true, true},
      {"", true, true},
      {"abc1", false, true},
      {"١٢٣", false, true},  // Arabic-Indic digits
      {"Ⅻ", false, true},    // a letter-like number
      {"x²", false, true},
      {"O'Brien", false, false},
      {"a.b", false, false},
      {"a\tb", false, false},
      {"a\xff", false, false},
  };
  for (const Row& r : rows) {
    // The two expectations below do not print the input, so the trace adds it to their failure
    // messages.
    SCOPED_TRACE(r.value);
    EXPECT_EQ(ValidateOnlyLetters(r.value), r.letters);
    EXPECT_EQ(ValidateAlphaNumeric(r.value), r.alphanumeric);
  }
}

// Every byte outside ASCII letters and digits goes, so both bytes of "é" disappear and "Café!"
// becomes "Caf". The decimal point is lost as well: "£12.50" turns into "1250", a hundred times
// the amount, so the result suits digit checks and not arithmetic.
TEST(PredicateLetters, RemoveSpecialCharsKeepsAsciiLettersAndDigits) {
  EXPECT_EQ(RemoveSpecialChars("4111-1111 1111.1111"), "4111111111111111");
  EXPECT_EQ(RemoveSpecialChars("Café!"), "Caf");
  EXPECT_EQ(RemoveSpecialChars("£12.50"), "1250");
  // The literal is split because "a" is itself a hex digit: written together, the escape would
  // swallow it.
  EXPECT_EQ(RemoveSpecialChars("\xff" "a"), "a");
  EXPECT_EQ(RemoveSpecialCharsRuneMap("2020-01-31 AB", BuildRuneMap()), "20200131AB");

  // The map decides what stays. With an entry for 7 alone, the letters of "a7b77" are dropped and
  // "777" is left, whereas the full map above keeps letters and digits.
  RuneMap digits_only;
  digits_only.Set('7', 'd');
  EXPECT_EQ(RemoveSpecialCharsRuneMap("a7b77", digits_only), "777");
}

// Case and surrounding whitespace are ignored, but inner spacing is not: "phone number" is a known
// alias, while the same words with two spaces are unknown. Unknown names, the empty one and
// "double" among them, become "string" instead of an error. Each canonical name maps to itself, so
// normalising twice changes nothing.
TEST(PredicateNormalizeType, MapsAliasesToCanonicalNames) {
  struct Row {
    const char* raw;
    const char* canonical;
  };
  const Row rows[] = {
      {"cc", "creditcard"},          {"creditcard", "creditcard"}, {" Credit Card ", "creditcard"},
      {"int", "integer"},            {"INTEGER", "integer"},       {"tel", "phonenumber"},
      {"Phone", "phonenumber"},      {"telephone", "phonenumber"}, {"phonenumber", "phonenumber"},
      {"phone number", "phonenumber"}, {"bool", "bool"},           {"Boolean", "bool"},
      {"date", "date"},              {"datetime", "date"},         {"TIMESTAMP", "date"},
      {"money", "currency"},         {"currency", "currency"},     {"email", "email"},
      {"E-Mail", "email"},           {"float", "float"},           {"float64", "float"},
      {"double", "string"},          {"string", "string"},         {"", "string"},
      {"phone  number", "string"},   {"\tint\n", "integer"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(NormalizeDataType(r.raw), r.canonical) << '"' << r.raw << '"';
  }
}

}  // namespace
}  // namespace quorvel::infer

namespace quorvel::infer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Counting from the right, every second digit is doubled, less 9 if above 9, and the sum must be a
// multiple of 10. "18" gives 8 + 2 = 10 and is valid; "81" gives 1 + (16 - 9) = 8 and is not.
// Starting from the right is what makes odd lengths such as the 15-digit row work. An empty string
// sums to 0 and is therefore valid.
TEST(LuhnCheck, ChecksumOfDigitStrings) {
  struct Row {
    const char* digits;
    bool valid;
  };
  const Row rows[] = {
      {"", true},
      {"0", true},
      {"79927398713", true},
      {"79927398710", false},
      {"4111111111111111", true},
      {"4111111111111112", false},
      {"5555555555554444", true},
      {"378282246310005", true},
      {"18", true},
      {"81", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LuhnAlgorithm(r.digits), r.valid) << r.digits;
  }
}

// Separators are refused here, not skipped, so a formatted card number must be stripped before
// this check.
TEST(LuhnCheck, NonDigitFailsWithOneLogLine) {
  for (const char* value : {"4111-1111", "4111 1111", "12a"}) {
    // A new capture for each value keeps one value's log text out of the next one's expectations.
    // It has to exist before the call whose output it collects.
    LogCapture capture;
    EXPECT_FALSE(LuhnAlgorithm(value));
    EXPECT_THAT(capture.Text(), ::testing::StartsWith("Error:"));
    // With no newline in the captured text, a second log line would show up as a failure.
    EXPECT_THAT(capture.Text(), Not(HasSubstr("\n")));
  }
}

}  // namespace
}  // namespace quorvel::infer
