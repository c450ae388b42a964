// Key encoders: each turns selected fields of a record into one text key at
// its own strength of fuzziness (exact, normalised, phonetic). They are
// looked up by name in the registry, which is built once and read-only
// afterwards; encoders hold no state, so any number of workers may share
// them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/record_set.h"

namespace quorvel::match {

class KeyEncoder {
 public:
  virtual ~KeyEncoder() = default;
  // The key of `record` over `fields`, in field order. A missing field
  // reads as empty text; no kept part gives an empty key.
  virtual std::string Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const = 0;
  virtual std::string Name() const = 0;
};

// "exact": lower-case, trim; non-empty parts joined by "|".
class ExactEncoder final : public KeyEncoder {
 public:
  std::string Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const override;
  std::string Name() const override { return "exact"; }
};

// "normalized": lower-case, keep only a-z and 0-9 (accented letters are
// dropped, not folded); non-empty parts joined by "_".
class NormalizedEncoder final : public KeyEncoder {
 public:
  std::string Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const override;
  std::string Name() const override { return "normalized"; }
};

// "metaphone": trim, lower-case, then the first 4 characters of the primary
// Double Metaphone code, joined by "-". A blank value is skipped; a value
// with no code (punctuation) still gives an (empty) part.
class MetaphoneEncoder final : public KeyEncoder {
 public:
  std::string Encode(const model::DataRecord& record, const std::vector<std::string>& fields) const override;
  std::string Name() const override { return "metaphone"; }
};

using EncoderMap = std::map<std::string, std::shared_ptr<const KeyEncoder>>;

// Name -> encoder, holding the three encoders above.
const EncoderMap& EncoderRegistry();

// The registered encoder of that name, or null.
const KeyEncoder* FindEncoder(const std::string& name);

}  // namespace quorvel::match
