/*
 * Decides whether a piece of text fits a given kind of value, and maps data-type aliases to
 * canonical names. The card, phone and currency checks first reduce the value to its ASCII letters
 * and digits through the shared validation map, then let ParseInt64 turn down leftover letters,
 * empty results and overflow. Email and date checks rely on their own parsers, while floats must
 * pass a syntax check before strtod sees them. Only NormalizeDataType trims its input.
 */
#include "infer/predicates.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <utility>

#include <utf8proc.h>

#include "infer/calendar_date.h"
#include "infer/email_address.h"
#include "util/text.h"
#include "infer/luhn.h"

namespace quorvel::infer {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits count as well as letters. Both letter symbols are listed because the typing map keeps
// upper case apart as 'L' while the validation map does not.
bool IsLetterClass(char symbol) { return symbol == 'l' || symbol == 'L' || symbol == 'd'; }

// True when `s` has the syntax of a finite float literal.
bool IsFiniteFloatSyntax(std::string_view s) {
  size_t i = 0;
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) i = 2;
  auto is_mantissa_digit = hex ? IsHexDigit : IsDigit;
  // Counts digits on both sides of the point together, so "5." and ".5" pass but "." fails. Words
  // such as "inf" and "nan" also stop here with no digits.
  size_t digits = 0;
  while (i < s.size() && is_mantissa_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_mantissa_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  char exp_lower = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] == exp_lower || s[i] == exp_lower - 'a' + 'A')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  } else if (hex) {
    // A hexadecimal float must give its binary exponent.
    return false;
  }
  // Anything left over fails the literal. This matters because strtod would quietly stop at the
  // first character it cannot use.
  return i == s.size();
}

// Whether a syntactically valid finite literal overflows a double. Parsed in
// the "C" locale so the decimal point never depends on the process locale.
bool OverflowsDouble(std::string_view literal) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string buf(literal);
  double v = strtod_l(buf.c_str(), nullptr, c_locale);
  return std::isinf(v);
}

// Combining marks are not in these categories, so "é" passes as one code point but fails when
// written as "e" plus a separate accent.
bool IsLetter(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Covers more than decimal digits: "½" and the Roman numeral characters count too.
bool IsNumber(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

template <class Accept>
bool EveryCharacter(std::string_view value, Accept accept) {
  const RuneMap& map = BuildValidationRuneMap();
  bool ok = true;
  // After the first failure `accept` is no longer called, though the walk still runs to the end.
  ForEachRune(value, [&](Rune r) { ok = ok && (map.Symbol(r.cp) == 'w' || accept(r.cp)); });
  return ok;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulated as a negative number so INT64_MIN fits.
  int64_t v = 0;
  constexpr int64_t kMin = INT64_MIN;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    int d = s[i] - '0';
    // The first test keeps v * 10 from overflowing, the second keeps the subtraction in range.
    // With v = -922337203685477580, a next digit 8 lands exactly on INT64_MIN and is accepted,
    // while 9 would pass below it and is refused.
    if (v < kMin / 10 || v * 10 < kMin + d) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // Text without a minus sign that reaches INT64_MIN means 9223372036854775808, one more than
  // int64_t holds, and negating it would overflow.
  if (v == kMin) return std::nullopt;
  return -v;
}

bool IsEmail(std::string_view value) { return ParseMailAddress(value).has_value(); }

bool IsRoutableEmail(std::string_view value) {
  std::optional<MailAddress> mail = ParseMailAddress(value);
  if (!mail) return false;
  const std::string_view address = mail->Address;
  // A quoted local part may hold '@' itself, so the search runs from the end: "a@b"@x.org gives
  // x.org.
  const std::string_view domain = address.substr(address.rfind('@') + 1);
  if (!domain.empty() && domain.front() == '[') return true;
  const size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view top = domain.substr(dot + 1);
  if (top.size() < 2) return false;
  // ASCII letters, the "xn--" form of an internationalised label, or the
  // label itself in UTF-8.
  if (top.starts_with("xn--")) return true;
  bool letters = true, utf8 = false;
  for (char c : top) {
    const auto b = static_cast<unsigned char>(c);
    utf8 = utf8 || b >= 0x80;
    letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  return letters || utf8;
}

int CountDigits(std::string_view value) {
  int n = 0;
  for (char c : value) n += c >= '0' && c <= '9';
  return n;
}

bool IsCreditCard(std::string_view value) {
  std::string digits = RemoveSpecialChars(value);
  // Letters survive the stripping, so ParseInt64 must run before LuhnAlgorithm, which would log
  // each one as an error. Sixteen digits always fit in 64 bits.
  return digits.size() == 16 && ParseInt64(digits) && infer::LuhnAlgorithm(digits);
}

bool IsPhoneNumber(std::string_view value) {
  // Stripping removes '+', blanks and brackets, so "+1 (23) 45" is parsed as 12345. The prefix and
  // the length of 10 bytes are then read from the original value.
  if (value.empty() || !ParseInt64(RemoveSpecialChars(value))) return false;
  return value[0] == '0' || (value[0] == '+' && value.size() > 9);
}

bool IsCurrency(std::string_view value) {
  if (value.empty() || !ParseInt64(RemoveSpecialChars(value))) return false;
  // DecodeRune needs a non-empty value, which the check above ensures. Decoding rather than
  // reading value[0] is what recognises "£", two bytes in UTF-8.
  return BuildValidationRuneMap().Symbol(DecodeRune(value, 0).cp) == 'c';
}

bool IsInteger(std::string_view value) { return ParseInt64(value).has_value(); }

bool ValidateInteger(std::string_view value) { return IsInteger(value); }

bool IsFloat(std::string_view value) {
  std::string_view body = value;
  // Only one sign is removed, so "+-1" still fails the syntax check.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  return IsFiniteFloatSyntax(body) && !OverflowsDouble(value);
}

bool IsBool(std::string_view value) {
  // "1" and "0" also satisfy IsInteger and IsFloat, so a caller that tries several predicates has
  // to settle which one wins.
  static constexpr std::string_view kBools[] = {"1", "t", "T", "true", "TRUE", "True",
                                                "0", "f", "F", "false", "FALSE", "False"};
  for (std::string_view b : kBools) {
    if (value == b) return true;
  }
  return false;
}

bool IsDate(std::string_view value) { return ParseCalendarDate(value); }

bool HasLength(std::string_view value) { return value.size() >= 2; }

bool ValidateOnlyLetters(std::string_view value) { return EveryCharacter(value, IsLetter); }

bool ValidateAlphaNumeric(std::string_view value) {
  return EveryCharacter(value, [](char32_t cp) { return IsLetter(cp) || IsNumber(cp); });
}

std::string RemoveSpecialChars(std::string_view value) {
  return RemoveSpecialCharsRuneMap(value, BuildValidationRuneMap());
}

std::string RemoveSpecialCharsRuneMap(std::string_view value, const RuneMap& runeMap) {
  std::string out;
  size_t pos = 0;
  ForEachRune(value, [&](Rune r) {
    // The lambda gets no offset, so `pos` repeats the walk's position to slice out the original
    // bytes. It must advance for dropped characters too.
    if (IsLetterClass(runeMap.Symbol(r.cp))) out.append(value.substr(pos, r.size));
    pos += r.size;
  });
  return out;
}

std::string_view NormalizeDataType(std::string_view raw) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"cc", "creditcard"},         {"creditcard", "creditcard"}, {"credit card", "creditcard"},
      {"int", "integer"},           {"integer", "integer"},       {"tel", "phonenumber"},
      {"phone", "phonenumber"},     {"telephone", "phonenumber"}, {"phonenumber", "phonenumber"},
      {"phone number", "phonenumber"}, {"bool", "bool"},          {"boolean", "bool"},
      {"date", "date"},             {"datetime", "date"},         {"timestamp", "date"},
      {"money", "currency"},        {"currency", "currency"},     {"email", "email"},
      {"e-mail", "email"},          {"float", "float"},           {"float64", "float"},
  };
  std::string lower;
  lower.reserve(raw.size());
  ForEachRune(raw, [&](Rune r) {
    // Four bytes is the longest UTF-8 encoding. An invalid input byte arrives as U+FFFD and is
    // written out as that character, so it matches no alias.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp)), buf);
    lower.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  });
  std::string_view key = TrimSpace(lower);
  for (const auto& [alias, canonical] : kAliases) {
    // Returns the table's literal and not `key`, which points into the local `lower` and would
    // dangle.
    if (key == alias) return canonical;
  }
  return "string";
}

}  // namespace quorvel::infer
