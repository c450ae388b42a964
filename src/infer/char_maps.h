// Character maps: the symbol each character contributes to a structure mask,
// and the UTF-8 walk every mask, predicate and count is built on.
//
// Two maps exist. The typing map (BuildRuneMap) turns a value into its
// structure mask: "l" lower-case ASCII letter, "L" upper-case ASCII letter,
// "d" ASCII digit, "_" space or underscore, "t" tab, "b" bracket, "c" the
// dollar and pound signs, "s" other punctuation, and / : . , ( ) + - @ # as
// themselves. The validation map (BuildValidationRuneMap) is the same except
// that upper-case letters map to "l" and space, underscore and hyphen to "w"
// (word separator). Every other character, and every byte that is not valid
// UTF-8, maps to the byte 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::infer {

// What a byte that does not start a valid UTF-8 sequence decodes to.
inline constexpr char32_t kInvalidRune = 0xFFFD;
inline constexpr char32_t kPoundSign = 0xA3;

// One character of a UTF-8 string.
struct Rune {
  char32_t cp = kInvalidRune;
  // Bytes consumed; 1 for an invalid byte, so a walk always advances.
  uint32_t size = 1;
};

// Decodes the character starting at byte `pos` (< s.size()). Invalid,
// truncated, overlong and surrogate sequences yield kInvalidRune for their
// first byte only, so each stray byte counts as one character.
Rune DecodeRune(std::string_view s, size_t pos);

// Calls fn(Rune) for each character of `s`, in order.
template <class Fn>
void ForEachRune(std::string_view s, Fn&& fn) {
  for (size_t pos = 0; pos < s.size();) {
    Rune r = DecodeRune(s, pos);
    fn(r);
    pos += r.size;
  }
}

// Character -> mask symbol. Only ASCII and the pound sign have symbols, so
// the map is a small table rather than a hash map; it is cheap to copy.
class RuneMap {
 public:
  // The symbol of `cp`, or 0 when the map does not cover it.
  char Symbol(char32_t cp) const {
    if (cp < ascii_.size()) return ascii_[cp];
    return cp == kPoundSign ? pound_ : 0;
  }
  void Set(char32_t cp, char symbol);

 private:
  std::array<char, 128> ascii_{};
  char pound_ = 0;
};

// The typing map used to build structure masks.
RuneMap BuildRuneMap();

// The validation map used by the predicates. Built once per process on first
// use (thread-safe) and shared read-only afterwards.
const RuneMap& BuildValidationRuneMap();

}  // namespace quorvel::infer
