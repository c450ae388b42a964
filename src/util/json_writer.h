// JsonWriter writes JSON in the program's one output form: members in the
// order the caller writes them (record fields in declaration order), map
// members sorted by key bytes, "<" ">" "&" escaped as \u003c \u003e \u0026,
// numbers in their shortest exact form (1 not 1.0), and, when indenting, two
// blanks per level. Every JSON document the program emits goes through it.
//
// Records provide `void WriteJson(JsonWriter&, const Record&)`; the generic
// `WriteValue` below handles scalars, optionals, vectors and maps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace quorvel {

class JsonWriter {
 public:
  // indent: two blanks per level and members on their own lines; otherwise
  // the compact form.
  explicit JsonWriter(bool indent = true) : indent_(indent) {}

  // Large documents need not be held whole: with a sink, the text written
  // so far is handed to `sink` whenever a container closes and at least
  // `threshold` bytes are waiting, and str()/Take() hold only the rest.
  using Sink = std::function<void(std::string_view)>;
  void SetSink(Sink sink, size_t threshold = 1 << 16) {
    sink_ = std::move(sink);
    sink_threshold_ = threshold;
  }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next value is the member `key` of the enclosing object.
  void Key(std::string_view key);

  void String(std::string_view value);
  void Int(int64_t value);
  void Uint(uint64_t value);
  // A non-finite value has no JSON form: it is written as null and the
  // writer's status records the failure.
  void Double(double value);
  void Bool(bool value);
  void Null();
  // Already-serialised JSON written as it stands (no re-indentation).
  void Raw(std::string_view json);

  // The text so far. Call after the outermost value is closed.
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  // Failure of an unsupported value (a NaN or infinite number), if any.
  const Status& status() const { return status_; }

 private:
  void BeforeValue();
  void Newline();
  void Open(char bracket);
  void Close();

  bool indent_;
  std::string out_;
  // One entry per open container: number of values written in it so far.
  std::vector<int> counts_;
  // One entry per open container: its closing bracket.
  std::string closers_;
  bool after_key_ = false;
  Status status_;
  Sink sink_;
  size_t sink_threshold_ = 0;
};

// Appends `value` as a JSON string literal with the writer's escaping.
void AppendJsonString(std::string& out, std::string_view value);

// ---- generic values -------------------------------------------------------

inline void WriteValue(JsonWriter& w, const std::string& v) { w.String(v); }
inline void WriteValue(JsonWriter& w, std::string_view v) { w.String(v); }
inline void WriteValue(JsonWriter& w, const char* v) { w.String(v); }
inline void WriteValue(JsonWriter& w, bool v) { w.Bool(v); }
inline void WriteValue(JsonWriter& w, double v) { w.Double(v); }
inline void WriteValue(JsonWriter& w, float v) { w.Double(v); }
template <class T>
  requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
void WriteValue(JsonWriter& w, T v) {
  w.Int(v);
}
template <class T>
  requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
void WriteValue(JsonWriter& w, T v) {
  w.Uint(v);
}

// Any parsed JSON value, written with this writer's conventions (object
// members in byte order, numbers in shortest form).
void WriteValue(JsonWriter& w, const nlohmann::json& v);

// Records: found by argument-dependent lookup.
template <class T>
  requires requires(JsonWriter& w, const T& v) { WriteJson(w, v); }
void WriteValue(JsonWriter& w, const T& v) {
  WriteJson(w, v);
}

template <class T>
void WriteValue(JsonWriter& w, const std::optional<T>& v);
template <class T>
void WriteValue(JsonWriter& w, const std::shared_ptr<T>& v);
template <class T>
void WriteValue(JsonWriter& w, const std::vector<T>& v);
template <class K, class V, class C, class A>
void WriteValue(JsonWriter& w, const std::map<K, V, C, A>& v);
template <class T>
void WriteValue(JsonWriter& w, const std::set<T>& v);

// Optional and pointer values: null when absent.
template <class T>
void WriteValue(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    WriteValue(w, *v);
  } else {
    w.Null();
  }
}
template <class T>
void WriteValue(JsonWriter& w, const std::shared_ptr<T>& v) {
  if (v) {
    WriteValue(w, *v);
  } else {
    w.Null();
  }
}

template <class T>
void WriteValue(JsonWriter& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& item : v) WriteValue(w, item);
  w.EndArray();
}
template <class T>
void WriteValue(JsonWriter& w, const std::set<T>& v) {
  w.BeginArray();
  for (const auto& item : v) WriteValue(w, item);
  w.EndArray();
}

// The text of a map key: strings as they are, integers in decimal.
inline std::string JsonKeyText(const std::string& k) { return k; }
template <class K>
  requires std::is_integral_v<K>
std::string JsonKeyText(K k) {
  return std::to_string(k);
}

// Map members in ascending byte order of their key text, whatever the map's
// own order (integer keys sort as the decimal texts they are written as).
template <class Map>
void WriteMapSorted(JsonWriter& w, const Map& m) {
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> entries;
  entries.reserve(m.size());
  for (const auto& [k, v] : m) entries.emplace_back(JsonKeyText(k), &v);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  w.BeginObject();
  for (const auto& [k, v] : entries) {
    w.Key(k);
    WriteValue(w, *v);
  }
  w.EndObject();
}

template <class K, class V, class C, class A>
void WriteValue(JsonWriter& w, const std::map<K, V, C, A>& v) {
  if constexpr (std::is_same_v<K, std::string> && std::is_same_v<C, std::less<std::string>>) {
    // std::map<std::string> is already in byte order.
    w.BeginObject();
    for (const auto& [k, val] : v) {
      w.Key(k);
      WriteValue(w, val);
    }
    w.EndObject();
  } else {
    WriteMapSorted(w, v);
  }
}

// Writes a member: key then value.
template <class T>
void WriteMember(JsonWriter& w, std::string_view key, const T& value) {
  w.Key(key);
  WriteValue(w, value);
}

// Serialises one value as an indented document ending in a line feed.
template <class T>
Result<std::string> ToJsonDocument(const T& value) {
  JsonWriter w(true);
  WriteValue(w, value);
  if (!w.status().ok()) return w.status().error();
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

// Serialises one value in compact form.
template <class T>
Result<std::string> ToJsonCompact(const T& value) {
  JsonWriter w(false);
  WriteValue(w, value);
  if (!w.status().ok()) return w.status().error();
  return w.Take();
}

}  // namespace quorvel
