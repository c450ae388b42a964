// The Luhn check digit (ISO/IEC 7812-1), the checksum of payment card numbers.
#pragma once

#include <string_view>

namespace quorvel::infer {

// True when `digits` (ASCII digits only, check digit last) passes the Luhn
// check; an empty string passes. Any other character fails the check and is
// logged as an error, so callers strip separators first.
bool LuhnAlgorithm(std::string_view digits);

}  // namespace quorvel::infer
