// How clean a column's type tally is, and what kind of values it holds.
//
// scorePurity picks the winning and runner-up types from the per-type
// records of a column and grades the tally with a purity band:
//   "Pure"       the winner alone holds at least pureCutoff of the values;
//   "Mixed"      the two leading types together hold at least mixedCutoff;
//   "Ambiguous"  the winner holds at least ambiguousFloor and either the
//                runner-up is at least half the winner or the type entropy
//                reaches 1 bit;
//   "Irregular"  anything else.
// A small sample (fewer than lowSampleN values) cannot be "Pure" or "Mixed"
// unless the winner holds at least 97 %, and an "Ambiguous" tally whose
// entropy reaches entropyAmbiguous bits is "Irregular".
//
// classifyFamily labels a completed record from its type and dominant mask
// (phone-, card-, zip-like or plain numbers, e-mail, UK or Dutch postcodes,
// codes, free text, mixed) and explains the label in a note.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/profiler_config.h"
#include "model/type_record.h"

namespace quorvel::infer {

inline constexpr std::string_view kBandPure = "Pure";
inline constexpr std::string_view kBandMixed = "Mixed";
inline constexpr std::string_view kBandAmbiguous = "Ambiguous";
inline constexpr std::string_view kBandIrregular = "Irregular";

// The built-in thresholds; equal to the defaults of the "purity" settings.
config::PurityConfig DefaultPurityThresholds();

struct PurityScore {
  // The type with the largest count (ties: smaller name first); empty when
  // no record has a non-zero count.
  std::string Winner;
  // The second type, or empty when there is only one.
  std::string RunnerUp;
  std::string Band;
  // The sum of the non-zero counts.
  uint64_t SampleSize = 0;
  // Winner's count / SampleSize; 0 without a winner.
  double WinnerShare = 0;
};

// Scores the records of one column (type name -> record). `thresholds` null
// means DefaultPurityThresholds().
PurityScore scorePurity(const std::map<std::string, model::FieldTypeProp>& types,
                        const config::PurityConfig* thresholds = nullptr);

// Sets record.Family and record.Notes (emptied first, at most one note) from
// record.FieldType and record.Structure.
void classifyFamily(model::FieldTypeProp& record);

// A mask with a space, at least one digit and one letter before it, and at
// least three symbols after it ending in digit, letter, letter (LLdL_dLL).
bool looksLikeUKPostcodeMask(std::string_view mask);

// Exactly four digits and two letters, at most one space, digits only before
// the space, and nothing else (dddd_LL, ddddLL).
bool looksLikeNLPostcodeMask(std::string_view mask);

// The base-2 logarithm, as ln x / ln 2.
double log2(double x);

}  // namespace quorvel::infer
