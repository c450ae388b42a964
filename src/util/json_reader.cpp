/*
 * Looks up object members, binds scalar values and parses text into a document. ReadJsonInto
 * parses first, then the reader descends through Field and the Read overloads, which push each key
 * or index on path_ before reading a value and pop it afterwards. A value of the wrong type ends
 * in Mismatch, which turns the current path_ into the error kept in status_.
 */
#include "util/json_reader.h"

#include "util/text_format.h"

namespace quorvel {
namespace {

std::string KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number " + v.dump();
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

}  // namespace

const Json* JsonReader::Find(const Json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &exact.value();
  // The object iterates in sorted key order, not document order, so for the key "flows" a member
  // "FLOWS" wins over "Flows". The returned pointer refers into the object and lasts only as long
  // as that member does.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualsIgnoreCase(it.key(), key)) return &it.value();
  }
  return nullptr;
}

void JsonReader::Read(const Json& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) return Mismatch(v, "string");
  out = v.get_ref<const std::string&>();
}

void JsonReader::Read(const Json& v, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return Mismatch(v, "bool");
  out = v.get<bool>();
}

void JsonReader::Read(const Json& v, double& out) {
  if (v.is_null()) return;
  if (!v.is_number()) return Mismatch(v, "number");
  // Integers are accepted too, so 3 becomes 3.0; those beyond 2^53 may be rounded.
  out = v.get<double>();
}

void JsonReader::Read(const Json& v, float& out) {
  // Starting from the current value leaves the field unchanged when the double overload returns
  // early on null or a mismatch.
  double d = out;
  Read(v, d);
  out = static_cast<float>(d);
}

void JsonReader::Mismatch(const Json& v, std::string_view wanted) {
  if (!status_.ok()) return;
  std::string path;
  // With path_ holding flows, 0 and name, the message names the field flows.0.name.
  for (const auto& p : path_) {
    if (!path.empty()) path.push_back('.');
    path += p;
  }
  status_ = Error("json: cannot read " + KindName(v) + " into field " + (path.empty() ? "(document)" : path) +
                  " of type " + std::string(wanted));
}

Result<Json> ParseJsonText(std::string_view text) {
  try {
    Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // A syntax error yields a discarded value, which differs from a parsed null, so the text null
    // is a valid document.
    if (!doc.is_discarded()) return doc;
    // Parse again with exceptions only to recover the position and reason.
    (void)Json::parse(text.begin(), text.end());
    return Error("invalid JSON");
  } catch (const Json::exception& e) {
    // Also a number too large for a double ("1e400"): the parser throws
    // for it even with exceptions turned off.
    return Error(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace quorvel
