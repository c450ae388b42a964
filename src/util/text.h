// Small text helpers on the hot path: white-space trimming and case-blind
// comparisons that allocate nothing.
#pragma once

#include <string_view>

namespace quorvel {

// Trims Unicode white space (ASCII blanks, tabs, line ends, and the
// non-ASCII spaces such as U+00A0, U+2000..U+200A, U+3000) from both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace quorvel
