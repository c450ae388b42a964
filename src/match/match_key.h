// Match keys: the normalised composite of a record's key field values and its
// fingerprint, by which records are filed into blocking bins. Records whose
// fingerprints are equal share a bin and are compared with one another; no
// other pair is ever compared.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/record_set.h"

namespace quorvel::match {

struct MatchKey {
  // The normalised values of the key fields joined by ":".
  std::string Composite;
  // The first 12 characters of the lower-case hex SHA-1 of Composite; empty
  // when the key was made without fingerprinting.
  std::string Hash;
};

// Read access to one record: a row of a loaded record set or a record given
// as a map. The view does not own the record.
class RecordView {
 public:
  RecordView(const model::RecordSet& set, size_t row) : set_(&set), row_(row) {}
  explicit RecordView(const model::DataRecord& record) : map_(&record) {}
  // A record being read: `values[i]` belongs to `fields[i]`.
  RecordView(const std::vector<std::string>& fields, std::span<const std::string_view> values)
      : fields_(&fields), values_(values) {}

  // The value of the named field; empty when the record lacks the field.
  std::string_view Value(std::string_view field) const;

 private:
  const model::RecordSet* set_ = nullptr;
  size_t row_ = 0;
  const model::DataRecord* map_ = nullptr;
  const std::vector<std::string>* fields_ = nullptr;
  std::span<const std::string_view> values_;
};

// Makes the key of a record from its key fields. Implementations hold no
// per-call state and may be used by several workers at once.
class MatchKeyGenerator {
 public:
  virtual ~MatchKeyGenerator() = default;
  // A coarse, order-free key: which letters a..z occur in the values.
  virtual match::MatchKey FastBinKey(const RecordView& record, const std::vector<std::string>& fields) const = 0;
  // MatchKey with its Hash filled in.
  virtual match::MatchKey Fingerprint(const RecordView& record, const std::vector<std::string>& fields) const = 0;
  // The composite of the normalised values; Hash stays empty.
  virtual match::MatchKey MatchKey(const RecordView& record, const std::vector<std::string>& fields) const = 0;
};

class DefaultMatchKeyGenerator final : public MatchKeyGenerator {
 public:
  // "bin_" followed by the set of letters written as a base-26 number with
  // digits a..z (no digits for an empty set).
  match::MatchKey FastBinKey(const RecordView& record, const std::vector<std::string>& fields) const override;
  match::MatchKey Fingerprint(const RecordView& record, const std::vector<std::string>& fields) const override;
  // NormalizeValue of each field's value, joined by ":" with empty parts
  // kept: " Ann-Marie " and "SMITH" give "annmarie:smith". A missing value
  // (IsMissingKeyValue) gives an empty part, so "NULL" and "" key alike.
  match::MatchKey MatchKey(const RecordView& record, const std::vector<std::string>& fields) const override;
};

// Whether a key value carries nothing to match on: blank, a null token of the
// profile ("null", "n/a", "na" in any letter case, see IsNullToken), or only
// hyphens and spaces (empty once normalised). Such values never pair records.
bool IsMissingKeyValue(std::string_view value);

// Whether every one of `fields` of `record` is missing (true when `fields` is
// empty). Such a record has no key and is never filed into a bin.
bool AllKeyValuesMissing(const RecordView& record, const std::vector<std::string>& fields);

// The 12-hex-digit fingerprint of a composite (48 bits of its SHA-1).
std::string FingerprintHash(std::string_view composite);
// The same fingerprint as a number, and back to its text form.
uint64_t FingerprintValue(std::string_view composite);
std::string FingerprintText(uint64_t value);

// Lower-case (Unicode), then trim surrounding white space.
std::string Normalize(std::string_view value);

// Trim surrounding white space, lower-case (Unicode), then remove every "-"
// and every " ". Other white space inside the value (tabs, no-break spaces)
// stays.
std::string NormalizeValue(std::string_view value);

}  // namespace quorvel::match
