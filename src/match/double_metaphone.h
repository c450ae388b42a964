// Double Metaphone: a phonetic code of a word, with a primary code and an
// alternate one for words that have a second common pronunciation.
//
// This implementation follows the published letter rules, and in addition:
// the word is upper-cased (Unicode) and scanned by byte; the scan stops at
// the byte length of the word as given, or once both codes reach 32
// characters (not 4), and both codes are cut to 32; Ç and Ñ give S and N; a
// doubled letter consumed by a rule is coded once; characters without a rule
// (digits, punctuation, inner spaces) code nothing.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::match {

inline constexpr size_t kMetaphoneMaxLength = 32;

struct MetaphoneCodes {
  std::string Primary;
  // Equals Primary where no rule gave an alternative.
  std::string Alternate;
};

MetaphoneCodes DoubleMetaphone(std::string_view word);

// True when the (upper-cased) word contains "W", "K", "CZ" or "WITZ".
bool isSlavoGermanic(std::string_view upper);

}  // namespace quorvel::match
