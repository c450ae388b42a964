/*
 * Builds JSON text in a string buffer from a sequence of calls. Each value or key first passes
 * through BeforeValue, which uses the stack of per-container counts to decide on commas and line
 * breaks, and then appends its own text. Open and Close push and pop the count and bracket stacks
 * together, so the depth of either gives the indentation. Callers must match each Begin with its
 * End and follow each Key with exactly one value. WriteValue drives the same calls recursively for
 * an already parsed document.
 */
#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include "util/text_format.h"

namespace quorvel {

namespace {

const char kHex[] = "0123456789abcdef";

// Writes four hex digits, highest first, so `code` must fit in 16 bits: 0x1F gives the digits 0,
// 0, 1, f.
void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view value) {
  out.push_back('"');
  size_t i = 0;
  while (i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(value, i);
    if (len == 0) {
      // Invalid UTF-8 becomes the replacement character, so the output is
      // always valid JSON text.
      out += "\\ufffd";
      // Skips a single byte, so the rest of a broken sequence is judged afresh: E2 82 followed by
      // "A" gives two replacement characters and then the "A".
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escape them for pages that
    // embed our JSON.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
      // The last byte is 0xA8 or 0xA9, so its low bit selects 0x2028 or 0x2029.
      AppendUnicodeEscape(out, 0x2028u | (static_cast<unsigned char>(value[i + 2]) & 1u));
    } else {
      out.append(value.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

void JsonWriter::Newline() {
  if (!indent_) return;
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

// A value straight after its key uses up the flag and adds nothing, so a member is counted once,
// at its key. Otherwise a comma precedes every entry but the container's first. At the top level
// no count exists and nothing is written.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!counts_.empty()) {
    if (counts_.back() > 0) out_.push_back(',');
    ++counts_.back();
    Newline();
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  counts_.push_back(0);
  closers_.push_back(bracket == '{' ? '}' : ']');
}

// Writes the bracket that matches the innermost open container.
void JsonWriter::Close() {
  int n = counts_.back();
  char closer = closers_.back();
  counts_.pop_back();
  closers_.pop_back();
  // The pops come first so that the bracket is indented at the parent's depth. An empty container
  // stays on one line, as {} or [].
  if (n > 0) Newline();
  out_.push_back(closer);
  if (sink_ && out_.size() >= sink_threshold_) {
    // The sink gets a view of out_ that the clear below invalidates, so it must use or copy the
    // text before it returns. Later commas and indentation are unaffected, as they depend on
    // counts_ and not on the text.
    sink_(out_);
    out_.clear();
  }
}

void JsonWriter::BeginObject() { Open('{'); }

void JsonWriter::EndObject() { Close(); }

void JsonWriter::BeginArray() { Open('['); }

void JsonWriter::EndArray() { Close(); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  // Set only after BeforeValue has run for the key itself; the next value then follows the colon
  // without a comma or line break.
  after_key_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Uint(uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    // Only the first failure is kept. Writing goes on with null so that the text stays well
    // formed.
    if (status_.ok()) status_ = Error("json: unsupported value: " + FormatReal(value));
    out_ += "null";
    return;
  }
  out_ += FormatJsonNumber(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

void WriteValue(JsonWriter& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      // nlohmann's default object keeps its members in key order already.
      w.BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.Key(it.key());
        WriteValue(w, it.value());
      }
      w.EndObject();
      break;
    }
    case nlohmann::json::value_t::array:
      w.BeginArray();
      for (const auto& item : v) WriteValue(w, item);
      w.EndArray();
      break;
    case nlohmann::json::value_t::string: w.String(v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::boolean: w.Bool(v.get<bool>()); break;
    case nlohmann::json::value_t::number_integer: w.Int(v.get<int64_t>()); break;
    // Kept apart from the signed case so that values above the int64_t maximum keep their sign and
    // size.
    case nlohmann::json::value_t::number_unsigned: w.Uint(v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: w.Double(v.get<double>()); break;
    // Null lands here, as do the library's binary and discarded kinds.
    default: w.Null(); break;
  }
}

}  // namespace quorvel
