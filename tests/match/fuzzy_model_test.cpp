// Fellegi-Sunter estimation: u from random pairs, m and lambda by EM.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "match/fuzzy_model.h"

namespace quorvel::match::fuzzy {
namespace {

// Expected pattern counts of `pairs` candidate pairs drawn from a mixture
// with known lambda, m and u (no missing values): the set EM must recover
// its parameters from.
std::vector<PatternCount> MixtureCounts(double pairs, double lambda, const LevelProbabilities& m,
                                        const LevelProbabilities& u) {
  const size_t fields = m.size();
  size_t patterns = 1;
  for (size_t f = 0; f < fields; ++f) patterns *= kLevelCount;
  std::vector<PatternCount> out;
  for (size_t code = 0; code < patterns; ++code) {
    Pattern p = 0;
    double pm = lambda, pu = 1 - lambda;
    size_t rest = code;
    for (size_t f = 0; f < fields; ++f) {
      const size_t level = rest % kLevelCount;
      rest /= kLevelCount;
      p = WithLevel(p, f, static_cast<Level>(level));
      pm *= m[f][level];
      pu *= u[f][level];
    }
    out.push_back({p, static_cast<uint64_t>(std::llround(pairs * (pm + pu)))});
  }
  return SortedCounts(out);
}

TEST(FuzzyEm, RecoversKnownMAndLambdaFromTheirMixture) {
  const LevelProbabilities m = {{0.90, 0.07, 0.03}, {0.80, 0.15, 0.05}, {0.95, 0.03, 0.02}, {0.70, 0.20, 0.10}};
  const LevelProbabilities u = {{0.01, 0.04, 0.95}, {0.05, 0.10, 0.85}, {0.002, 0.008, 0.99}, {0.10, 0.20, 0.70}};
  const double lambda = 0.15;
  const std::vector<PatternCount> counts = MixtureCounts(1e9, lambda, m, u);

  EmEstimate est = EstimateMAndLambda(counts, u, InitialM(m.size()), 0.5);
  EXPECT_TRUE(est.Converged);
  EXPECT_NEAR(est.Lambda, lambda, 1e-3);
  for (size_t f = 0; f < m.size(); ++f) {
    for (size_t l = 0; l < kLevelCount; ++l) EXPECT_NEAR(est.M[f][l], m[f][l], 2e-3) << "field " << f << " level " << l;
  }
  EXPECT_NEAR(EstimateLambda(counts, m, u, 0.5), lambda, 1e-4);
}

TEST(FuzzyEm, HeldOutFieldsKeepTheirStartAndMissingLevelsCountForNothing) {
  const LevelProbabilities m = {{0.90, 0.07, 0.03}, {0.80, 0.15, 0.05}, {0.95, 0.03, 0.02}};
  const LevelProbabilities u = {{0.01, 0.04, 0.95}, {0.05, 0.10, 0.85}, {0.002, 0.008, 0.99}};
  std::vector<PatternCount> counts = MixtureCounts(1e9, 0.2, m, u);
  // As many pairs again with field 1 missing: field 1 is learnt from the
  // others, and nothing else moves.
  std::vector<PatternCount> withMissing = counts;
  for (const PatternCount& pc : counts) withMissing.push_back({WithLevel(pc.pattern, 1, Level::kMissing), pc.count});
  withMissing = SortedCounts(withMissing);

  EmOptions options;
  options.HeldOut = {false, false, true};
  const LevelProbabilities start = InitialM(3);
  EmEstimate est = EstimateMAndLambda(withMissing, u, start, 0.5, options);
  for (size_t l = 0; l < kLevelCount; ++l) EXPECT_DOUBLE_EQ(est.M[2][l], start[2][l]);
  // With one of three fields held out the other two still separate well.
  EXPECT_NEAR(est.M[0][0], 0.90, 0.02);
  EXPECT_NEAR(est.M[1][0], 0.80, 0.02);
  EXPECT_NEAR(est.Lambda, 0.2, 0.02);
}

TEST(FuzzyEm, UComesFromRandomPairsWithSmoothing) {
  // 1000 random pairs: field 0 agrees exactly in 10, closely in 40; field 1
  // never agrees and is missing in 500.
  std::vector<PatternCount> random = {
      {WithLevel(WithLevel(0, 0, Level::kExact), 1, Level::kDifferent), 10},
      {WithLevel(WithLevel(0, 0, Level::kClose), 1, Level::kDifferent), 40},
      {WithLevel(WithLevel(0, 0, Level::kDifferent), 1, Level::kDifferent), 450},
      {WithLevel(WithLevel(0, 0, Level::kDifferent), 1, Level::kMissing), 500},
  };
  const LevelProbabilities u = EstimateU(SortedCounts(random), 2);
  EXPECT_NEAR(u[0][0], 10.5 / 1001.5, 1e-9);
  EXPECT_NEAR(u[0][1], 40.5 / 1001.5, 1e-9);
  EXPECT_NEAR(u[1][0], 0.5 / 501.5, 1e-9);
  EXPECT_GT(u[1][0], 0.0);
}

TEST(FuzzyModel, ProbabilityFollowsPriorAndWeights) {
  FsModel model;
  model.M = {{0.9, 0.08, 0.02}, {0.8, 0.1, 0.1}};
  model.U = {{0.01, 0.04, 0.95}, {0.2, 0.2, 0.6}};
  model.Lambda = 0.1;
  EXPECT_NEAR(model.Weight(0, Level::kExact), std::log2(90.0), 1e-12);
  EXPECT_EQ(model.Weight(1, Level::kMissing), 0.0);
  const Pattern agree = WithLevel(WithLevel(0, 0, Level::kExact), 1, Level::kExact);
  const double odds = (0.1 / 0.9) * (0.9 / 0.01) * (0.8 / 0.2);
  EXPECT_NEAR(model.Probability(agree), odds / (1 + odds), 1e-12);
  const Pattern missing = WithLevel(WithLevel(0, 0, Level::kMissing), 1, Level::kMissing);
  EXPECT_NEAR(model.Probability(missing), 0.1, 1e-12);
}

}  // namespace
}  // namespace quorvel::match::fuzzy
