// The match engine. After every flow of a run has filed its records into
// bins, MatchAll compares, group by group, every pair of records sharing a
// bin, keeps the pairs scoring at least the threshold and unites them into
// clusters. "dedupe" runs count each group's pairs as its duplicates; "er"
// runs turn each group's clusters into entities.
//
// Every key field of a group is compared for equality under Unicode simple
// case folding of the raw values, and a pair is accepted at a mean score of
// 0.1 or more. Records share a bin because their normalised values agree, yet
// raw values differing by inner spaces or hyphens score 0, and so does a
// field missing on either side (IsMissingKeyValue). A bin larger than the
// run's MaxBinSize is not compared at all: its pairs would grow with the
// square of its size.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "match/cluster.h"
#include "match/record_ref.h"
#include "util/error.h"
#include "util/json_writer.h"
#include "util/shared_text.h"

namespace quorvel::match {

inline constexpr double kMatchThreshold = 0.1;

class MatchStrategy {
 public:
  virtual ~MatchStrategy() = default;
  virtual double Compare(std::string_view a, std::string_view b) const = 0;
  virtual std::string Name() const = 0;
};

// 1 when the texts are equal under Unicode simple case folding, else 0.
class ExactMatch final : public MatchStrategy {
 public:
  double Compare(std::string_view a, std::string_view b) const override;
  std::string Name() const override { return "exact"; }
};

// The texts are shared: every pair of a group names the same fields,
// measures and levels.
struct MatchedField {
  SharedText FieldName;
  double Score = 0;
  SharedText Strategy;
  // Set by the fuzzy matcher only (and written only then): the level of
  // agreement ("exact", "close", "different", "missing") and its weight of
  // evidence, log2(m/u).
  SharedText Level;
  double Weight = 0;
};

// One compared pair.
struct MatchRecord {
  // The two records' composite match keys (equal unless two composites
  // share a fingerprint).
  std::string RecordAID;
  std::string RecordBID;
  // The two records' IDs ("file|row"), so a pair can be traced to its rows.
  std::string RecordARowID;
  std::string RecordBRowID;
  // Mean of the field scores.
  double Score = 0;
  // One per compared field, in field-name order.
  std::vector<MatchedField> MatchFields;
  // "Matched <n> fields", n being the number of compared fields.
  std::string Reason;
  // Left empty by the exact engine; the fuzzy matcher gives the RowID of
  // the cluster's first record.
  std::string ClusterID;
  // The fuzzy matcher's match probability (written only when set).
  std::optional<double> MatchProbability;
};

using StrategyMap = std::map<std::string, std::shared_ptr<const MatchStrategy>>;

class MatchEngine {
 public:
  double MatchThreshold = kMatchThreshold;
  // Field -> strategy; fields are compared in name order.
  StrategyMap StrategyByField;
  // When false, CompareBin unites the accepted pairs and returns none (for
  // runs that want only the clusters).
  bool KeepPairs = true;

  // Compares every pair (i < j) of the bin in index order and returns the
  // pairs scoring at least MatchThreshold (a NaN score never does), uniting
  // each in `clusterer`.
  std::vector<MatchRecord> CompareBin(const std::vector<const RecordRef*>& refs, Clusterer& clusterer) const;
  // The comparison of two records, accepted or not. With no fields the
  // score is NaN.
  MatchRecord CompareRecords(const RecordRef& a, const RecordRef& b) const;
};

// An engine with `strategies`, and ExactMatch for every key field that
// `strategies` does not name.
MatchEngine NewMatchEngine(double threshold, StrategyMap strategies, const std::vector<std::string>& keyFields);

// What a run's matching found: every accepted pair (groups in key order,
// pairs in the order found) and, in "dedupe" mode, the number of pairs of
// each group.
struct MatchOutcome {
  std::vector<std::shared_ptr<MatchRecord>> Pairs;
  // Each group's key and number of pairs, in the order of Pairs.
  std::vector<std::pair<std::string, size_t>> PairSpans;
  std::map<std::string, int> PairsByGroup;
};

// With the fuzzy matcher chosen for the run, hands over to MatchAllFuzzy
// (fuzzy_run.h). Otherwise runs the engine over every group of the
// context's BinManagers, one worker per group. Stores the pairs as the
// context's MatchResults (and their groups' spans as MatchResultSpans);
// "er" stores each group's enriched clusters in ClusterResults (an empty list when
// none), their links resolved across groups (ResolveClusterLinks). Counting
// the pairs into the aggregate is the caller's business. A bin holding more
// than MaxBinSize(ctx) records is skipped, and a warning naming its group,
// its key (the first record's composite, cut after about 60 bytes) and its
// size is printed on standard output, groups in key order.
//
// `options.KeepERPairs` false: an "er" run keeps no pairs (Pairs and
// MatchResults stay empty, every group's span counts 0), only the clusters;
// the pairs of a large file take far more memory than its clusters. Dedupe
// runs always keep them.
//
// `options.DedupePairs` set: a "dedupe" run hands each accepted pair to it,
// in the order Pairs would hold them, and keeps none (Pairs and
// MatchResults stay empty; PairSpans and PairsByGroup still count them).
// The fuzzy matcher hands them over as it makes them, so that a large
// file's pairs never sit in memory together.
class PairSink {
 public:
  virtual ~PairSink() = default;
  virtual void Add(const MatchRecord& pair) = 0;
};

struct MatchOptions {
  bool KeepERPairs = true;
  PairSink* DedupePairs = nullptr;
};
MatchOutcome MatchAll(run::RuntimeContext& ctx, const MatchOptions& options = {});

// The "matchall" step: appends the records of the step's input data
// sources, in order, to the step's own data source (fields of the inputs that
// it lacks are added after its own).
Status MatchAllFlowHandler(config::FlowStep& step, run::RuntimeContext& ctx);

void WriteJson(JsonWriter& w, const MatchedField& v);
void WriteJson(JsonWriter& w, const MatchRecord& v);

}  // namespace quorvel::match
