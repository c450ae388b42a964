// Unicode letter case for the matcher: per-code-point simple mappings, so a
// text never changes its number of characters. Bytes that are not valid UTF-8
// are kept as they are rather than replaced, so no input is lost.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::match {

// Simple lower-case mapping of every code point.
std::string UnicodeLower(std::string_view text);

// Simple upper-case mapping of every code point.
std::string UnicodeUpper(std::string_view text);

// True when the two texts are equal under Unicode simple case folding
// (K, k and the Kelvin sign are one letter; "ß" and "ss" are not).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quorvel::match
