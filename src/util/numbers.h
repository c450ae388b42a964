// Number parsing shared by the profile pass, rule inference and the numeric
// outlier scorer.
#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// The whole of `text` as a 64-bit float: optional sign, decimal digits with
// an optional fraction and exponent, or hexadecimal floats; the result is
// always finite. "inf", "infinity" and "nan" (any letter case, any sign),
// surrounding blanks, trailing garbage and finite literals beyond the double
// range fail.
std::optional<double> ParseFloat64(std::string_view text);

}  // namespace quorvel
