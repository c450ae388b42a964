// Reading JSON documents into records. Documents are parsed with
// nlohmann-json and then bound to record fields the way every document of the
// program is read:
//   - a member matches a field by its key ignoring letter case ("Flows"
//     fills `flows`; an exact match wins when both spellings occur);
//   - members that match no field are ignored, missing ones leave the field
//     as it was (empty for a new record), null leaves scalars alone and
//     empties containers and optionals;
//   - a member of the wrong JSON type is skipped and remembered; the rest of
//     the document is still read and the first such mismatch is reported.
//
// Records provide `void ReadJson(JsonReader&, const Json&, Record&)`, which
// calls `reader.Field(object, "key", record.Member)` for each member.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace quorvel {

using Json = nlohmann::json;

class JsonReader {
 public:
  // The member of `object` named `key`: an exact match, else the first member
  // whose name equals it ignoring ASCII case; nullptr when none.
  static const Json* Find(const Json& object, std::string_view key);

  template <class T>
  void Field(const Json& object, std::string_view key, T& out) {
    if (!object.is_object()) return;
    const Json* member = Find(object, key);
    if (member == nullptr) return;
    path_.emplace_back(key);
    Read(*member, out);
    path_.pop_back();
  }

  void Read(const Json& v, std::string& out);
  void Read(const Json& v, bool& out);
  void Read(const Json& v, double& out);
  void Read(const Json& v, float& out);
  // Any JSON value, kept as it is.
  void Read(const Json& v, Json& out) { out = v; }

  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  void Read(const Json& v, T& out) {
    if (v.is_null()) return;
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(u);
        return;
      }
    } else if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
            i <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(i);
          return;
        }
      } else if (i >= 0 && static_cast<uint64_t>(i) <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return;
      }
    }
    Mismatch(v, "integer");
  }

  template <class T>
  void Read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    Read(v, *out);
  }

  template <class T>
  void Read(const Json& v, std::shared_ptr<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!out) out = std::make_shared<T>();
    Read(v, *out);
  }

  template <class T>
  void Read(const Json& v, std::vector<T>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) return Mismatch(v, "array");
    out.clear();
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      path_.push_back(std::to_string(i));
      out.emplace_back();
      Read(v[i], out.back());
      path_.pop_back();
    }
  }

  template <class T>
  void Read(const Json& v, std::set<T>& out) {
    std::vector<T> items;
    Read(v, items);
    out = std::set<T>(items.begin(), items.end());
  }

  // Maps keyed by text; existing entries of `out` are kept and overwritten
  // member by member.
  template <class V, class C, class A>
  void Read(const Json& v, std::map<std::string, V, C, A>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_object()) return Mismatch(v, "object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      path_.push_back(it.key());
      Read(it.value(), out[it.key()]);
      path_.pop_back();
    }
  }

  // Maps keyed by integers, written with decimal keys.
  template <class K, class V, class C, class A>
    requires(std::is_integral_v<K>)
  void Read(const Json& v, std::map<K, V, C, A>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_object()) return Mismatch(v, "object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      K k{};
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), k);
      if (ec != std::errc() || end != key.data() + key.size()) {
        Mismatch(Json(key), "integer key");
        continue;
      }
      path_.push_back(key);
      Read(it.value(), out[k]);
      path_.pop_back();
    }
  }

  // Records, through their ReadJson overload.
  template <class T>
    requires requires(JsonReader& r, const Json& j, T& t) { ReadJson(r, j, t); }
  void Read(const Json& v, T& out) {
    if (v.is_null()) return;
    if (!v.is_object()) return Mismatch(v, "object");
    ReadJson(*this, v, out);
  }

  // Records that a value had the wrong JSON type; the first one is kept.
  void Mismatch(const Json& v, std::string_view wanted);

  // The first mismatch, or ok.
  const Status& status() const { return status_; }

 private:
  std::vector<std::string> path_;
  Status status_;
};

// Parses `text` as one JSON value; a syntax error names the position.
Result<Json> ParseJsonText(std::string_view text);

// Parses `text` and binds it into `out` (which keeps what the document does
// not set). Fails on a syntax error, or on a type mismatch after the rest of
// the document has been read into `out`.
template <class T>
Status ReadJsonInto(std::string_view text, T& out) {
  Result<Json> doc = ParseJsonText(text);
  if (!doc.ok()) return doc.error();
  JsonReader reader;
  reader.Read(*doc, out);
  return reader.status();
}

}  // namespace quorvel
