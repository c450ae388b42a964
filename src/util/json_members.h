// Binding a record to JSON from one member list. The list is a template
// function over the record that calls, in declaration order,
//   fn(key, member)        for a member that is read and always written, or
//   fn(key, member, How{}) for one that is treated specially, with How one of
//     OmitEmpty   written only when not empty (an optional: when present and
//                 its value not empty, written as that value);
//     OmitZero    written only when it differs from zero (false, 0, 0.0);
//     OmitAbsent  an optional written only when present, as its value;
//     WriteOnly   written but never read back.
// ReadJson runs the list with MemberReader and WriteJson with MemberWriter
// between BeginObject and EndObject, so a key's spelling, its place in the
// document and what makes it optional are said once.
#pragma once

#include <optional>
#include <type_traits>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel {

struct OmitEmpty {};
struct OmitZero {};
struct OmitAbsent {};
struct WriteOnly {};

template <class T>
void WriteListedMember(JsonWriter& w, const char* key, const T& m) {
  WriteMember(w, key, m);
}
template <class T>
void WriteListedMember(JsonWriter& w, const char* key, const T& m, WriteOnly) {
  WriteMember(w, key, m);
}
template <class T>
void WriteListedMember(JsonWriter& w, const char* key, const T& m, OmitZero) {
  if (m != T{}) WriteMember(w, key, m);
}
template <class T>
void WriteListedMember(JsonWriter& w, const char* key, const std::optional<T>& m, OmitAbsent) {
  if (m) WriteMember(w, key, *m);
}
template <class T>
void WriteListedMember(JsonWriter& w, const char* key, const T& m, OmitEmpty) {
  if (!m.empty()) WriteMember(w, key, m);
}
template <class T>
void WriteListedMember(JsonWriter& w, const char* key, const std::optional<T>& m, OmitEmpty) {
  if (m && !m->empty()) WriteMember(w, key, *m);
}

// Reads each listed member, except the write-only ones, from the object `j`.
inline auto MemberReader(JsonReader& r, const Json& j) {
  return [&r, &j]<class T, class... How>(const char* key, T& m, How...) {
    if constexpr (!(std::is_same_v<How, WriteOnly> || ...)) r.Field(j, key, m);
  };
}

// Writes each listed member as its list entry says.
inline auto MemberWriter(JsonWriter& w) {
  return [&w]<class T, class... How>(const char* key, const T& m, How... how) {
    WriteListedMember(w, key, m, how...);
  };
}

}  // namespace quorvel
