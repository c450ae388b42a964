// Scores a match file against the truth of generated entities:
//   quorvel_score_matches LABEL TRUTH.csv MATCHES.json
// TRUTH.csv is "row,entity" (see generate_entities.cpp); MATCHES.json is the
// pair file `quorvel match` writes (a missing file means no pairs). Prints
// precision, recall and F1 of the accepted pairs against all true pairs, and
// the same for the pairs implied by the clusters the accepted pairs form
// (every two records joined through accepted pairs).
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// The row number after the last '|' of "file|row".
long RowOf(const std::string& id) {
  const size_t bar = id.rfind('|');
  return bar == std::string::npos ? -1 : std::stol(id.substr(bar + 1));
}

struct Score {
  double precision = 0, recall = 0, f1 = 0;
};

Score Of(double tp, double predicted, double truth) {
  Score s;
  s.precision = predicted > 0 ? tp / predicted : (truth == 0 ? 1 : 0);
  s.recall = truth > 0 ? tp / truth : 1;
  s.f1 = s.precision + s.recall > 0 ? 2 * s.precision * s.recall / (s.precision + s.recall) : 0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LABEL TRUTH.csv MATCHES.json\n", argv[0]);
    return 2;
  }
  std::vector<long> entity;
  {
    std::ifstream in(argv[2]);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      const size_t row = std::stoul(line.substr(0, comma));
      if (entity.size() <= row) entity.resize(row + 1, -1);
      entity[row] = std::stol(line.substr(comma + 1));
    }
  }
  std::map<long, double> perEntity;
  for (long e : entity) perEntity[e] += 1;
  double truePairs = 0;
  for (const auto& [e, n] : perEntity) truePairs += n * (n - 1) / 2;

  std::vector<std::pair<long, long>> pairs;
  std::ifstream matches(argv[3]);
  if (matches) {
    nlohmann::json doc = nlohmann::json::parse(matches);
    for (const auto& m : doc) {
      pairs.emplace_back(RowOf(m.at("RecordARowID").get<std::string>()),
                         RowOf(m.at("RecordBRowID").get<std::string>()));
    }
  }
  double tp = 0;
  std::vector<size_t> parent(entity.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (const auto& [a, b] : pairs) {
    if (a < 0 || b < 0 || static_cast<size_t>(a) >= entity.size() || static_cast<size_t>(b) >= entity.size()) continue;
    if (entity[a] == entity[b]) tp += 1;
    parent[find(a)] = find(b);
  }
  const Score direct = Of(tp, static_cast<double>(pairs.size()), truePairs);

  std::map<size_t, std::map<long, double>> clusters;
  for (size_t r = 0; r < entity.size(); ++r) clusters[find(r)][entity[r]] += 1;
  double predicted = 0, clusterTp = 0;
  for (const auto& [root, members] : clusters) {
    double size = 0;
    for (const auto& [e, n] : members) {
      size += n;
      clusterTp += n * (n - 1) / 2;
    }
    predicted += size * (size - 1) / 2;
  }
  const Score closed = Of(clusterTp, predicted, truePairs);
  std::printf("%-28s pairs: precision=%.3f recall=%.3f F1=%.3f (%zu accepted, %.0f true) | clusters: "
              "precision=%.3f recall=%.3f F1=%.3f\n",
              argv[1], direct.precision, direct.recall, direct.f1, pairs.size(), truePairs, closed.precision,
              closed.recall, closed.f1);
  return 0;
}
