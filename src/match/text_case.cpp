#include "match/text_case.h"

#include <utf8proc.h>

namespace quorvel::match {
namespace {

// One step of a UTF-8 walk: the code point at s[i] and its byte length. An
// invalid byte comes back as -1 with length 1.
struct Step {
  utf8proc_int32_t cp;
  size_t len;
};

Step Next(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<size_t>(n)};
}

void AppendCodePoint(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

template <class Map>
std::string MapCase(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Step st = Next(text, i);
    if (st.cp < 0) {
      out.push_back(text[i]);
    } else {
      AppendCodePoint(out, map(st.cp));
    }
    i += st.len;
  }
  return out;
}

// The simple case folding of one code point. utf8proc exposes full folding;
// where that gives a single code point it is the simple folding too. Where it
// expands (ß, ẞ, ﬁ, Greek with iota subscript), the simple folding is the
// simple lower case, except for the dotted capital I, which simple folding
// leaves alone.
utf8proc_int32_t SimpleFold(utf8proc_int32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  utf8proc_int32_t dst[8];
  int boundclass = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(cp, dst, 8, UTF8PROC_CASEFOLD, &boundclass);
  if (n == 1) return dst[0];
  if (cp == 0x130) return cp;
  return utf8proc_tolower(cp);
}

}  // namespace

std::string UnicodeLower(std::string_view text) {
  return MapCase(text, [](utf8proc_int32_t cp) { return utf8proc_tolower(cp); });
}

std::string UnicodeUpper(std::string_view text) {
  return MapCase(text, [](utf8proc_int32_t cp) { return utf8proc_toupper(cp); });
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Step x = Next(a, i);
    Step y = Next(b, j);
    if (x.cp < 0 || y.cp < 0) {
      // Invalid bytes only equal the same byte.
      if (x.cp != y.cp || a[i] != b[j]) return false;
    } else if (x.cp != y.cp && SimpleFold(x.cp) != SimpleFold(y.cp)) {
      return false;
    }
    i += x.len;
    j += y.len;
  }
  return i == a.size() && j == b.size();
}

}  // namespace quorvel::match
