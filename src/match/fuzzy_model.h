// The Fellegi-Sunter model of the probabilistic matcher. A compared pair is
// summed up as its pattern: one level (exact, close, different, missing) per
// comparison field. Each field and level has an m probability (of the level
// among true matches) and a u probability (among non-matches); a level's
// weight is log2(m/u), and a pattern's match probability follows from the
// prior share of matches (lambda) and the sum of its fields' weights. A
// missing level carries no evidence either way.
//
// u comes from random pairs of records, which are nearly all non-matches.
// m and lambda are estimated without labels by expectation-maximisation over
// the patterns of candidate pairs: the E step gives each pattern its
// probability of being a match, the M step re-estimates m and lambda from
// those. Fields may be held out of an estimate (their levels are then read
// as missing): a field the candidates were chosen by agrees on them far more
// often than u says, so its m cannot be learnt from them.
//
// Fields that share a place (address, postcode, phone) are far from
// independent: members of one household agree on all of them, and their
// weights added up would outvote any disagreement on who the records are.
// So when some fields are marked as identity fields (names, dates, e-mail,
// identifiers), a pair can only be a match if those fields, on balance,
// agree: their weights must sum to more than 0. Estimation applies the same
// rule, so that m is learnt from pairs that describe one entity, not one
// address.
//
// Everything is computed in pattern order, so the same counts give the same
// figures bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/fuzzy_compare.h"

namespace quorvel::match::fuzzy {

// Two bits per field, field 0 in the lowest bits.
using Pattern = uint32_t;
inline constexpr size_t kMaxFields = 16;

inline Level LevelAt(Pattern p, size_t field) { return static_cast<Level>((p >> (2 * field)) & 3u); }
inline Pattern WithLevel(Pattern p, size_t field, Level level) {
  return (p & ~(Pattern{3} << (2 * field))) | (static_cast<Pattern>(level) << (2 * field));
}

struct PatternCount {
  Pattern pattern = 0;
  uint64_t count = 0;
};

// Per field, the probability of each evidence level (exact, close,
// different), summing to 1.
using LevelProbabilities = std::vector<std::array<double, kLevelCount>>;

// The m probabilities an estimate starts from: most matches agree exactly.
LevelProbabilities InitialM(size_t fields);

// u as the relative frequency of each level among `random` patterns, with
// half a count added to every level so that no level is impossible.
LevelProbabilities EstimateU(const std::vector<PatternCount>& random, size_t fields);

struct EmEstimate {
  LevelProbabilities M;
  double Lambda = 0;
  int Iterations = 0;
  bool Converged = false;
};

struct EmOptions {
  int MaxIterations = 200;
  // Stops once no parameter moves by more than this.
  double Tolerance = 1e-7;
  // Fields whose levels this estimate ignores (kept at their start m).
  std::vector<bool> HeldOut;
  // Identity fields (see above); empty: no such rule.
  std::vector<bool> Identity;
};

// Estimates m and lambda from candidate pattern counts with u fixed,
// starting from `m` and `lambda`. `counts` must be sorted by pattern.
EmEstimate EstimateMAndLambda(const std::vector<PatternCount>& counts, const LevelProbabilities& u,
                              LevelProbabilities m, double lambda, const EmOptions& options = {});

// Estimates lambda alone, m and u fixed (with the identity rule when
// `identity` is not empty).
double EstimateLambda(const std::vector<PatternCount>& counts, const LevelProbabilities& m,
                      const LevelProbabilities& u, double lambda, const std::vector<bool>& identity = {});

// Whether the identity fields of `pattern` (ignoring held-out ones) weigh
// for a match: true when no field is marked.
bool IdentityAgrees(Pattern pattern, const LevelProbabilities& m, const LevelProbabilities& u,
                    const std::vector<bool>& identity, const std::vector<bool>* heldOut = nullptr);

struct FsModel {
  LevelProbabilities M;
  LevelProbabilities U;
  double Lambda = 0.01;
  // Identity fields; empty when none are marked.
  std::vector<bool> Identity;

  // log2(m/u) of the field's level; 0 when missing.
  double Weight(size_t field, Level level) const;
  // log2 of the prior odds plus the fields' weights.
  double Log2Odds(Pattern pattern) const;
  double Probability(Pattern pattern) const;
  // A match: probability at least `threshold`, and the identity rule.
  bool Accepts(Pattern pattern, double threshold) const;
};

// Sorts counts by pattern, adding up repeats.
std::vector<PatternCount> SortedCounts(std::vector<PatternCount> counts);

}  // namespace quorvel::match::fuzzy
