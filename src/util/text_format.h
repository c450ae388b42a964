// Text forms of values shared by the logger, messages and the JSON writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The shortest decimal that reads back as exactly `value`, in the form used
// for messages and log lines: plain notation, switching to an exponent
// ("1.5e+06", "1e-05") when the decimal exponent is below -4 or at least 6.
std::string FormatReal(double value);

// The JSON number form: shortest exact digits, "1" not "1.0", exponent form
// ("1e-7", "1e+21") only below 1e-6 or from 1e21 up. Non-finite values have no
// JSON form; callers check std::isfinite first.
std::string FormatJsonNumber(double value);

// ASCII lower/upper case of a whole text (bytes >= 0x80 are kept as they are).
std::string AsciiLower(std::string_view text);

// Equality ignoring ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace quorvel
