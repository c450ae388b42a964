/*
 * Learns the probabilities of a Fellegi-Sunter model from pattern counts and scores patterns with
 * them. EstimateU supplies the u table, which EstimateMAndLambda holds fixed while it refines m
 * and lambda round by round; EstimateLambda refits the prior alone. FsModel turns such figures
 * into weights, odds and a verdict. Estimation and acceptance both go through IdentityAgrees, so
 * they apply one rule.
 */
#include "match/fuzzy_model.h"

#include <algorithm>
#include <cmath>

namespace quorvel::match::fuzzy {
namespace {

// No probability is allowed to reach 0 or 1: a weight must stay finite.
constexpr double kFloor = 1e-6;

// Raises each value to the floor before dividing, so {1, 0, 0} becomes about {0.999998, 0.000001,
// 0.000001}: it sums to 1 and no later ratio or logarithm meets a 0.
void Normalise(std::array<double, kLevelCount>& p) {
  double total = 0;
  for (double& v : p) {
    v = std::max(v, kFloor);
    total += v;
  }
  for (double& v : p) v /= total;
}

double Clamp(double lambda) { return std::min(std::max(lambda, kFloor), 1.0 - kFloor); }

// Likelihoods of a pattern under the match and the non-match class.
void Likelihoods(Pattern p, size_t fields, const LevelProbabilities& m, const LevelProbabilities& u,
                 const std::vector<bool>* heldOut, double* lm, double* lu) {
  double a = 1, b = 1;
  for (size_t f = 0; f < fields; ++f) {
    if (heldOut && (*heldOut)[f]) continue;
    const Level level = LevelAt(p, f);
    // Missing has to be skipped for the lookup's sake too: the tables hold slots for the three
    // evidence levels alone.
    if (level == Level::kMissing) continue;
    a *= m[f][static_cast<size_t>(level)];
    b *= u[f][static_cast<size_t>(level)];
  }
  *lm = a;
  *lu = b;
}

bool AnyMarked(const std::vector<bool>& marks) {
  return std::find(marks.begin(), marks.end(), true) != marks.end();
}

}  // namespace

bool IdentityAgrees(Pattern pattern, const LevelProbabilities& m, const LevelProbabilities& u,
                    const std::vector<bool>& identity, const std::vector<bool>* heldOut) {
  bool any = false;
  double weight = 0;
  for (size_t f = 0; f < identity.size(); ++f) {
    if (!identity[f] || (heldOut && (*heldOut)[f])) continue;
    // Set before the missing test: if marked fields exist but are all missing, the weight stays 0
    // and the answer is no, whereas with every marked field held out the answer is yes.
    any = true;
    const Level level = LevelAt(pattern, f);
    if (level == Level::kMissing) continue;
    weight += std::log2(m[f][static_cast<size_t>(level)] / u[f][static_cast<size_t>(level)]);
  }
  return !any || weight > 0;
}

LevelProbabilities InitialM(size_t fields) { return LevelProbabilities(fields, {0.85, 0.10, 0.05}); }

LevelProbabilities EstimateU(const std::vector<PatternCount>& random, size_t fields) {
  // Levels seen 3, 1 and 0 times become 3.5, 1.5 and 0.5 of 5.5, about 0.64, 0.27 and 0.09. A
  // field missing throughout ends at a third each instead of dividing by 0.
  LevelProbabilities u(fields, {0.5, 0.5, 0.5});
  for (const PatternCount& pc : random) {
    for (size_t f = 0; f < fields; ++f) {
      const Level level = LevelAt(pc.pattern, f);
      if (level != Level::kMissing) u[f][static_cast<size_t>(level)] += static_cast<double>(pc.count);
    }
  }
  for (auto& p : u) {
    double total = p[0] + p[1] + p[2];
    for (double& v : p) v /= total;
    Normalise(p);
  }
  return u;
}

EmEstimate EstimateMAndLambda(const std::vector<PatternCount>& counts, const LevelProbabilities& u,
                              LevelProbabilities m, double lambda, const EmOptions& options) {
  const size_t fields = u.size();
  const std::vector<bool>* heldOut = options.HeldOut.empty() ? nullptr : &options.HeldOut;
  const bool guarded = AnyMarked(options.Identity);
  EmEstimate est;
  lambda = Clamp(lambda);
  for (int it = 1; it <= options.MaxIterations; ++it) {
    LevelProbabilities sums(fields, {0, 0, 0});
    double matched = 0, total = 0;
    for (const PatternCount& pc : counts) {
      double lm, lu;
      Likelihoods(pc.pattern, fields, m, u, heldOut, &lm, &lu);
      const double pm = lambda * lm, pu = (1 - lambda) * lu;
      double g = pm + pu > 0 ? pm / (pm + pu) : 0;
      // The verdict uses the current round's m, so a pattern ruled out early can count again
      // later. Its pairs still enter total below and so pull lambda down.
      if (guarded && !IdentityAgrees(pc.pattern, m, u, options.Identity, heldOut)) g = 0;
      const double weight = g * static_cast<double>(pc.count);
      matched += weight;
      total += static_cast<double>(pc.count);
      for (size_t f = 0; f < fields; ++f) {
        const Level level = LevelAt(pc.pattern, f);
        if (level != Level::kMissing) sums[f][static_cast<size_t>(level)] += weight;
      }
    }
    // Without any pairs the start values come back, lambda clamped, with Iterations 0 and
    // Converged false.
    if (total == 0) break;
    double moved = 0;
    LevelProbabilities next = m;
    for (size_t f = 0; f < fields; ++f) {
      if (heldOut && (*heldOut)[f]) continue;
      // Missing levels are not in this sum, so m is the share among pairs where the field could be
      // compared: weights 6, 3 and 1 give 0.6, 0.3 and 0.1.
      const double seen = sums[f][0] + sums[f][1] + sums[f][2];
      if (seen <= 0) continue;
      for (size_t l = 0; l < kLevelCount; ++l) next[f][l] = sums[f][l] / seen;
      Normalise(next[f]);
      for (size_t l = 0; l < kLevelCount; ++l) moved = std::max(moved, std::abs(next[f][l] - m[f][l]));
    }
    const double nextLambda = Clamp(matched / total);
    moved = std::max(moved, std::abs(nextLambda - lambda));
    m = std::move(next);
    lambda = nextLambda;
    est.Iterations = it;
    if (moved < options.Tolerance) {
      est.Converged = true;
      break;
    }
  }
  est.M = std::move(m);
  est.Lambda = lambda;
  return est;
}

double EstimateLambda(const std::vector<PatternCount>& counts, const LevelProbabilities& m,
                      const LevelProbabilities& u, double lambda, const std::vector<bool>& identity) {
  const size_t fields = u.size();
  const bool guarded = AnyMarked(identity);
  lambda = Clamp(lambda);
  for (int it = 0; it < 200; ++it) {
    double matched = 0, total = 0;
    for (const PatternCount& pc : counts) {
      double lm, lu;
      Likelihoods(pc.pattern, fields, m, u, nullptr, &lm, &lu);
      const double pm = lambda * lm, pu = (1 - lambda) * lu;
      const bool possible = !guarded || IdentityAgrees(pc.pattern, m, u, identity);
      matched += (possible && pm + pu > 0 ? pm / (pm + pu) : 0) * static_cast<double>(pc.count);
      total += static_cast<double>(pc.count);
    }
    if (total == 0) break;
    const double next = Clamp(matched / total);
    const bool done = std::abs(next - lambda) < 1e-9;
    lambda = next;
    if (done) break;
  }
  return lambda;
}

double FsModel::Weight(size_t field, Level level) const {
  if (level == Level::kMissing) return 0;
  const size_t l = static_cast<size_t>(level);
  return std::log2(M[field][l] / U[field][l]);
}

double FsModel::Log2Odds(Pattern pattern) const {
  // Lambda must lie strictly between 0 and 1 or this is not finite. With 0.01 the sum starts near
  // -6.63; two fields at m 0.85 and u 0.01 add 6.41 each, giving 6.19 and a probability of about
  // 0.987.
  double odds = std::log2(Lambda / (1 - Lambda));
  for (size_t f = 0; f < M.size(); ++f) odds += Weight(f, LevelAt(pattern, f));
  return odds;
}

double FsModel::Probability(Pattern pattern) const {
  const double odds = Log2Odds(pattern);
  return 1.0 / (1.0 + std::exp2(-odds));
}

bool FsModel::Accepts(Pattern pattern, double threshold) const {
  return Probability(pattern) >= threshold && IdentityAgrees(pattern, M, U, Identity);
}

std::vector<PatternCount> SortedCounts(std::vector<PatternCount> counts) {
  std::sort(counts.begin(), counts.end(),
            [](const PatternCount& a, const PatternCount& b) { return a.pattern < b.pattern; });
  std::vector<PatternCount> out;
  for (const PatternCount& pc : counts) {
    // Sorting has put equal patterns side by side, so a look at the last entry is enough: (5, 2),
    // (1, 1), (5, 3) gives (1, 1), (5, 5).
    if (!out.empty() && out.back().pattern == pc.pattern) out.back().count += pc.count;
    else out.push_back(pc);
  }
  return out;
}

}  // namespace quorvel::match::fuzzy
