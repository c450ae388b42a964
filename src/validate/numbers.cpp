#include "validate/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvel::validate {

std::optional<double> ParseFloat64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod skips leading white space; a value with a blank in front is not a
  // number here.
  const unsigned char first = static_cast<unsigned char>(text.front());
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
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
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace quorvel::validate
