#include "match/engine.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "match/bins.h"
#include "match/fuzzy_run.h"
#include "match/text_case.h"
#include "util/logger.h"

namespace quorvel::match {

double ExactMatch::Compare(std::string_view a, std::string_view b) const { return EqualFold(a, b) ? 1.0 : 0.0; }

MatchEngine NewMatchEngine(double threshold, StrategyMap strategies, const std::vector<std::string>& keyFields) {
  MatchEngine engine;
  engine.MatchThreshold = threshold;
  engine.StrategyByField = std::move(strategies);
  auto exact = std::make_shared<const ExactMatch>();
  for (const std::string& field : keyFields) engine.StrategyByField.try_emplace(field, exact);
  return engine;
}

namespace {

// Field scores of a pair into `scores`, one per strategy in field-name
// order; returns their mean (NaN with no field). A field missing on either
// side scores 0: two blanks or two "NULL"s are no evidence that the records
// agree.
double ScoreFields(const StrategyMap& strategies, const RecordRef& a, const RecordRef& b,
                   std::vector<double>& scores) {
  scores.clear();
  double total = 0;
  for (const auto& [field, strategy] : strategies) {
    const std::string_view va = a.Value(field), vb = b.Value(field);
    const double score = IsMissingKeyValue(va) || IsMissingKeyValue(vb) ? 0.0 : strategy->Compare(va, vb);
    scores.push_back(score);
    total += score;
  }
  return strategies.empty() ? std::nan("") : total / static_cast<double>(strategies.size());
}

// The fields' and strategies' names, scores left at 0: made once and
// copied for each pair, whose copies share the texts.
std::vector<MatchedField> FieldNames(const StrategyMap& strategies) {
  std::vector<MatchedField> fields;
  fields.reserve(strategies.size());
  for (const auto& [field, strategy] : strategies) fields.push_back(MatchedField{field, 0, strategy->Name()});
  return fields;
}

// The scores of ScoreFields with the names of FieldNames.
std::vector<MatchedField> NamedScores(const std::vector<MatchedField>& names, const std::vector<double>& scores) {
  std::vector<MatchedField> fields = names;
  for (size_t i = 0; i < fields.size() && i < scores.size(); ++i) fields[i].Score = scores[i];
  return fields;
}

std::string Reason(size_t fields) { return "Matched " + std::to_string(fields) + " fields"; }

// At most this many characters of a bin's key are quoted in a warning.
constexpr size_t kQuotedKeyLength = 60;

std::string SkippedBinWarning(const std::string& group, const std::vector<std::string>& fields,
                              const RecordRef& first, size_t size, size_t maxBin) {
  std::string key = first.GetMatchKey().Composite;
  if (key.size() > kQuotedKeyLength) {
    // Cut at a character boundary, not inside a multi-byte sequence.
    size_t cut = kQuotedKeyLength;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    key = key.substr(0, cut) + "...";
  }
  std::string names;
  for (const std::string& f : fields) names += (names.empty() ? "" : ",") + f;
  return "⚠️ Skipped a bin of " + std::to_string(size) + " records in group " + group + " (key \"" + key +
         "\" over " + names + "): more than " + std::to_string(maxBin) +
         " records share it, too many to compare pairwise (setting matching.maxBinSize)\n";
}

}  // namespace

MatchRecord MatchEngine::CompareRecords(const RecordRef& a, const RecordRef& b) const {
  MatchRecord m;
  m.RecordAID = a.GetMatchKey().Composite;
  m.RecordBID = b.GetMatchKey().Composite;
  m.RecordARowID = a.UniqueID();
  m.RecordBRowID = b.UniqueID();
  std::vector<double> scores;
  m.Score = ScoreFields(StrategyByField, a, b, scores);
  m.MatchFields = NamedScores(FieldNames(StrategyByField), scores);
  m.Reason = Reason(StrategyByField.size());
  return m;
}

std::vector<MatchRecord> MatchEngine::CompareBin(const std::vector<const RecordRef*>& refs, Clusterer& clusterer) const {
  LogDebug("matching records in bin", refs.size());
  // Each record's composite is made once per bin rather than once per pair.
  std::vector<std::string> composites;
  composites.reserve(refs.size());
  for (const RecordRef* ref : refs) composites.push_back(ref->GetMatchKey().Composite);

  std::vector<MatchRecord> kept;
  // Reused for every pair: most pairs of a bin are compared and dropped.
  std::vector<double> scores;
  // Made at the first kept pair.
  std::vector<MatchedField> names;
  for (size_t i = 0; i < refs.size(); ++i) {
    for (size_t j = i + 1; j < refs.size(); ++j) {
      const double score = ScoreFields(StrategyByField, *refs[i], *refs[j], scores);
      if (!(score >= MatchThreshold)) continue;
      if (!KeepPairs) {
        if (DebugLogging()) LogDebug("🔁 Comparing " + refs[i]->Hash() + " and " + refs[j]->Hash());
        clusterer.Union(*refs[i], *refs[j]);
        continue;
      }
      MatchRecord m;
      m.RecordAID = composites[i];
      m.RecordBID = composites[j];
      m.RecordARowID = refs[i]->UniqueID();
      m.RecordBRowID = refs[j]->UniqueID();
      m.Score = score;
      if (names.empty()) names = FieldNames(StrategyByField);
      m.MatchFields = NamedScores(names, scores);
      m.Reason = Reason(StrategyByField.size());
      if (DebugLogging()) LogDebug("🔁 Comparing " + refs[i]->Hash() + " and " + refs[j]->Hash());
      clusterer.Union(*refs[i], *refs[j]);
      kept.push_back(std::move(m));
    }
  }
  return kept;
}

MatchOutcome MatchAll(run::RuntimeContext& ctx, const MatchOptions& options) {
  if (FuzzyMatcherChosen(ctx)) return MatchAllFuzzy(ctx, options);
  // A source that cannot be read again leaves its records empty; the pairs
  // of the others still count, so its failure is only logged.
  (void)LoadBinnedRecords(ctx);
  std::map<std::string, std::shared_ptr<BinManager>> managers;
  {
    std::lock_guard<std::mutex> lock(ctx.BinManagersMu);
    managers = ctx.BinManagers;
  }
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  const size_t maxBin = MaxBinSize(ctx);

  // Guards the per-group results, the clusters, the warnings and the
  // duplicate counts.
  std::mutex mu;
  MatchOutcome outcome;
  std::map<std::string, std::vector<std::shared_ptr<MatchRecord>>> found;
  ClustersByGroup clustered;
  std::map<std::string, std::string> warnings;

  auto work = [&](const std::string& group, const BinManager& manager) {
    UnionFind clusters(group);
    MatchEngine engine = NewMatchEngine(kMatchThreshold, {}, manager.Fields);
    engine.KeepPairs = mode != config::kFlowModeER || options.KeepERPairs;
    std::vector<std::shared_ptr<MatchRecord>> pairs;
    std::string skipped;
    manager.Bins.Range([&](const std::string&, const std::string&, const ConcurrentMatchBinMap::BinRefs& refs) {
      if (refs.size() < 2) return;
      if (refs.size() > maxBin) {
        skipped += SkippedBinWarning(group, manager.Fields, *refs.front(), refs.size(), maxBin);
        return;
      }
      for (MatchRecord& m : engine.CompareBin(refs, clusters)) pairs.push_back(std::make_shared<MatchRecord>(std::move(m)));
    });
    const size_t count = pairs.size();
    {
      std::lock_guard<std::mutex> lock(mu);
      found[group] = std::move(pairs);
      if (!skipped.empty()) warnings[group] = std::move(skipped);
    }
    if (mode == config::kFlowModeER) {
      ClusterList list = clusters.Clusters();
      EnrichClusters(ctx, list);
      std::lock_guard<std::mutex> lock(mu);
      clustered[group] = std::move(list);
    } else if (mode == config::kFlowModeDedupe) {
      std::lock_guard<std::mutex> lock(mu);
      outcome.PairsByGroup[group] = static_cast<int>(count);
    }
  };

  {
    std::vector<std::jthread> workers;
    workers.reserve(managers.size());
    for (const auto& [group, manager] : managers) {
      if (manager) workers.emplace_back(work, std::cref(group), std::cref(*manager));
    }
  }

  // Warnings and results in group order, so that a run's output does not
  // depend on which worker finished first.
  for (const auto& [group, text] : warnings) {
    std::cout << text;
    std::cout.flush();
  }
  if (mode == config::kFlowModeER) {
    // Links name records of other groups until every group is clustered.
    ResolveClusterLinks(clustered);
    for (auto& [group, list] : clustered) ctx.ClusterResults[group] = std::move(list);
  }
  PairSink* sink = mode == config::kFlowModeDedupe ? options.DedupePairs : nullptr;
  for (auto& [group, pairs] : found) {
    outcome.PairSpans.emplace_back(group, pairs.size());
    if (sink == nullptr) {
      outcome.Pairs.insert(outcome.Pairs.end(), pairs.begin(), pairs.end());
      continue;
    }
    for (const auto& pair : pairs) sink->Add(*pair);
    pairs.clear();
  }
  ctx.MatchResults = outcome.Pairs;
  ctx.MatchResultSpans = outcome.PairSpans;
  return outcome;
}

Status MatchAllFlowHandler(config::FlowStep& step, run::RuntimeContext& ctx) {
  if (!step.DataSource || !step.DataSource->Runtime) {
    LogDebug("compiled ds", 0);
    return Status::Ok();
  }
  model::DataSourceRuntime& own = *step.DataSource->Runtime;

  // The flow holds its own source's lock; inputs are read under theirs.
  struct Input {
    std::shared_ptr<const model::RecordSet> data;
    std::shared_lock<std::shared_mutex> lock;
  };
  std::vector<Input> inputs;
  std::vector<const model::DataSourceRuntime*> locked = {&own};
  for (const auto& ds : step.InputDS) {
    if (!ds || !ds->Runtime) continue;
    Input in;
    // A source named twice is locked once.
    if (std::find(locked.begin(), locked.end(), ds->Runtime.get()) == locked.end()) {
      in.lock = std::shared_lock<std::shared_mutex>(ds->Runtime->Lock);
      locked.push_back(ds->Runtime.get());
    }
    in.data = ds->Runtime->Data;
    if (in.data) inputs.push_back(std::move(in));
  }

  std::vector<std::string> fields = own.Data ? own.Data->Fields() : own.Fields;
  auto addField = [&fields](const std::string& name) {
    if (std::find(fields.begin(), fields.end(), name) == fields.end()) fields.push_back(name);
  };
  for (const Input& in : inputs) {
    for (const std::string& name : in.data->Fields()) addField(name);
  }

  auto merged = std::make_shared<model::RecordSet>(fields);
  std::vector<std::string_view> row(fields.size());
  auto append = [&](const model::RecordSet& from) {
    std::vector<size_t> to(from.Fields().size());
    for (size_t f = 0; f < to.size(); ++f) {
      to[f] = static_cast<size_t>(std::find(fields.begin(), fields.end(), from.Fields()[f]) - fields.begin());
    }
    for (size_t r = 0; r < from.size(); ++r) {
      std::fill(row.begin(), row.end(), std::string_view());
      for (size_t f = 0; f < to.size(); ++f) row[to[f]] = from.Value(r, f);
      merged->AddRow(row);
    }
  };
  if (own.Data) append(*own.Data);
  for (const Input& in : inputs) append(*in.data);

  own.Data = merged;
  for (const std::string& name : fields) {
    if (std::find(own.Fields.begin(), own.Fields.end(), name) == own.Fields.end()) own.Fields.push_back(name);
  }
  LogDebug("compiled ds", merged->size());
  return Status::Ok();
}

void WriteJson(JsonWriter& w, const MatchedField& v) {
  w.BeginObject();
  WriteMember(w, "FieldName", v.FieldName.str());
  WriteMember(w, "Score", v.Score);
  WriteMember(w, "Strategy", v.Strategy.str());
  if (!v.Level.empty()) {
    WriteMember(w, "Level", v.Level.str());
    WriteMember(w, "Weight", v.Weight);
  }
  w.EndObject();
}

void WriteJson(JsonWriter& w, const MatchRecord& v) {
  w.BeginObject();
  WriteMember(w, "RecordAID", v.RecordAID);
  WriteMember(w, "RecordBID", v.RecordBID);
  WriteMember(w, "RecordARowID", v.RecordARowID);
  WriteMember(w, "RecordBRowID", v.RecordBRowID);
  WriteMember(w, "Score", v.Score);
  WriteMember(w, "MatchFields", v.MatchFields);
  WriteMember(w, "Reason", v.Reason);
  WriteMember(w, "ClusterID", v.ClusterID);
  if (v.MatchProbability) WriteMember(w, "MatchProbability", *v.MatchProbability);
  w.EndObject();
}

}  // namespace quorvel::match
