/*
 * Builds text keys from chosen fields of a record, at three strengths of fuzziness. Each encoder
 * walks the fields in the order given, cleans the value in its own way and joins the parts with
 * its own separator; the registry at the end hands the encoders out by name.
 */
#include "match/encoders.h"

#include "match/double_metaphone.h"
#include "match/text_case.h"
#include "util/text.h"

namespace quorvel::match {
namespace {

// The view points into the record, which must outlive it.
std::string_view FieldValue(const model::DataRecord& record, const std::string& field) {
  auto it = record.find(field);
  return it == record.end() ? std::string_view() : std::string_view(it->second);
}

// Uses a flag, not key.empty(), to place the separator, since a first part may be empty: the
// metaphone values "123" and "smith" give "-SM0".
void AppendPart(std::string& key, bool& first, char separator, std::string_view part) {
  if (!first) key.push_back(separator);
  key.append(part);
  first = false;
}

}  // namespace

std::string ExactEncoder::Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const {
  std::string key;
  bool first = true;
  for (const std::string& field : fields) {
    // Kept in a variable because `part` is a view into it.
    std::string lower = UnicodeLower(FieldValue(record, field));
    std::string_view part = TrimSpace(lower);
    if (!part.empty()) AppendPart(key, first, '|', part);
  }
  return key;
}

std::string NormalizedEncoder::Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const {
  std::string key;
  bool first = true;
  for (const std::string& field : fields) {
    std::string part;
    for (char c : UnicodeLower(FieldValue(record, field))) {
      // Tests single bytes, so both bytes of "é" go: "José 1" becomes "jos1".
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) part.push_back(c);
    }
    if (!part.empty()) AppendPart(key, first, '_', part);
  }
  return key;
}

std::string MetaphoneEncoder::Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const {
  std::string key;
  bool first = true;
  for (const std::string& field : fields) {
    std::string value = UnicodeLower(TrimSpace(FieldValue(record, field)));
    if (value.empty()) continue;
    std::string code = DoubleMetaphone(value).Primary;
    if (code.size() > 4) code.resize(4);
    AppendPart(key, first, '-', code);
  }
  return key;
}

const EncoderMap& EncoderRegistry() {
  // Built on first use, once even when several threads arrive together.
  static const EncoderMap registry = [] {
    EncoderMap m;
    for (std::shared_ptr<const KeyEncoder> e : {std::shared_ptr<const KeyEncoder>(std::make_shared<ExactEncoder>()),
                                                std::shared_ptr<const KeyEncoder>(std::make_shared<NormalizedEncoder>()),
                                                std::shared_ptr<const KeyEncoder>(std::make_shared<MetaphoneEncoder>())}) {
      m.emplace(e->Name(), e);
    }
    return m;
  }();
  return registry;
}

// The pointer stays owned by the registry, so callers must not delete it.
const KeyEncoder* FindEncoder(const std::string& name) {
  const EncoderMap& registry = EncoderRegistry();
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : it->second.get();
}

}  // namespace quorvel::match
