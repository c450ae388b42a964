// Number parsing shared by the profile pass, rule inference and the numeric
// outlier scorer, and the numeric settings read from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

// The whole of `text` as a 64-bit float: optional sign, decimal digits with
// an optional fraction and exponent, or hexadecimal floats; the result is
// always finite. "inf", "infinity" and "nan" (any letter case, any sign),
// surrounding blanks, trailing garbage and finite literals beyond the double
// range fail.
std::optional<double> ParseFloat64(std::string_view text);

// The environment variable `name` as a whole number of zero or more: decimal
// digits, after blanks and a plus sign if any, and nothing else. Unset,
// empty, negative, beyond 64 bits or with anything else in it: none.
std::optional<uint64_t> WholeNumberSetting(const char* name);

}  // namespace quorvel
