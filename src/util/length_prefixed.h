// Texts kept behind their length, for tables of many short texts (the value
// dictionaries, the fuzzy matcher's values): the length in groups of 7 bits,
// low bits first, the top bit set on every byte but the last, then the
// bytes. A text below 128 bytes costs one byte more than itself, and the
// table holds one pointer or offset for it instead of a pointer and a
// length; the length sits in the same cache line as the first bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// The most bytes a length takes.
inline constexpr size_t kMaxLengthPrefix = 10;

// Writes the length of a text of `length` bytes into `out`, which has room
// for kMaxLengthPrefix bytes; returns the bytes written.
inline size_t WriteLengthPrefix(size_t length, char* out) {
  size_t n = 0;
  do {
    out[n++] = static_cast<char>((length & 0x7F) | (length > 0x7F ? 0x80 : 0));
    length >>= 7;
  } while (length > 0);
  return n;
}

// The text whose length starts at `p`.
inline std::string_view ReadLengthPrefixed(const char* p) {
  size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    length |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return std::string_view(p, length);
}

}  // namespace quorvel
