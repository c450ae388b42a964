#include "infer/luhn.h"

#include <string>

#include "util/logger.h"

namespace quorvel::infer {

bool LuhnAlgorithm(std::string_view digits) {
  int sum = 0;
  // Walking from the check digit leftwards, every second digit is doubled.
  bool doubled = false;
  for (size_t i = digits.size(); i-- > 0;) {
    char c = digits[i];
    if (c < '0' || c > '9') {
      LogDebug("Error:", "luhn: invalid digit '" + std::string(1, c) + "' in \"" + std::string(digits) + "\"");
      return false;
    }
    int d = c - '0';
    if (doubled) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

}  // namespace quorvel::infer
