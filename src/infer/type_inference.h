// Value and column type inference.
//
// Every frequent value of a column is typed on its own and turned into a
// structure mask (one symbol per character, see char_maps.h); the results
// are tallied per type in FieldTypeProp records, the largest tally wins
// (purity.h grades it) and its masks give the column's dominant mask, second
// mask and top structures. The same pass fills the profile's distinct,
// unique and top-value counts.
//
// Ties are broken deterministically wherever counts are equal: values,
// masks and type names in ascending byte order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/profiler_config.h"
#include "infer/char_maps.h"
#include "model/type_record.h"
#include "model/field_profile.h"

namespace quorvel::infer {

// Type names produced by inference.
inline constexpr std::string_view kTypeString = "string";
inline constexpr std::string_view kTypeEmail = "email";
inline constexpr std::string_view kTypeInteger = "integer";
inline constexpr std::string_view kTypePhoneNumber = "phonenumber";
inline constexpr std::string_view kTypeFloat = "float";
inline constexpr std::string_view kTypeDate = "date";
inline constexpr std::string_view kTypeCreditCard = "creditcard";
inline constexpr std::string_view kTypeCurrency = "currency";
inline constexpr std::string_view kTypeDateTime = "datetime";
inline constexpr std::string_view kTypeBoolean = "boolean";

// The mask given to a record with no usable mask.
inline constexpr std::string_view kIrregular = "Irregular";

// The profile step types this many of a column's most frequent values, and
// extrapolates distinct counts from dictionaries frozen after this many rows.
inline constexpr int kDefaultTopN = 500;
inline constexpr int kDefaultBatchSize = 100000;
// SetStructures keeps this many masks.
inline constexpr size_t kMaxStructures = 10;

struct ValueType {
  // One of the kType* names; empty for an empty value.
  std::string_view Type;
  // One symbol per character (the byte 0 for unmapped characters).
  std::string Mask;
  bool Letters = false;
  bool Numbers = false;
  bool Special = false;
  bool Currency = false;
};

// Types one trimmed, non-null value with the given character map (normally
// BuildRuneMap()). An address is "email"; digits without letters or other
// characters are "integer" or (leading 0, over 9 bytes) "phonenumber";
// digits with punctuation are tried as "float", "date", "phonenumber",
// "creditcard", "currency" and "datetime" in that order; t/f/true/false are
// "boolean"; everything else is "string".
ValueType InferTypeFromValue(std::string_view val, const RuneMap& runeMap);

// Types the columns in `fields` and fills, per profile: FieldTypeProps,
// InferredDataType, InferredStructure, InferredStructure2, StructureCount,
// TopNValues, TopNStructures, AltStructures, the four Contains* flags,
// DistinctCount and UniqueCount. Only the `topN` most frequent values are
// typed and kept as top values (all when topN is negative). For a profile
// whose dictionary was frozen (Exact false), distinct and unique counts are
// extrapolated from the first `batchSize` rows to TotalCount. `purity` null
// means the built-in purity thresholds. Columns are typed independently, on
// up to `threads` threads (the caller's among them), largest dictionary
// first; the result does not depend on the number of threads.
void InferTypeFromCollection(const std::vector<model::FieldProfile*>& fields, int topN, int batchSize,
                             const config::PurityConfig* purity = nullptr, int threads = 1);

// The (at most) 10 most frequent masks of `masks`, count descending, with
// Frequency = count / populated (0 when populated is 0).
std::vector<model::FieldStructure> SetStructures(const std::map<std::string, uint32_t>& masks,
                                                   uint32_t populated);

// The winning record among `types` (type name -> record), completed with
// AltType, TypeConfidence, PurityBand, the chosen structure and the family.
// The result shares the winner's mask map. Without any typed value: the
// default record ("string", "Irregular", Count 0, band "Irregular", family
// "AlphaNum:Mixed", one note).
model::FieldTypeProp GetProbableType(const std::map<std::string, model::FieldTypeProp>& types,
                              const config::PurityConfig* purity = nullptr);

// Chooses record.Structure, Structure2 and StructureConfidence from its mask
// map: the top mask alone when it holds 90 %, the top two when the first
// holds 55 % and both together 90 %, otherwise "Irregular".
void refineStructure(model::FieldTypeProp& record);

}  // namespace quorvel::infer
