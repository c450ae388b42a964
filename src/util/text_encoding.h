// Input encodings the program accepts, told apart by a byte-order mark:
// UTF-8 (with or without the mark) and UTF-16 in either byte order (with the
// mark only). Everything past the reader works on UTF-8, so UTF-16 is
// transcoded as it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

enum class TextEncoding {
  kUtf8,        // no byte-order mark: taken as UTF-8 (not checked)
  kUtf8Bom,     // EF BB BF
  kUtf16Le,     // FF FE
  kUtf16Be,     // FE FF
};

// The encoding the first bytes of an input announce. Needs the first three
// bytes to tell a UTF-8 mark; fewer only when the input is that short.
TextEncoding DetectEncoding(std::string_view head);

// Length of the encoding's byte-order mark (0 for kUtf8).
size_t ByteOrderMarkSize(TextEncoding encoding);

// "utf-8", "utf-8 (byte-order mark)", "utf-16le", "utf-16be".
const char* EncodingName(TextEncoding encoding);

// Decodes one character of UTF-16 from `p` (`size` bytes available) and
// appends its UTF-8 form to `out` (at most 4 bytes). Returns the bytes taken:
// 2, or 4 for a surrogate pair; 0 when `size` is too short to tell and more
// input may follow (`at_end` false). Unpaired surrogates and, at the end, a
// lone trailing byte decode as U+FFFD. `out_size` receives the bytes written.
size_t DecodeUtf16Char(const unsigned char* p, size_t size, bool big_endian, bool at_end, char* out,
                       size_t* out_size);

// `bytes` as UTF-8 text without a byte-order mark: a UTF-8 mark is dropped,
// UTF-16 (told by its mark) is transcoded, anything else is returned as is.
std::string ToUtf8(std::string_view bytes);

}  // namespace quorvel
