/*
 * Collects data sources into groups while flows run, then matches each group in one go. Filing
 * only records the source and, for a new group, picks its comparison fields; the shared filings in
 * the run context are guarded by their own mutex. MatchAllFuzzy copies the groups, reads their
 * records into a table, has the pairs found there, and maps table indices back to source rows to
 * build references, pair records and clusters. It must run after the last filing, since it works
 * on a snapshot. Table indices tie the stages together: pairs, cluster labels and Origin all speak
 * in them.
 */
#include "match/fuzzy_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>

#include "ingest/records.h"
#include "match/bins.h"
#include "match/cluster.h"
#include "match/match_key.h"
#include "match/record_ref.h"
#include "util/logger.h"

namespace quorvel::match {
namespace {

// Creates the filings on first use under the context's mutex and returns shared ownership. That
// lock is released on return, so callers take the filings' own Mu afterwards and the two are not
// held together.
std::shared_ptr<FuzzyFilings> FilingsOf(run::RuntimeContext& ctx) {
  std::lock_guard<std::mutex> lock(ctx.BinManagersMu);
  if (!ctx.FuzzyFilings) ctx.FuzzyFilings = std::make_shared<FuzzyFilings>();
  return ctx.FuzzyFilings;
}

// Adds a source to its group, making the group if the key is new. Mu stays locked while the fields
// are chosen, so two flows with the same key cannot both do so. Later sources are appended without
// a fresh choice, and a failed choice returns before anything is stored.
Status FileSource(const std::string& groupKey, const config::DataSource& ds, run::RuntimeContext& ctx,
                  const std::vector<std::string>& candidates) {
  const std::string key = groupKey.empty() ? std::string(kDefaultGroupKey) : groupKey;
  std::shared_ptr<FuzzyFilings> filings = FilingsOf(ctx);
  std::lock_guard<std::mutex> lock(filings->Mu);
  auto it = filings->Groups.find(key);
  if (it == filings->Groups.end()) {
    // Static, so that the reference below has a lasting empty map to bind to when the source has
    // no Runtime.
    static const fuzzy::ProfileMap kNoProfiles;
    const fuzzy::ProfileMap& profiles = ds.Runtime ? ds.Runtime->DataProfile : kNoProfiles;
    std::vector<std::string> named = ctx.UserConfig ? ctx.UserConfig->MatchFields : std::vector<std::string>();
    // The user's own field list wins; the settings' list is consulted only when that one is empty.
    if (named.empty() && ctx.UserConfig) named = ctx.UserConfig->ProfileConfig.Matching.MatchFields;
    std::vector<std::string> notes;
    Result<std::vector<fuzzy::ComparisonField>> fields =
        fuzzy::ChooseComparisonFields(profiles, candidates, named, &notes);
    for (const std::string& note : notes) Log("fuzzy matching, group " + key + ":", note);
    if (!fields.ok()) return Wrap("fuzzy matching, group " + key, fields.error());
    std::string chosen;
    for (const fuzzy::ComparisonField& f : *fields) {
      chosen += (chosen.empty() ? "" : ", ") + f.Name + " (" + std::string(fuzzy::KindName(f.Kind)) + ")";
    }
    Log("fuzzy matching, group " + key + ": comparing " + chosen);
    it = filings->Groups.emplace(key, FuzzyGroup{std::move(*fields), {}}).first;
  }
  it->second.Sources.push_back(ds);
  return Status::Ok();
}

// The comparison fields' values of every record of the group's sources.
struct GroupRecords {
  // Held by pointer so that the values can be freed early; Origin needs only Rows and
  // FirstOfSource and keeps working afterwards.
  std::unique_ptr<fuzzy::FuzzyTable> Table;
  // Per table record, its row in its source; per source, its first record.
  std::vector<uint32_t> Rows;
  std::vector<uint32_t> FirstOfSource;
  // Per source: the comparison fields as the source names them.
  std::vector<std::vector<std::string>> OwnNames;

  // The source of table record `i` and its row in that source.
  std::pair<uint32_t, uint32_t> Origin(uint32_t i) const {
    // Finds the last source that starts at or before i. With starts {0, 3, 3}, record 2 belongs to
    // source 0 and record 3 to source 2: the empty source 1 shares its start with the next one and
    // is passed over.
    const auto s = std::upper_bound(FirstOfSource.begin(), FirstOfSource.end(), i) - FirstOfSource.begin() - 1;
    return {static_cast<uint32_t>(s), Rows[i]};
  }
};

// Reads the group's sources in filing order into one table, a record per row. A source lacking a
// comparison field still contributes its records, with an empty value in that place.
GroupRecords ReadGroup(const FuzzyGroup& group) {
  std::vector<std::string> names;
  for (const auto& f : group.Fields) names.push_back(f.Name);
  GroupRecords out{std::make_unique<fuzzy::FuzzyTable>(group.Fields), {}, {}, {}};
  std::vector<std::string_view> values(names.size());
  for (uint32_t s = 0; s < group.Sources.size(); ++s) {
    const config::DataSource& ds = group.Sources[s];
    const std::vector<std::string> fields = ds.Runtime ? ds.Runtime->Fields : std::vector<std::string>();
    out.FirstOfSource.push_back(static_cast<uint32_t>(out.Rows.size()));
    out.OwnNames.push_back(OwnFieldNames(names, fields));
    // Position of each comparison field in the source's own field list; -1 marks a field the
    // source does not have.
    std::vector<int> column(names.size(), -1);
    for (size_t f = 0; f < names.size(); ++f) {
      auto at = std::find(fields.begin(), fields.end(), out.OwnNames.back()[f]);
      if (at != fields.end()) column[f] = static_cast<int>(at - fields.begin());
    }
    // Adds to the table and to Rows together. The two must stay in step, because a table index is
    // also the index into Rows.
    auto add = [&](uint32_t row, auto&& valueAt) {
      for (size_t f = 0; f < names.size(); ++f) values[f] = column[f] < 0 ? std::string_view() : valueAt(column[f]);
      out.Table->Add(values);
      out.Rows.push_back(row);
    };
    std::shared_ptr<const model::RecordSet> data = ds.Runtime ? ds.Runtime->Data : nullptr;
    if (data) {
      out.Table->Reserve(data->size());
      out.Rows.reserve(out.Rows.size() + data->size());
      for (size_t r = 0; r < data->size(); ++r) {
        add(static_cast<uint32_t>(r), [&](int c) {
          // The column number is a position in Runtime->Fields, which need not be the record set's
          // order, so the index is looked up again by name.
          auto idx = data->FieldIndex(fields[static_cast<size_t>(c)]);
          return idx ? data->Value(r, *idx) : std::string_view();
        });
      }
    } else if (ds.Runtime) {
      if (ds.Runtime->DSProfile) {
        out.Table->Reserve(ds.Runtime->DSProfile->TotalCount);
        out.Rows.reserve(out.Rows.size() + ds.Runtime->DSProfile->TotalCount);
      }
      Status st = ingest::ForEachProfiledRecord(ds, [&](uint32_t row, std::span<const std::string_view> cells) {
        add(row, [&](int c) {
          const auto at = static_cast<size_t>(c);
          // A row may have fewer cells than the source has fields; the absent ones read as empty.
          return at < cells.size() ? cells[at] : std::string_view();
        });
      });
      // A failed read does not stop the group: it goes on with the rows added so far and with the
      // other sources.
      if (!st.ok()) Log("ERROR:", Wrap("fuzzy matching, records of " + ds.ID, st.error()));
    }
  }
  out.Table->Seal();
  return out;
}

// Reads in the rows of each source that take part in an accepted pair.
std::vector<std::shared_ptr<const model::RecordSet>> LoadRows(const FuzzyGroup& group,
                                                              const std::vector<std::vector<uint32_t>>& rows) {
  std::vector<std::shared_ptr<const model::RecordSet>> out(group.Sources.size());
  for (size_t s = 0; s < group.Sources.size(); ++s) {
    const config::DataSource& ds = group.Sources[s];
    if (!ds.Runtime) continue;
    if (ds.Runtime->Data) {
      // Records already in memory are shared whole rather than filtered down to the wanted rows.
      out[s] = ds.Runtime->Data;
      continue;
    }
    auto records = std::make_shared<model::RecordSet>(ds.Runtime->Fields);
    records->Reserve(rows[s].size());
    // Walks the wanted rows alongside the reader. For {2, 5}, rows 0 and 1 are passed over, 2 is
    // added and next moves to 5. This needs rows[s] ascending and without repeats, and a reader
    // that delivers in ascending order: a wanted row that never turns up would block all those
    // after it.
    size_t next = 0;
    Status st = ingest::ForEachProfiledRecord(ds, [&](uint32_t row, std::span<const std::string_view> values) {
      if (next < rows[s].size() && rows[s][next] == row) {
        records->AddRowAt(row, values);
        ++next;
      }
    });
    if (!st.ok()) Log("ERROR:", Wrap("read records of " + ds.ID, st.error()));
    out[s] = std::move(records);
  }
  return out;
}

std::string SkippedBlockWarning(const std::string& group, const fuzzy::SkippedBlock& b, size_t max) {
  std::string key = b.Key;
  if (key.size() > 60) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character. Stepping back over such bytes
    // keeps the cut from splitting one: if a two-byte character fills bytes 59 and 60, the cut
    // moves to 59.
    size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    key = key.substr(0, cut) + "...";
  }
  return "⚠️ Skipped a block of " + std::to_string(b.Size) + " records in group " + group + " (pass " + b.Pass +
         ", key \"" + key + "\"): more than " + std::to_string(max) +
         " records share it, too many to compare pairwise (setting matching.maxBlockSize)\n";
}

}  // namespace

std::string ChosenMatcher(const run::RuntimeContext& ctx) {
  if (!ctx.UserConfig) return std::string(config::kMatcherExact);
  for (const std::string* text : {&ctx.UserConfig->Matcher, &ctx.UserConfig->ProfileConfig.Matching.Matcher}) {
    if (text->empty()) continue;
    Result<std::string> m = config::ParseMatcher(*text);
    // A text that does not parse is passed over without a message, and the next choice or the
    // exact matcher applies.
    if (m.ok()) return *m;
  }
  return std::string(config::kMatcherExact);
}

bool FuzzyMatcherChosen(const run::RuntimeContext& ctx) { return ChosenMatcher(ctx) == config::kMatcherFuzzy; }

fuzzy::FuzzyOptions FuzzyOptionsOf(const run::RuntimeContext& ctx) {
  fuzzy::FuzzyOptions options;
  if (!ctx.UserConfig) return options;
  const config::MatchingConfig& m = ctx.UserConfig->ProfileConfig.Matching;
  // Values out of range leave the default in place. Both 0 and 1 are excluded here, and a block
  // size of 1 below is ignored because such a block holds no pair.
  if (m.MatchProbability > 0 && m.MatchProbability < 1) options.Threshold = m.MatchProbability;
  if (m.MaxBlockSize > 1) options.MaxBlockSize = static_cast<size_t>(m.MaxBlockSize);
  return options;
}

Status FileForFuzzyMatching(const std::string& groupKey, config::FlowSteps& flow, run::RuntimeContext& ctx,
                            const model::MDMFieldsByType& mdmTypes) {
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  // In other flow modes nothing is filed and the call still succeeds.
  if (mode != config::kFlowModeER && mode != config::kFlowModeDedupe) return Status::Ok();
  if (!flow.DataSource) return Error("no data source to key for group: " + groupKey);
  const config::DataSource& ds = *flow.DataSource;
  if (mode == config::kFlowModeER) {
    Status result;
    // Each type becomes a group of its own, keyed by group and type. A type that fails does not
    // keep the others from being filed; the last error is the one returned.
    for (const auto& [type, fields] : mdmTypes) {
      Status st = FileSource(groupKey + ":" + type, ds, ctx, fields);
      if (!st.ok()) {
        Log("ERROR:", st.error());
        result = st;
      }
    }
    return result;
  }
  static const std::vector<std::string> kNoFields;
  Status st = FileSource(groupKey, ds, ctx, ds.Runtime ? ds.Runtime->Fields : kNoFields);
  if (!st.ok()) Log("ERROR:", st.error());
  return st;
}

MatchOutcome MatchAllFuzzy(run::RuntimeContext& ctx, const MatchOptions& matchOptions) {
  MatchOutcome outcome;
  std::shared_ptr<FuzzyFilings> filings = FilingsOf(ctx);
  std::map<std::string, FuzzyGroup> groups;
  {
    std::lock_guard<std::mutex> lock(filings->Mu);
    // Copied so that the long matching work runs without the lock. Sources filed after this point
    // are not matched.
    groups = filings->Groups;
  }
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  // An "er" run that wants only its clusters makes no pair records: they
  // take far more memory than the clusters.
  const bool keepPairs = mode != config::kFlowModeER || matchOptions.KeepERPairs;
  // A dedupe run with a sink hands each pair over as it is made.
  PairSink* sink = mode == config::kFlowModeDedupe ? matchOptions.DedupePairs : nullptr;
  const fuzzy::FuzzyOptions options = FuzzyOptionsOf(ctx);
  std::shared_ptr<RecordReferenceMap> references;
  {
    std::lock_guard<std::mutex> lock(ctx.BinManagersMu);
    if (!ctx.RecordReferences) ctx.RecordReferences = std::make_shared<RecordReferenceMap>();
    references = ctx.RecordReferences;
  }
  ClustersByGroup clustered;

  for (const auto& [group, filed] : groups) {
    GroupRecords records = ReadGroup(filed);
    const size_t recordCount = records.Table->size();
    if (records.Table->Dropped() > 0) {
      Log("⚠️ fuzzy matching, group " + group + ":", std::to_string(records.Table->Dropped()) +
          " values treated as missing: a field's distinct values passed 4 GiB");
    }
    const std::vector<fuzzy::ComparisonField>& fields = filed.Fields;
    fuzzy::FuzzyResult result = fuzzy::MatchTable(*records.Table, options);
    for (const fuzzy::SkippedBlock& b : result.Skipped) {
      std::cout << SkippedBlockWarning(group, b, options.MaxBlockSize);
    }
    // The list of skipped blocks can be shorter than their count: with 120 skipped and 100 listed,
    // this reports 20 more.
    if (result.SkippedBlocks > result.Skipped.size()) {
      std::cout << "⚠️ " << result.SkippedBlocks - result.Skipped.size() << " more blocks skipped in group "
                << group
                << "\n";
    }
    std::cout.flush();
    char line[256];
    std::snprintf(line, sizeof line, "%zu records, %zu blocking passes, %llu candidate pairs, %zu accepted "
                  "(match probability >= %.3f, prior %.5f)", recordCount, result.Passes.size(),
                  static_cast<unsigned long long>(result.CandidatePairs), result.Pairs.size(), options.Threshold,
                  result.Model.Lambda);
    Log("fuzzy matching, group " + group + ":", std::string(line));
    if (!result.Unlearnt.empty()) {
      std::string names;
      for (size_t f : result.Unlearnt) names += (names.empty() ? "" : ", ") + fields[f].Name;
      Log("⚠️ fuzzy matching, group " + group + ": no estimate of how often true matches agree on " + names +
          " (each blocking pass is keyed on them or had too few pairs); their weights are starting guesses, and "
          "too many pairs may be accepted");
    }
    if (DebugLogging()) {
      for (size_t f = 0; f < fields.size(); ++f) {
        std::snprintf(line, sizeof line, "m=%.4f/%.4f/%.4f u=%.5f/%.5f/%.5f", result.Model.M[f][0],
                      result.Model.M[f][1], result.Model.M[f][2], result.Model.U[f][0], result.Model.U[f][1],
                      result.Model.U[f][2]);
        LogDebug("fuzzy weights", group, fields[f].Name, std::string(line));
      }
    }

    // The similarities behind each accepted pair's levels; then the values
    // are no longer needed, and their memory goes before the pairs are made.
    const size_t fieldCount = fields.size();
    // One row of fieldCount values per pair, so with 4 fields the value for pair 2, field 1 is at
    // index 9. It stays empty when no pairs are kept.
    std::vector<float> similarity(keepPairs ? result.Pairs.size() * fieldCount : 0);
    for (size_t i = 0; keepPairs && i < result.Pairs.size(); ++i) {
      const fuzzy::FuzzyPair& p = result.Pairs[i];
      for (size_t f = 0; f < fieldCount; ++f) {
        const fuzzy::FuzzyTable& table = *records.Table;
        similarity[i * fieldCount + f] = static_cast<float>(
            fuzzy::CompareValues(fields[f].Kind, table.Value(p.A, f), table.Value(p.B, f)).similarity);
      }
    }
    // Nothing below may touch the table, which is why recordCount and the similarities were taken
    // beforehand.
    records.Table.reset();

    // The records that take part in a pair, as references to their rows.
    std::vector<std::vector<uint32_t>> rows(filed.Sources.size());
    std::vector<uint32_t> involved;
    for (const fuzzy::FuzzyPair& p : result.Pairs) {
      involved.push_back(p.A);
      involved.push_back(p.B);
    }
    std::sort(involved.begin(), involved.end());
    // A record can occur in several pairs but gets one reference: pairs (4, 9) and (4, 7) leave
    // {4, 7, 9}.
    involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
    for (uint32_t i : involved) rows[records.Origin(i).first].push_back(records.Origin(i).second);
    // LoadRows relies on this ascending order.
    for (auto& r : rows) std::sort(r.begin(), r.end());
    std::vector<std::shared_ptr<const model::RecordSet>> loaded = LoadRows(filed, rows);

    std::vector<std::string> groupNames;
    for (const auto& f : filed.Fields) groupNames.push_back(f.Name);
    auto keyGen = std::make_shared<DefaultMatchKeyGenerator>();
    std::vector<std::shared_ptr<RecordSource>> sources;
    // Built in filing order, so the source number from Origin fits sources, loaded and OwnNames
    // alike.
    for (size_t s = 0; s < filed.Sources.size(); ++s) {
      auto source = std::make_shared<RecordSource>();
      source->FileID = filed.Sources[s].ID;
      source->GroupKey = group;
      source->Origin = filed.Sources[s];
      source->Data = loaded[s];
      source->KeyGen = keyGen;
      source->KeyFields = records.OwnNames[s];
      source->GroupKeyFields = groupNames;
      sources.push_back(std::move(source));
    }
    // A deque, because appending leaves references to its earlier elements valid, and the elements
    // are passed on by reference below. refOf maps a table index to a position in it.
    auto refs = std::make_shared<std::deque<RecordRef>>();
    absl::flat_hash_map<uint32_t, size_t> refOf;
    for (uint32_t i : involved) {
      const auto [s, row] = records.Origin(i);
      // The fingerprint is taken from the composite key, which only a reference can produce, so a
      // throwaway one with fingerprint 0 is made first.
      RecordRef probe(sources[s], row, 0);
      refs->emplace_back(sources[s], row, FingerprintValue(probe.GetMatchKey().Composite));
      refOf[i] = refs->size() - 1;
    }
    // The map gets a share of the deque before its elements are registered, so they can outlive
    // this round of the loop.
    references->KeepAlive(refs);
    for (RecordRef& ref : *refs) AddRecordRef(ref, group, ctx);

    const std::vector<uint32_t> labels = fuzzy::ClusterLabels(recordCount, result.Pairs);
    std::vector<std::shared_ptr<MatchRecord>> pairs;
    if (keepPairs && sink == nullptr) pairs.reserve(result.Pairs.size());
    std::vector<fuzzy::FieldEvidence> evidence(fieldCount);
    // Every pair's field list names the same fields, measures and levels;
    // their texts are made once and shared.
    std::vector<MatchedField> named;
    for (const fuzzy::ComparisonField& f : fields) named.push_back({f.Name, 0, fuzzy::MeasureName(f.Kind)});
    std::vector<SharedText> levelNames;
    // The three evidence levels and missing, in enum order, so that a pair's level can serve
    // directly as the index.
    for (size_t l = 0; l < 4; ++l) levelNames.emplace_back(fuzzy::LevelName(static_cast<fuzzy::Level>(l)));
    size_t handedOver = 0;
    for (size_t i = 0; keepPairs && i < result.Pairs.size(); ++i) {
      const fuzzy::FuzzyPair& p = result.Pairs[i];
      const RecordRef& a = (*refs)[refOf[p.A]];
      const RecordRef& b = (*refs)[refOf[p.B]];
      MatchRecord m;
      m.RecordAID = a.GetMatchKey().Composite;
      m.RecordBID = b.GetMatchKey().Composite;
      m.RecordARowID = a.UniqueID();
      m.RecordBRowID = b.UniqueID();
      m.Score = p.Probability;
      m.MatchProbability = p.Probability;
      for (size_t f = 0; f < fieldCount; ++f) {
        // The evidence buffer is reused from pair to pair; every member set here must be set for
        // each field, or the previous pair's value would show through.
        fuzzy::FieldEvidence& e = evidence[f];
        e.Field = fields[f].Name;
        e.Kind = fields[f].Kind;
        e.Agreement = fuzzy::LevelAt(p.Levels, f);
        // Kept as a float; four decimals are all it carries.
        e.Similarity = std::round(similarity[i * fieldCount + f] * 1e4) / 1e4;
        e.Weight = result.Model.Weight(f, e.Agreement);
      }
      m.MatchFields.reserve(fieldCount);
      for (size_t f = 0; f < fieldCount; ++f) {
        const fuzzy::FieldEvidence& e = evidence[f];
        MatchedField field = named[f];
        field.Score = e.Similarity;
        field.Level = levelNames[static_cast<size_t>(e.Agreement)];
        field.Weight = e.Weight;
        m.MatchFields.push_back(std::move(field));
      }
      m.Reason = fuzzy::Summarise(p.Probability, evidence);
      // The label is read as a table index and must be that of a record in some pair: for an
      // unknown one, refOf[] would insert 0 and the first reference would be named.
      m.ClusterID = (*refs)[refOf[labels[p.A]]].UniqueID();
      if (sink != nullptr) {
        // The record must be complete by now. It is not kept here, so with a sink pairs stays
        // empty and only the count remains.
        sink->Add(m);
        ++handedOver;
      } else {
        pairs.push_back(std::make_shared<MatchRecord>(std::move(m)));
      }
    }
    const size_t made = sink != nullptr ? handedOver : pairs.size();

    if (mode == config::kFlowModeER) {
      UnionFind clusters(group);
      // Clusters come from the accepted pairs themselves, not from the pair records, so they are
      // the same when those are not kept.
      for (const fuzzy::FuzzyPair& p : result.Pairs) clusters.Union((*refs)[refOf[p.A]], (*refs)[refOf[p.B]]);
      ClusterList list = clusters.Clusters();
      EnrichClusters(ctx, list);
      clustered[group] = std::move(list);
    } else if (mode == config::kFlowModeDedupe) {
      outcome.PairsByGroup[group] = static_cast<int>(made);
    }
    // Spans and pairs grow in the same order: after spans of 3 and 2, the second group's pairs are
    // entries 3 and 4. With a sink the span still counts the pairs handed over, though none are
    // stored.
    outcome.PairSpans.emplace_back(group, made);
    outcome.Pairs.insert(outcome.Pairs.end(), pairs.begin(), pairs.end());
  }

  if (mode == config::kFlowModeER) {
    // Has to wait until every group's clusters are present, and comes before the lists are moved
    // into the context.
    ResolveClusterLinks(clustered);
    for (auto& [group, list] : clustered) ctx.ClusterResults[group] = std::move(list);
  }
  // Copies the shared pointers, so the context and the returned outcome refer to the same records.
  ctx.MatchResults = outcome.Pairs;
  ctx.MatchResultSpans = outcome.PairSpans;
  return outcome;
}

}  // namespace quorvel::match
