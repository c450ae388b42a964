#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {
namespace {

// The contract read through strtod alone: the whole text, no blank in
// front, a finite result.
std::optional<double> Reference(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const unsigned char first = static_cast<unsigned char>(text.front());
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

TEST(ParseFloat64, ReadsDecimalAndHexadecimalNumbersAndNothingElse) {
  struct Case {
    std::string_view in;
    std::optional<double> out;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"1271.22", 1271.22},
      {".5", 0.5},
      {"-.5", -0.5},
      {"+.5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"123456789012345", 123456789012345.0},
      {"12345678901234567890", 12345678901234567890.0},
      {"0x10", 16},
      {"-0X1p3", -8},
      {"1e400", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"+nan", std::nullopt},
      {"NaN", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,000", std::nullopt},
      {"12abc", std::nullopt},
      {"abc", std::nullopt},
      {"noah.patel@example.co.uk", std::nullopt},
      {"C1000000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFloat64(c.in), c.out) << '"' << c.in << '"';
  }
}

// Every short text over the characters numbers are made of (and the
// letters of "inf", "nan" and hexadecimal floats) reads as strtod reads it.
TEST(ParseFloat64, AgreesWithStrtodOnEveryShortText) {
  const std::string_view alphabet = "019.-+eExXpPinfaNIFA \t";
  std::string text;
  const auto visit = [&](const auto& self, size_t depth) -> void {
    const std::optional<double> got = ParseFloat64(text);
    const std::optional<double> want = Reference(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
    if (got) {
      ASSERT_EQ(*got, *want) << '"' << text << '"';
    }
    if (depth == 0) return;
    for (const char c : alphabet) {
      text.push_back(c);
      self(self, depth - 1);
      text.pop_back();
      if (HasFatalFailure()) return;
    }
  };
  visit(visit, 4);
}

// Whole numbers of eight digits or more read their last eight digits at
// once: each length from 8 to 17 characters, with and without a sign, and
// with each place in turn taken by a character next to the digits in ASCII
// or one that numbers hold, reads as strtod reads it.
TEST(ParseFloat64, AgreesWithStrtodOnLongWholeNumbersWithOneOddCharacter) {
  const std::string_view odd = "/:.eE-+x \x80\xff" "0";
  for (const std::string_view sign : {"", "-", "+"}) {
    for (size_t digits = 8; digits <= 17; ++digits) {
      std::string base(sign);
      for (size_t i = 0; i < digits; ++i) base.push_back(static_cast<char>('1' + (i * 3) % 9));
      ASSERT_EQ(ParseFloat64(base), Reference(base)) << '"' << base << '"';
      for (size_t at = sign.size(); at < base.size(); ++at) {
        for (const char c : odd) {
          std::string text = base;
          text[at] = c;
          ASSERT_EQ(ParseFloat64(text), Reference(text)) << '"' << text << '"';
        }
      }
    }
  }
  EXPECT_EQ(ParseFloat64("1620309002"), 1620309002.0);
  EXPECT_EQ(ParseFloat64("-99999999"), -99999999.0);
  EXPECT_EQ(ParseFloat64("000000000000001"), 1.0);
  EXPECT_EQ(ParseFloat64("999999999999999"), 999999999999999.0);
}

}  // namespace
}  // namespace quorvel
