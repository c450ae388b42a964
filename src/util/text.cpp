/*
 * Strips white space from both ends by shrinking the view, so the result points into the caller's
 * bytes and lasts only as long as they do. ASCII bytes are tested one at a time; a byte of 0x80 or
 * above goes to a matcher for whole multi-byte spaces, which compares UTF-8 bytes without decoding
 * them.
 */
#include "util/text.h"

namespace quorvel {
namespace {

inline bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the Unicode white-space character starting at s[0], 0 if none.
size_t LeadingWideSpace(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    // U+2000..U+200A, U+2028, U+2029 and U+202F.
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The match must fill the whole suffix: a tail C2 A0 xx matches with length 2, not 3, so it is not
// cut.
size_t TrailingWideSpace(std::string_view s) {
  for (size_t n : {size_t{2}, size_t{3}}) {
    if (s.size() >= n && LeadingWideSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!IsAsciiSpace(c)) break;
      s.remove_prefix(1);
    } else if (size_t n = LeadingWideSpace(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!IsAsciiSpace(c)) break;
      s.remove_suffix(1);
    } else if (size_t n = TrailingWideSpace(s)) {
      s.remove_suffix(n);
    } else {
      break;
    }
  }
  return s;
}

}  // namespace quorvel
