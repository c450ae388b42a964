#include "match/bins.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <span>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include "ingest/header.h"
#include "ingest/records.h"
#include "model/field_profile.h"
#include "util/logger.h"

namespace quorvel::match {
namespace {

// The context's record-reference map, made on first use. Made under the
// BinManagers lock so that concurrent flows share one.
std::shared_ptr<RecordReferenceMap> RecordReferencesOf(run::RuntimeContext& ctx) {
  std::lock_guard<std::mutex> lock(ctx.BinManagersMu);
  if (!ctx.RecordReferences) ctx.RecordReferences = std::make_shared<RecordReferenceMap>();
  return ctx.RecordReferences;
}

void Register(RecordReferenceMap& refs, RecordRef& ref, const std::string& groupKey) {
  auto [stored, loaded] = refs.LoadOrStore(&ref);
  // Registering the stored reference again would link it to itself.
  if (!loaded || stored == &ref) return;
  // The same record filed under another group. The new reference names the
  // stored one and every other group the record was filed under before (the
  // stored reference's links name those); the stored one names the new one.
  // Matching resolves these into links between the groups' clusters.
  for (const EntityLink& earlier : stored->LinkedEntities()) ref.AddLink(earlier);
  ref.AddLink(EntityLink{stored->EntityKey(), stored->GroupKey(), "", false});
  stored->AddLink(EntityLink{ref.EntityKey(), groupKey, "", false});
}

// The 48-bit value of a 12-hex-digit hash; false for any other text.
bool ParseHash(const std::string& hash, uint64_t* value) {
  if (hash.size() != 12) return false;
  uint64_t v = 0;
  for (char c : hash) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

// A group's bins, built to cost a few bytes per record beyond the reference
// itself. References sit in one deque (stable addresses: the record-reference
// map points into it). A bin is known by the index of its first reference,
// which the hash set `heads` finds by fingerprint. The rest of a bin is a
// chain through `next`: next[first] is the newest reference, and every other
// reference points to the one filed before it, so appending costs one step
// and a walk ends back at the first.
struct ConcurrentMatchBinMap::GroupBins {
  struct ByFingerprint {
    uint64_t fp;
  };
  struct HeadHash {
    using is_transparent = void;
    const std::deque<RecordRef>* refs;
    size_t operator()(uint32_t head) const { return absl::Hash<uint64_t>{}((*refs)[head].Fingerprint()); }
    size_t operator()(ByFingerprint key) const { return absl::Hash<uint64_t>{}(key.fp); }
  };
  struct HeadEq {
    using is_transparent = void;
    const std::deque<RecordRef>* refs;
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
    bool operator()(uint32_t head, ByFingerprint key) const { return (*refs)[head].Fingerprint() == key.fp; }
    bool operator()(ByFingerprint key, uint32_t head) const { return (*refs)[head].Fingerprint() == key.fp; }
  };

  GroupBins() : heads(0, HeadHash{&refs}, HeadEq{&refs}) {}
  GroupBins(const GroupBins&) = delete;
  GroupBins& operator=(const GroupBins&) = delete;

  // Files `ref`; returns false when its bin existed already.
  bool Add(RecordRef ref) {
    const auto index = static_cast<uint32_t>(refs.size());
    refs.push_back(std::move(ref));
    auto found = heads.find(ByFingerprint{refs.back().Fingerprint()});
    if (found == heads.end()) {
      next.push_back(index);
      isHead.push_back(true);
      heads.insert(index);
      return true;
    }
    const uint32_t head = *found;
    next.push_back(next[head]);
    next[head] = index;
    isHead.push_back(false);
    return false;
  }

  // The references of the bin starting at `head`, in filing order.
  void Bin(uint32_t head, ConcurrentMatchBinMap::BinRefs& out) const {
    out.clear();
    for (uint32_t i = next[head]; i != head; i = next[i]) out.push_back(&refs[i]);
    out.push_back(&refs[head]);
    std::reverse(out.begin(), out.end());
  }

  std::deque<RecordRef> refs;
  std::vector<uint32_t> next;
  // Whether a reference is the first of its bin; bins in creation order are
  // the heads in index order.
  std::vector<bool> isHead;
  absl::flat_hash_set<uint32_t, HeadHash, HeadEq> heads;
};

ConcurrentMatchBinMap::ConcurrentMatchBinMap() = default;
ConcurrentMatchBinMap::~ConcurrentMatchBinMap() = default;

std::vector<std::string> OwnFieldNames(const std::vector<std::string>& fields, const std::vector<std::string>& own) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const std::string& field : fields) {
    if (std::find(own.begin(), own.end(), field) != own.end()) {
      out.push_back(field);
      continue;
    }
    const std::string wanted = ingest::normalizeFieldName(field);
    auto same = std::find_if(own.begin(), own.end(),
                             [&](const std::string& name) { return ingest::normalizeFieldName(name) == wanted; });
    out.push_back(same != own.end() ? *same : field);
  }
  return out;
}

ConcurrentMatchBinMap::GroupBins& ConcurrentMatchBinMap::Group(const std::string& groupKey) {
  auto& slot = data_[groupKey];
  if (!slot) slot = std::make_shared<GroupBins>();
  return *slot;
}

void ConcurrentMatchBinMap::AddRange(const std::string& groupKey, std::shared_ptr<const MatchKeyGenerator> keyGen,
                                     const config::DataSource& ds, const std::vector<std::string>& fields,
                                     run::RuntimeContext& ctx) {
  std::shared_ptr<RecordReferenceMap> refs = RecordReferencesOf(ctx);
  std::unique_lock<std::shared_mutex> lock(mu_);

  std::shared_ptr<const model::RecordSet> data = ds.Runtime ? ds.Runtime->Data : nullptr;
  // Without loaded records the source is read through once for the keys;
  // the rows that turn out to share a bin are read in before matching.
  size_t count = data ? data->size() : 0;
  if (!data && ds.Runtime && ds.Runtime->DSProfile) count = static_cast<size_t>(ds.Runtime->DSProfile->TotalCount);
  LogDebug("Data:", groupKey, count);

  auto source = std::make_shared<RecordSource>();
  source->FileID = ds.ID;
  source->GroupKey = groupKey;
  source->Origin = ds;
  source->Data = data;
  source->KeyGen = keyGen;
  source->GroupKeyFields = fields;
  source->KeyFields = fields;
  if (ds.Runtime) source->KeyFields = OwnFieldNames(fields, ds.Runtime->Fields);
  const std::vector<std::string>& keyFields = source->KeyFields;

  GroupBins* group = nullptr;
  size_t unkeyed = 0;
  auto file = [&](uint32_t row, const RecordView& record) {
    // A record without any key value would share one bin with every other
    // such record and match them all; it is left out.
    if (AllKeyValuesMissing(record, keyFields)) {
      ++unkeyed;
      return;
    }
    MatchKey key = keyGen->Fingerprint(record, keyFields);
    uint64_t fp;
    // Bins are keyed by the 48-bit fingerprint; a generator that leaves the
    // hash out still gets one, from its composite.
    if (!ParseHash(key.Hash, &fp)) fp = FingerprintValue(key.Composite);

    if (group == nullptr) {
      group = &Group(groupKey);
      refs->KeepAlive(data_[groupKey]);
      refs->Reserve(ds.ID, count);
    }
    if (!group->Add(RecordRef(source, row, fp))) {
      LogDebug("bin count > 1 ", key.Composite, key.Hash);
    }
    Register(*refs, group->refs.back(), groupKey);
  };

  if (data) {
    for (size_t i = 0; i < data->size(); ++i) file(static_cast<uint32_t>(i), RecordView(*data, i));
  } else if (ds.Runtime && (ds.Config.Type == "csv" || ds.Config.Type == "text")) {
    const std::vector<std::string>& names = ds.Runtime->Fields;
    // Malformed rows are skipped as the profile pass skipped them (it
    // reported them), so row numbers agree with the profile's.
    Status st = ingest::ForEachProfiledRecord(
        ds, [&](uint32_t row, std::span<const std::string_view> values) { file(row, RecordView(names, values)); });
    if (!st.ok()) Log("ERROR:", Wrap("match keys of " + ds.ID, st.error()));
  }
  if (unkeyed > 0) Log("records without a key value, not filed:", groupKey, ds.ID, unkeyed);
  LogDebug("total matchbin count:", group ? group->heads.size() : size_t{0});
}

Status LoadBinnedRecords(run::RuntimeContext& ctx) {
  std::map<std::string, std::shared_ptr<BinManager>> managers;
  {
    std::lock_guard<std::mutex> lock(ctx.BinManagersMu);
    managers = ctx.BinManagers;
  }
  // Per data source (its runtime state identifies it): the rows wanted and
  // the filings (one per group it was filed under) to give them to.
  struct Wanted {
    const config::DataSource* origin = nullptr;
    std::vector<uint32_t> rows;
    std::vector<const RecordSource*> sources;
  };
  std::map<const model::DataSourceRuntime*, Wanted> wanted;
  const size_t maxBin = MaxBinSize(ctx);
  for (const auto& [groupKey, manager] : managers) {
    if (!manager) continue;
    manager->Bins.Range([&](const std::string&, const std::string&, const ConcurrentMatchBinMap::BinRefs& bin) {
      if (bin.size() < 2) return;
      // A bin too large to compare is only named in a warning, by the key of
      // its first record.
      const size_t load = bin.size() > maxBin ? 1 : bin.size();
      for (size_t i = 0; i < load; ++i) {
        const RecordRef* ref = bin[i];
        const RecordSource& source = *ref->Source();
        if (source.Data || !source.Origin.Runtime) continue;
        Wanted& w = wanted[source.Origin.Runtime.get()];
        w.origin = &source.Origin;
        w.rows.push_back(ref->RowNumber());
        if (std::find(w.sources.begin(), w.sources.end(), &source) == w.sources.end()) w.sources.push_back(&source);
      }
    });
  }

  Status result = Status::Ok();
  for (auto& entry : wanted) {
    // Named, not a structured binding: the lambda below uses it, and
    // clang 14 cannot capture bindings.
    const auto& runtime = entry.first;
    auto& w = entry.second;
    std::sort(w.rows.begin(), w.rows.end());
    w.rows.erase(std::unique(w.rows.begin(), w.rows.end()), w.rows.end());
    auto records = std::make_shared<model::RecordSet>(runtime->Fields);
    records->Reserve(w.rows.size());
    size_t next = 0;
    Status st = ingest::ForEachProfiledRecord(*w.origin, [&](uint32_t row, std::span<const std::string_view> values) {
      if (next < w.rows.size() && w.rows[next] == row) {
        records->AddRowAt(row, values);
        ++next;
      }
    });
    if (!st.ok()) {
      result = Wrap("read records of " + w.origin->ID, st.error());
      Log("ERROR:", result.error());
    }
    LogDebug("Got data...", w.origin->ID, static_cast<int>(records->size()), static_cast<int>(runtime->Fields.size()));
    // The filings of one source share one set. Also the sources with no
    // source left to read get an empty set, so their records read as empty.
    for (const RecordSource* source : w.sources) source->Data = records;
  }
  return result;
}

void ConcurrentMatchBinMap::Range(const Visitor& visit) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  BinRefs refs;
  for (const auto& [groupKey, group] : data_) {
    for (uint32_t i = 0; i < group->refs.size(); ++i) {
      if (!group->isHead[i]) continue;
      group->Bin(i, refs);
      visit(groupKey, group->refs[i].Hash(), refs);
    }
  }
}

size_t ConcurrentMatchBinMap::GroupCount() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return data_.size();
}

size_t ConcurrentMatchBinMap::BinCount(const std::string& groupKey) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = data_.find(groupKey);
  return it == data_.end() ? 0 : it->second->heads.size();
}

size_t MaxBinSize(const run::RuntimeContext& ctx) {
  const int64_t setting = ctx.UserConfig ? ctx.UserConfig->ProfileConfig.Matching.MaxBinSize : 0;
  return setting > 0 ? static_cast<size_t>(setting) : kDefaultMaxBinSize;
}

BinManager::BinManager(std::vector<std::string> fields)
    : KeyGen(std::make_shared<DefaultMatchKeyGenerator>()), Fields(std::move(fields)) {}

void AddRecordRef(RecordRef& ref, const std::string& groupKey, run::RuntimeContext& ctx) {
  Register(*RecordReferencesOf(ctx), ref, groupKey);
}

std::vector<std::string> InferMatchKeys(const std::map<std::string, std::shared_ptr<model::FieldProfile>>& profiles,
                                        const std::vector<std::string>& candidates) {
  std::vector<std::string> keys;
  for (const std::string& name : candidates) {
    auto it = profiles.find(name);
    if (it == profiles.end() || !it->second) continue;
    const model::FieldProfile& fp = *it->second;
    // The unsigned difference is what the profile counts give; a zero
    // denominator makes the ratio infinite (or NaN for 0/0, never a key).
    const uint32_t nonNull = fp.TotalCount - fp.NullCount;
    const double ratio = static_cast<double>(fp.UniqueCount) / static_cast<double>(nonNull);
    LogDebug("fieldName pot matchkey:", name, fp.InferredMDMField, fp.TotalCount, fp.UniqueCount, ratio);
    // A column without values, or whose every value occurs once (a row id),
    // can never give two records the same key: as a key field it would only
    // keep the other fields' duplicates apart.
    if (fp.NullCount >= fp.TotalCount || fp.UniqueCount >= nonNull) {
      LogDebug("left out, no value repeats:", name);
      continue;
    }
    const bool candidate = !fp.InferredMDMField.empty() && fp.IsMDMMatchCandidate;
    if (candidate || ratio > 0.6) {
      LogDebug("inferred:", fp.FieldName);
      keys.push_back(name);
    }
  }
  return keys;
}

Status GenerateMatchKeys(const config::DataSource& ds, run::RuntimeContext& ctx, const std::string& groupKey,
                         const std::vector<std::string>& fields) {
  const std::string key = groupKey.empty() ? std::string(kDefaultGroupKey) : groupKey;
  static const std::map<std::string, std::shared_ptr<model::FieldProfile>> kNoProfiles;
  const auto& profiles = ds.Runtime ? ds.Runtime->DataProfile : kNoProfiles;
  LogDebug("In Generate Matchkeys", key, profiles.size());

  std::shared_ptr<BinManager> manager;
  {
    std::lock_guard<std::mutex> lock(ctx.BinManagersMu);
    auto it = ctx.BinManagers.find(key);
    if (it != ctx.BinManagers.end()) {
      manager = it->second;
    } else {
      std::vector<std::string> keyFields = InferMatchKeys(profiles, fields);
      if (keyFields.empty()) return Error("no match keys inferred for group: " + key);
      manager = std::make_shared<BinManager>(std::move(keyFields));
      ctx.BinManagers.emplace(key, manager);
    }
  }

  LogDebug("Groupkey for bin", key);
  manager->Bins.AddRange(key, manager->KeyGen, ds, manager->Fields, ctx);
  LogDebug("Bin count", manager->Fields.size(), manager->Bins.GroupCount());
  return Status::Ok();
}

Status AddMatchKeys(const std::string& groupKey, config::FlowSteps& flow, run::RuntimeContext& ctx,
                    const model::MDMFieldsByType& mdmTypes) {
  LogDebug("In Add Matchkeys", groupKey);
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  if (mode != config::kFlowModeER && mode != config::kFlowModeDedupe) return Status::Ok();
  if (!flow.DataSource) return Error("no data source to key for group: " + groupKey);
  const config::DataSource& ds = *flow.DataSource;

  if (mode == config::kFlowModeER) {
    // Every type is keyed even when an earlier one fails; a failure is not
    // hidden behind a later type's success.
    Status result;
    for (const auto& [type, fields] : mdmTypes) {
      Status st = GenerateMatchKeys(ds, ctx, groupKey + ":" + type, fields);
      if (!st.ok()) result = st;
    }
    return result;
  }
  static const std::vector<std::string> kNoFields;
  return GenerateMatchKeys(ds, ctx, groupKey, ds.Runtime ? ds.Runtime->Fields : kNoFields);
}

}  // namespace quorvel::match
