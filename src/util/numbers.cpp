#include "util/numbers.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

// Whether the eight bytes of `chunk` are all ASCII digits.
bool EightDigits(uint64_t chunk) {
  // Each byte is 0x30 to 0x39: its high nibble is 3, and adding 6 does not
  // carry into it.
  return ((chunk & 0xF0F0F0F0F0F0F0F0ull) | (((chunk + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
         0x3333333333333333ull;
}

// The number eight ASCII digits spell, the first in the lowest byte (as a
// little-endian load puts them): pairs, then fours, then the eight, each
// step one multiplication for all lanes instead of a chain of eight.
uint32_t EightDigitsValue(uint64_t chunk) {
  uint64_t v = chunk - 0x3030303030303030ull;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<double> ParseFloat64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Whole numbers of up to 15 digits, the bulk of numeric columns
  // (identifiers, timestamps, counts), are exact as doubles: read them
  // digit by digit, the last eight at once when there are that many.
  // Anything else goes on to the general reading below.
  if (text.size() <= 16) {
    const bool negative = text.front() == '-';
    const size_t from = negative ? 1 : 0;
    if (text.size() > from && text.size() - from <= 15) {
      const size_t last = text.size() >= from + 8 ? text.size() - 8 : text.size();
      uint64_t n = 0;
      size_t i = from;
      for (; i < last; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        if (digit > 9) break;
        n = n * 10 + digit;
      }
      if (i == last && last < text.size()) {
        uint64_t chunk;
        std::memcpy(&chunk, text.data() + last, 8);
        if (EightDigits(chunk)) {
          n = n * 100000000 + EightDigitsValue(chunk);
          i = text.size();
        }
      }
      if (i == text.size()) {
        const auto value = static_cast<double>(n);
        return negative ? -value : value;
      }
    }
  }
  // strtod skips leading white space; a value with a blank in front is not a
  // number here.
  const unsigned char first = static_cast<unsigned char>(text.front());
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
  // from_chars reads what strtod reads except a leading "+" and hexadecimal
  // floats, and reports values beyond the double range instead of rounding
  // them; only those go on to strtod, so plain decimals and plain text (the
  // bulk of any column) are decided without a copy.
  std::string_view body = text;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  }
  // Only a digit, a "-" or a "." can start a finite number; anything else is
  // text, or "inf" or "nan", which are not numbers here either. Most cells
  // of a text column end here.
  const unsigned char lead = static_cast<unsigned char>(body.front());
  if ((lead < '0' || lead > '9') && lead != '-' && lead != '.') return std::nullopt;
  double fast = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), fast);
  if (ec == std::errc() && ptr == body.data() + body.size()) {
    // from_chars also reads "inf", "infinity" and "nan": not numbers here.
    if (!std::isfinite(fast)) return std::nullopt;
    return fast;
  }
  // strtod's hexadecimal form: an optional "-", then "0x" or "0X".
  const std::string_view digits = body.front() == '-' ? body.substr(1) : body;
  const bool hexadecimal = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (!hexadecimal && ec != std::errc::result_out_of_range) return std::nullopt;
  // strtod needs a terminated copy; short values stay on the stack.
  char small[64];
  std::string large;
  const char* begin;
  if (text.size() < sizeof small) {
    text.copy(small, text.size());
    small[text.size()] = '\0';
    begin = small;
  } else {
    large.assign(text);
    begin = large.c_str();
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end != begin + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<uint64_t> WholeNumberSetting(const char* name) {
  const char* configured = std::getenv(name);
  if (configured == nullptr) return std::nullopt;
  const char* digits = configured;
  // strtoull would take a minus sign and wrap the number round.
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  if (*digits == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(digits, &end, 10);
  if (end == digits || *end != '\0' || errno == ERANGE) return std::nullopt;
  return static_cast<uint64_t>(n);
}

}  // namespace quorvel
