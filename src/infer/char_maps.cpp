/*
 * Decodes UTF-8 one character at a time and fills the tables that give each character its mask
 * symbol. Both maps come from BuildMap, whose flag changes only the upper-case letters and the
 * word separators. An edit to any other symbol there therefore changes typing and validation
 * together.
 */
#include "infer/char_maps.h"

#include <mutex>

#include <utf8proc.h>

namespace quorvel::infer {

Rune DecodeRune(std::string_view s, size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return Rune{b, 1};
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                        static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  // utf8proc reports a malformed sequence as a negative length. Size 1 lets the walk resume at the
  // very next byte, which may start a valid character.
  if (n <= 0 || cp < 0) return Rune{kInvalidRune, 1};
  return Rune{static_cast<char32_t>(cp), static_cast<uint32_t>(n)};
}

void RuneMap::Set(char32_t cp, char symbol) {
  if (cp < ascii_.size()) {
    // Characters beyond ASCII other than the pound sign are dropped without notice, since the
    // table has no slot for them.
    ascii_[cp] = symbol;
  } else if (cp == kPoundSign) {
    pound_ = symbol;
  }
}

namespace {

void SetAll(RuneMap& m, std::string_view chars, char symbol) {
  for (char c : chars) m.Set(static_cast<unsigned char>(c), symbol);
}

RuneMap BuildMap(bool validation) {
  RuneMap m;
  for (char c = 'a'; c <= 'z'; ++c) m.Set(c, 'l');
  for (char c = 'A'; c <= 'Z'; ++c) m.Set(c, validation ? 'l' : 'L');
  for (char c = '0'; c <= '9'; ++c) m.Set(c, 'd');
  m.Set('\t', 't');
  SetAll(m, "{}[]<>", 'b');
  m.Set('$', 'c');
  m.Set(kPoundSign, 'c');
  SetAll(m, "\\'\"*=~;?!|%^&", 's');
  for (char c : std::string_view("/:.,()+-@#")) m.Set(static_cast<unsigned char>(c), c);
  // Applied last: the validation map treats the hyphen as a word separator.
  SetAll(m, validation ? " _-" : " _", validation ? 'w' : '_');
  return m;
}

}  // namespace

RuneMap BuildRuneMap() { return BuildMap(false); }

const RuneMap& BuildValidationRuneMap() {
  static std::once_flag once;
  static RuneMap map;
  std::call_once(once, [] { map = BuildMap(true); });
  return map;
}

}  // namespace quorvel::infer
