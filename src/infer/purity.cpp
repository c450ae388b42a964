/*
 * Measures how strongly a tally of detected types agrees on one winner, and sorts a field's
 * structure mask into a descriptive family. scorePurity ranks the counts, derives shares and
 * entropy, picks a band from the thresholds and then may lower it in two ordered steps.
 * classifyFamily works separately on one record, taking the first rule that fits, so the order of
 * its tests is part of the result. It replaces the record's Family and Notes in place.
 */
#include "infer/purity.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quorvel::infer {
namespace {

// Fixed parts of the band rules.
constexpr double kAmbiguousRatio = 0.5;       // runner-up / winner
constexpr double kAmbiguousEntropy = 1.0;     // bits
constexpr double kSmallSampleExempt = 0.97;   // winner share

bool IsLetterSymbol(char c) { return c == 'l' || c == 'L'; }

}  // namespace

config::PurityConfig DefaultPurityThresholds() {
  config::PurityConfig c;
  c.PureCutoff = 0.90;
  c.MixedCutoff = 0.90;
  c.AmbiguousFloor = 0.60;
  c.LowSampleN = 50;
  c.EntropyAmbiguous = 1.5;
  return c;
}

double log2(double x) { return std::log(x) / std::log(2.0); }

PurityScore scorePurity(const std::map<std::string, model::FieldTypeProp>& types,
                        const config::PurityConfig* thresholds) {
  static const config::PurityConfig kDefaults = DefaultPurityThresholds();
  // A null `thresholds` selects the defaults, built once on first use.
  const config::PurityConfig& t = thresholds ? *thresholds : kDefaults;

  std::vector<std::pair<const std::string*, uint32_t>> counted;
  uint64_t n = 0;
  for (const auto& [name, record] : types) {
    // A zero count would make p * log2(p) below zero times minus infinity, a NaN that spoils the
    // entropy.
    if (record.Count == 0) continue;
    // Stores pointers to the map's keys, which stay valid because `types` is not changed during
    // the call.
    counted.emplace_back(&name, record.Count);
    n += record.Count;
  }
  PurityScore score;
  score.Band = kBandIrregular;
  // Leaves before the divisions by the total and before counted[0], which does not exist here.
  if (n == 0) return score;

  // Count descending; the map already iterates names in ascending order and
  // stable_sort keeps that order among equal counts.
  std::stable_sort(counted.begin(), counted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const double total = static_cast<double>(n);
  double p1 = counted[0].second / total;
  double p2 = counted.size() > 1 ? counted[1].second / total : 0;
  // Entropy is in bits: one type alone gives 0, two equal shares give 1.
  double entropy = 0;
  for (const auto& [name, count] : counted) {
    double p = count / total;
    entropy -= p * log2(p);
  }

  std::string_view band;
  if (p1 >= t.PureCutoff) {
    band = kBandPure;
  } else if (static_cast<double>(counted[0].second + (counted.size() > 1 ? counted[1].second : 0)) / total >=
             t.MixedCutoff) {
    // Shares summed as counts first: 0.6 + 0.3 in floating point falls just
    // short of 0.9, while 90 of 100 values plainly reach it.
    band = kBandMixed;
  } else if (p1 >= t.AmbiguousFloor && (p2 / p1 >= kAmbiguousRatio || entropy >= kAmbiguousEntropy)) {
    // With the default thresholds, counts 62, 26 and 12 land here. The top two reach only 0.88 and
    // the runner-up ratio is about 0.42, but the entropy is about 1.3 bits.
    band = kBandAmbiguous;
  } else {
    band = kBandIrregular;
  }
  // Too few values to trust a clean-looking tally, unless nearly all agree.
  if (n < static_cast<uint64_t>(std::max<int64_t>(t.LowSampleN, 0)) && p1 < kSmallSampleExempt &&
      (band == kBandPure || band == kBandMixed)) {
    // By default 19 of 20 values is a share of 0.95, pure by its cutoff but lowered here; 20 of 20
    // stays pure. A negative LowSampleN is clamped to 0, since the unsigned cast would otherwise
    // make every sample look small.
    band = kBandAmbiguous;
  }
  // Runs after the small-sample step so that a band lowered there can drop again. Counts 18, 18,
  // 1, 1, 1, 1 start as mixed, turn ambiguous at 40 values, and end irregular at about 1.57 bits.
  if (entropy >= t.EntropyAmbiguous && band == kBandAmbiguous) band = kBandIrregular;

  score.Winner = *counted[0].first;
  if (counted.size() > 1) score.RunnerUp = *counted[1].first;
  score.Band = band;
  score.SampleSize = n;
  score.WinnerShare = p1;
  return score;
}

bool looksLikeUKPostcodeMask(std::string_view mask) {
  size_t i = mask.find('_');
  // Requires at least three symbols after the first '_', so the tail never overlaps the part
  // before it. "LLdd_dLL" has i = 4 and size 8, which just passes.
  if (i == std::string_view::npos || i == 0 || i + 3 >= mask.size()) return false;
  std::string_view pre = mask.substr(0, i);
  std::string_view tail = mask.substr(mask.size() - 3);
  if (tail[0] != 'd' || !IsLetterSymbol(tail[1]) || !IsLetterSymbol(tail[2])) return false;
  bool digit = pre.find('d') != std::string_view::npos;
  bool letter = std::any_of(pre.begin(), pre.end(), IsLetterSymbol);
  return digit && letter;
}

bool looksLikeNLPostcodeMask(std::string_view mask) {
  int digits = 0;
  int letters = 0;
  bool space = false;
  for (char c : mask) {
    // Digits count only before the space; a later digit or a second space ends in the rejection
    // below. Both "dddd_LL" and "ddddLL" give 4 and 2.
    if (c == 'd' && !space) {
      ++digits;
    } else if (IsLetterSymbol(c)) {
      ++letters;
    } else if (c == '_' && !space) {
      space = true;
    } else {
      return false;
    }
  }
  return digits == 4 && letters == 2;
}

void classifyFamily(model::FieldTypeProp& record) {
  // Clearing first keeps notes from piling up when a record is classified again.
  record.Notes.clear();
  auto set = [&record](std::string family, const char* note) {
    record.Family = std::move(family);
    if (note) record.Notes.emplace_back(note);
  };
  const std::string& mask = record.Structure;
  const auto digits = std::count(mask.begin(), mask.end(), 'd');
  const auto letters = std::count_if(mask.begin(), mask.end(), IsLetterSymbol);
  const bool space = mask.find('_') != std::string::npos;

  if (record.FieldType == "email") return set("String:Email", nullptr);
  if (record.FieldType == "float" || record.FieldType == "integer") {
    // Only digit symbols are counted, so signs and points do not matter: "dddd.dd" counts as 6.
    if (digits >= 10 && digits <= 15) {
      return set("NumericLike:Phone", "Many values appear ~10–15 digits (phone-like).");
    }
    // Checked after the phone range, so 13-15 digits stay phone-like.
    if (digits >= 16 && digits <= 19) {
      return set("NumericLike:CreditCard", "Many values appear 13–19 digits (credit-card-like).");
    }
    if (digits >= 4 && digits <= 8) return set("NumericLike:Zip", "Many values appear 4–8 digits (zip-like).");
    // Takes what the ranges leave: fewer than 4 digits, exactly 9, or more than 19.
    return set("NumericLike:Plain", nullptr);
  }
  // The postcode tests must precede the code rule below, which would otherwise claim a mask such
  // as "ddddLL".
  if (looksLikeUKPostcodeMask(mask)) return set("AlphaNum:UKPostcode", "Mask resembles UK postcode patterns.");
  if (looksLikeNLPostcodeMask(mask)) return set("AlphaNum:NLPostcode", "Mask resembles NL postcode pattern.");
  if (letters >= 1 && digits >= 1 && !space) {
    return set("AlphaNum:Code", "Alpha-numeric without spaces (code-like).");
  }
  if (letters >= 1 && digits == 0 && space) return set("String:FreeText", "Text with spaces (free text).");
  set("AlphaNum:Mixed", nullptr);
}

}  // namespace quorvel::infer
