/*
 * Reduces the key fields of one record to a cleaned composite string and condenses that into a
 * 48-bit number or its 12-digit hex text. RecordView fetches the raw values, MatchKey cleans and
 * joins them, and Fingerprint runs MatchKey and then hashes its composite. FastBinKey takes a
 * separate route: it reads the raw values itself and leaves Hash empty.
 */
#include "match/match_key.h"

#include <openssl/sha.h>

#include <algorithm>

#include "match/text_case.h"
#include "model/field_profile.h"
#include "util/text.h"

namespace quorvel::match {

std::string_view RecordView::Value(std::string_view field) const {
  if (set_ != nullptr) return set_->Value(row_, field);
  if (map_ != nullptr) {
    auto it = map_->find(std::string(field));
    if (it != map_->end()) return it->second;
  }
  if (fields_ != nullptr) {
    // The two lists may differ in length; a field that has no value at its index reads as empty.
    for (size_t i = 0; i < fields_->size() && i < values_.size(); ++i) {
      if ((*fields_)[i] == field) return values_[i];
    }
  }
  return {};
}

std::string Normalize(std::string_view value) {
  std::string lower = UnicodeLower(value);
  return std::string(TrimSpace(lower));
}

std::string NormalizeValue(std::string_view value) {
  std::string out = UnicodeLower(TrimSpace(value));
  // Working byte by byte cannot damage a multi-byte character, because ASCII bytes do not occur
  // inside one in UTF-8.
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '-' || c == ' '; }), out.end());
  return out;
}

bool IsMissingKeyValue(std::string_view value) {
  const std::string_view trimmed = TrimSpace(value);
  if (model::IsNullToken(trimmed)) return true;
  // all_of holds for an empty range, so a value that trims to nothing counts as missing too.
  return std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c == '-' || c == ' '; });
}

bool AllKeyValuesMissing(const RecordView& record, const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [&](const std::string& field) { return IsMissingKeyValue(record.Value(field)); });
}

uint64_t FingerprintValue(std::string_view composite) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(composite.data()), composite.size(), digest);
  uint64_t v = 0;
  // The first digest byte ends up highest, so the number's hex digits read in the same order as
  // the digest's first six bytes.
  for (int i = 0; i < 6; ++i) v = (v << 8) | digest[i];
  return v;
}

std::string FingerprintText(uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(12, '0');
  // Fills from the right, lowest four bits first, and keeps leading zeros: 0x1f becomes
  // "00000000001f".
  for (int i = 11; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHex[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string FingerprintHash(std::string_view composite) { return FingerprintText(FingerprintValue(composite)); }

MatchKey DefaultMatchKeyGenerator::MatchKey(const RecordView& record, const std::vector<std::string>& fields) const {
  match::MatchKey key;
  for (size_t i = 0; i < fields.size(); ++i) {
    // The separator goes in before the value is tested, so positions are kept: "Ann", "n/a",
    // "Smith" give "ann::smith".
    if (i > 0) key.Composite.push_back(':');
    const std::string_view value = record.Value(fields[i]);
    if (!IsMissingKeyValue(value)) key.Composite += NormalizeValue(value);
  }
  return key;
}

MatchKey DefaultMatchKeyGenerator::Fingerprint(const RecordView& record, const std::vector<std::string>& fields) const {
  match::MatchKey key = MatchKey(record, fields);
  key.Hash = FingerprintHash(key.Composite);
  return key;
}

MatchKey DefaultMatchKeyGenerator::FastBinKey(const RecordView& record, const std::vector<std::string>& fields) const {
  uint32_t letters = 0;
  for (const std::string& field : fields) {
    for (char c : UnicodeLower(record.Value(field))) {
      if (c >= 'a' && c <= 'z') letters |= 1u << (c - 'a');
    }
  }
  std::string digits;
  // Digits come out lowest first and are reversed below. The letters b and f set bits 1 and 5,
  // which is 34 = 1 * 26 + 8, so the key is "bin_bi".
  for (uint32_t v = letters; v > 0; v /= 26) digits.push_back(static_cast<char>('a' + v % 26));
  std::reverse(digits.begin(), digits.end());
  match::MatchKey key;
  key.Composite = "bin_" + digits;
  return key;
}

}  // namespace quorvel::match
