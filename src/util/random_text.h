// Random identifiers for names that only need to be distinct within a run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// `length` bytes drawn uniformly from `charset` with the process-wide
// generator (seeded from the clock at start-up). Not for secrets. An empty
// charset gives the empty text.
std::string StringWithCharset(size_t length, std::string_view charset);

}  // namespace quorvel
