/*
 * Formats doubles from their shortest round-trip digits and handles ASCII letter case. Both number
 * formatters deal with zero and non-finite values first, then split the value into digits and a
 * decimal point position, and differ only in when they switch to an exponent and how they pad it.
 */
#include "util/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quorvel {
namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero value:
// value = 0.d1d2d3... * 10^point.
struct Digits {
  std::string digits;
  int point = 0;
  bool negative = false;
};

// Reparses the scientific output of to_chars: 1500 is written as "1.5e+03", which gives digits
// "15" and point 4, since 0.15 * 10^4 = 1500. Zero and non-finite values must be handled by the
// caller.
Digits ShortestDigits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  for (char c : mantissa) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exponent + 1;
  return d;
}

// Three cases by where the point falls: 0.00015 (digits "15", point -3) gets zeros in front, 1500
// (point 4) gets zeros behind, and 12.5 (digits "125", point 2) is split.
std::string PlainForm(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

std::string ExponentForm(const Digits& d, bool two_digit_exponent) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  // One digit stands before the point here, not none, so the exponent is one less than `point`:
  // 1500000 has point 7 and prints e+06, or e+6 without padding.
  int exp = d.point - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  int mag = std::abs(exp);
  if (two_digit_exponent && mag < 10) out += '0';
  out += std::to_string(mag);
  return out;
}

}  // namespace

std::string FormatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  Digits d = ShortestDigits(value);
  // The %g rule for shortest digits: plain from 1e-4 up to, not including,
  // 1e6, so 1500000 prints as 1.5e+06.
  int exp = d.point - 1;
  if (exp < -4 || exp >= 6) return ExponentForm(d, true);
  return PlainForm(d);
}

std::string FormatJsonNumber(double value) {
  // Also catches -0.0, which loses its sign. Without this return zero would fall below 1e-6 and
  // take the exponent form.
  if (value == 0) return "0";
  if (!std::isfinite(value)) return "null";
  Digits d = ShortestDigits(value);
  double magnitude = std::fabs(value);
  if (magnitude < 1e-6 || magnitude >= 1e21) return ExponentForm(d, false);
  return PlainForm(d);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Folds byte by byte instead of calling AsciiLower twice, so nothing is allocated.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace quorvel
