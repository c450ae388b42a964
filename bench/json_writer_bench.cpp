// Cost of writing profile-like documents through the JSON writer.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "util/json_writer.h"

namespace {

void BM_WriteCountsMap(benchmark::State& state) {
  std::map<std::string, uint32_t> counts;
  // Filled before the timed loop, so building the map isn't measured; each key holds <, > and &,
  // and the number keeps keys distinct.
  for (int i = 0; i < state.range(0); ++i) counts["value <" + std::to_string(i) + "> & more"] = static_cast<uint32_t>(i);
  for (auto _ : state) {
    auto doc = quorvel::ToJsonDocument(counts);
    // Keeps the result observable, so the compiler can't drop the work being timed.
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteCountsMap)->Arg(1000)->Arg(100000);

void BM_WriteReals(benchmark::State& state) {
  std::vector<double> values;
  // Most quotients have no short decimal form (1/7.0), while multiples of 7 come out whole (14/7.0
  // is 2).
  for (int i = 0; i < 10000; ++i) values.push_back(i / 7.0);
  for (auto _ : state) {
    auto doc = quorvel::ToJsonCompact(values);
    benchmark::DoNotOptimize(doc);
  }
  // Must match the fill loop's 10000, or the items rate is wrong.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WriteReals);

}  // namespace
