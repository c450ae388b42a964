/*
 * Picks an encoding from the leading byte-order mark and turns UTF-16 into UTF-8. The decoder
 * keeps no state: it takes one character per call and reports bytes taken and bytes written
 * separately, so a caller can feed it input in pieces. Whole-text conversion detects the mark,
 * drops it and then loops over that decoder.
 */
#include "util/text_encoding.h"

#include <cstdint>

namespace quorvel {
namespace {

// Reads p[0] and p[1], so the caller must have checked that two bytes are available.
uint32_t Unit(const unsigned char* p, bool big_endian) {
  return big_endian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

// Writes 1 to 4 bytes without a terminator and returns how many. U+20AC takes the three-byte
// branch and gives E2 82 AC. Surrogate values are not rejected here; the decoder filters them out
// first.
size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

TextEncoding DetectEncoding(std::string_view head) {
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") return TextEncoding::kUtf8Bom;
  if (head.size() >= 2 && head.substr(0, 2) == "\xFF\xFE") return TextEncoding::kUtf16Le;
  if (head.size() >= 2 && head.substr(0, 2) == "\xFE\xFF") return TextEncoding::kUtf16Be;
  return TextEncoding::kUtf8;
}

size_t ByteOrderMarkSize(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return 0;
    case TextEncoding::kUtf8Bom:
      return 3;
    case TextEncoding::kUtf16Le:
    case TextEncoding::kUtf16Be:
      return 2;
  }
  return 0;
}

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "utf-8";
    case TextEncoding::kUtf8Bom:
      return "utf-8 (byte-order mark)";
    case TextEncoding::kUtf16Le:
      return "utf-16le";
    case TextEncoding::kUtf16Be:
      return "utf-16be";
  }
  return "?";
}

size_t DecodeUtf16Char(const unsigned char* p, size_t size, bool big_endian, bool at_end, char* out,
                       size_t* out_size) {
  if (size < 2) {
    if (size == 0 || !at_end) {
      *out_size = 0;
      return 0;
    }
    *out_size = EncodeUtf8(kReplacement, out);  // a lone trailing byte
    return 1;
  }
  const uint32_t unit = Unit(p, big_endian);
  if (unit < 0xD800 || unit > 0xDFFF) {
    *out_size = EncodeUtf8(unit, out);
    return 2;
  }
  if (unit >= 0xDC00) {  // a low surrogate with no high one before it
    *out_size = EncodeUtf8(kReplacement, out);
    return 2;
  }
  // A high surrogate needs its partner. Before the end of input, taking 0 bytes asks the caller to
  // come back with more.
  if (size < 4) {
    if (!at_end) {
      *out_size = 0;
      return 0;
    }
    *out_size = EncodeUtf8(kReplacement, out);
    return 2;
  }
  // For D83D DE00 the sum below is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second unit is
  // no low surrogate, only the first is consumed, so the second is decoded on its own by the next
  // call.
  const uint32_t low = Unit(p + 2, big_endian);
  if (low < 0xDC00 || low > 0xDFFF) {
    *out_size = EncodeUtf8(kReplacement, out);
    return 2;
  }
  *out_size = EncodeUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
  return 4;
}

std::string ToUtf8(std::string_view bytes) {
  const TextEncoding encoding = DetectEncoding(bytes);
  bytes.remove_prefix(ByteOrderMarkSize(encoding));
  if (encoding != TextEncoding::kUtf16Le && encoding != TextEncoding::kUtf16Be) return std::string(bytes);
  const bool big_endian = encoding == TextEncoding::kUtf16Be;
  std::string out;
  // A two-byte unit becomes at most three UTF-8 bytes, and a four-byte pair becomes four.
  out.reserve(bytes.size() / 2 * 3);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  char utf8[4];
  while (left > 0) {
    size_t written = 0;
    // With at_end true and bytes left, at least one byte is taken, so the loop ends.
    const size_t taken = DecodeUtf16Char(p, left, big_endian, /*at_end=*/true, utf8, &written);
    out.append(utf8, written);
    p += taken;
    left -= taken;
  }
  return out;
}

}  // namespace quorvel
