// Blocking bins. When a matching flow has profiled a data source and added
// it to the run's aggregate, its records are keyed and filed into bins: for
// each aggregation group (in "er" mode each group and MDM type) a BinManager
// fixes the key fields and holds the bins, and records whose fingerprints
// are equal share a bin. The match engine later compares records pairwise
// inside each bin only.
//
// Locks: the context's BinManagersMu covers looking up, inferring and
// creating a group's manager, so one manager exists per group key. A bin map
// is written under its own write lock for a whole data source and read under
// its read lock. RecordReferences is a concurrent map of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <mutex>

#include "model/mdm_types.h"
#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "match/match_key.h"
#include "match/record_ref.h"
#include "model/field_profile.h"
#include "util/error.h"

namespace quorvel::match {

// The effective group key of an empty one.
inline constexpr const char* kDefaultGroupKey = "Default";

// The largest bin compared pairwise when the run's settings give none (the
// built-in settings give the same).
inline constexpr size_t kDefaultMaxBinSize = 1000;

// The largest bin the run compares pairwise: the matching.maxBinSize setting,
// or kDefaultMaxBinSize when the context has none.
size_t MaxBinSize(const run::RuntimeContext& ctx);

// The names under which a file holds `fields`: each field itself when `own`
// has it, else the first of `own` equal to it once both are lower-cased
// without separators (see normalizeFieldName), else the field unchanged.
std::vector<std::string> OwnFieldNames(const std::vector<std::string>& fields, const std::vector<std::string>& own);

// Group key -> bins (fingerprint -> references, in the order filed).
class ConcurrentMatchBinMap {
 public:
  // A bin's references, in the order they were filed.
  using BinRefs = std::vector<const RecordRef*>;
  using Visitor = std::function<void(const std::string& groupKey, const std::string& binHash, const BinRefs& refs)>;

  ConcurrentMatchBinMap();
  ~ConcurrentMatchBinMap();
  ConcurrentMatchBinMap(const ConcurrentMatchBinMap&) = delete;
  ConcurrentMatchBinMap& operator=(const ConcurrentMatchBinMap&) = delete;

  // Files every record of `ds` (its runtime Data) under `groupKey`: keys it
  // with keyGen->Fingerprint over `fields`, appends a reference to the bin of
  // the key's hash and registers the reference (AddRecordRef). A record
  // whose key values are all missing (AllKeyValuesMissing) is not filed: it
  // has nothing to be matched on. Holds the write lock throughout. Files of
  // one group may spell a column differently ("CustomerID", "customer_id");
  // each of `fields` is read from the column of `ds` with the same name, else
  // with the same name once lower-cased without separators.
  void AddRange(const std::string& groupKey, std::shared_ptr<const MatchKeyGenerator> keyGen,
                const config::DataSource& ds, const std::vector<std::string>& fields, run::RuntimeContext& ctx);

  // Calls `visit` once per bin of every group while holding the read lock:
  // groups in key order, bins in the order they were created, references in
  // the order filed. `visit` must not file records into this map.
  void Range(const Visitor& visit) const;

  size_t GroupCount() const;
  size_t BinCount(const std::string& groupKey) const;

 private:
  struct GroupBins;
  GroupBins& Group(const std::string& groupKey);

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<GroupBins>> data_ ABSL_GUARDED_BY(mu_);
};

// The bins and key fields of one group.
class BinManager {
 public:
  explicit BinManager(std::vector<std::string> fields);

  ConcurrentMatchBinMap Bins;
  // Always a DefaultMatchKeyGenerator.
  std::shared_ptr<const MatchKeyGenerator> KeyGen;
  // The key fields, fixed by the first data source keyed for the group.
  std::vector<std::string> Fields;
};

// Keys and bins the flow's data source. "er": once per MDM type T under
// groupKey + ":" + T with T's fields (all types are tried; the result is the
// last type's). "dedupe": under groupKey with all of the source's fields.
// Other modes do nothing. The signature is the flow engine's hook.
Status AddMatchKeys(const std::string& groupKey, config::FlowSteps& flow, run::RuntimeContext& ctx,
                    const model::MDMFieldsByType& mdmTypes);

// Reads in, for every filed data source whose records were not loaded, the
// rows that share a bin with another record: the only rows the engine
// compares, clusters or reports. Of a bin larger than MaxBinSize, which the
// engine skips, only the first row is read (to name the bin's key in the
// warning). Call once all flows have filed their records and before any
// match worker starts. A source that cannot be read
// again leaves its records empty and is reported (the others still load).
Status LoadBinnedRecords(run::RuntimeContext& ctx);

// Keys and bins one data source under one group key ("Default" when empty).
// The group's manager is made on first use with the key fields inferred from
// `fields`; later sources of the group reuse those fields. Fails with "no
// match keys inferred for group: <key>" when inference finds none, filing
// nothing (a later source runs the inference again).
Status GenerateMatchKeys(const config::DataSource& ds, run::RuntimeContext& ctx, const std::string& groupKey,
                         const std::vector<std::string>& fields);

// The candidates (in their order) that are key fields: a catalogue match
// candidate (InferredMDMField set and IsMDMMatchCandidate), or a uniqueness
// ratio UniqueCount / (TotalCount - NullCount) above 0.6. Left out are a
// name without a profile, a column without non-null values, and a column
// whose every value occurs once (UniqueCount reaches the non-null count, as
// for a row id): such a column can never pair two records.
std::vector<std::string> InferMatchKeys(const std::map<std::string, std::shared_ptr<model::FieldProfile>>& profiles,
                                        const std::vector<std::string>& candidates);

// Registers `ref` in the context's RecordReferences (made on first use). When
// the record was registered before under another group (in "er" mode, a
// record with fields of several MDM types), `ref` itself is not stored, and
// the references link to each other: `ref` gains copies of the stored one's
// links (naming the record under the other later groups) and {the stored
// one's EntityKey, MDMType = its group}; the stored one gains {ref's
// EntityKey, MDMType = groupKey}. Matching turns these record links into
// links between the groups' clusters (ResolveClusterLinks). `ref` must
// outlive the run (it normally sits in a bin).
void AddRecordRef(RecordRef& ref, const std::string& groupKey, run::RuntimeContext& ctx);

}  // namespace quorvel::match
