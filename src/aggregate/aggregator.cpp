/*
 * Combines the profiles of data sources with the same column layout into one group and settles
 * each group once the sources are in. AddProfile derives the group key from the column names, adds
 * up counts, records votes for MDM types and fields, and takes over value dictionaries. Cleanup
 * then turns the votes into names, fills in summaries, scores outliers and links stored profiles.
 * The groups live in Aggregator::GroupResult under Mu, which several functions here lock
 * themselves, so their callers must not already hold it. ReleaseValueDictionaries belongs after
 * Cleanup, because outlier scoring still reads the dictionaries.
 */
#include "aggregate/aggregator.h"

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ingest/file_names.h"
#include "ingest/header.h"
#include "infer/type_inference.h"
#include "mdm/lookup.h"
#include "validate/dq_rules.h"
#include "validate/outliers.h"
#include "util/logger.h"
#include "util/parallel_for.h"

namespace quorvel::aggregate {
namespace {

// The key with the highest count; ties go to the smaller key so that runs
// over the same files agree.
template <class Count>
std::string TopKey(const std::map<std::string, Count>& tally) {
  std::string best;
  Count bestCount{};
  bool first = true;
  for (const auto& [key, count] : tally) {
    // The map is walked in ascending key order, so a strict comparison keeps the smaller key on a
    // tie: {a:2, b:3, c:3} gives b. The flag lets the first entry win whatever its count; an empty
    // tally returns an empty string.
    if (first || count > bestCount) {
      best = key;
      bestCount = count;
      first = false;
    }
  }
  return best;
}

std::string TallyText(const std::map<std::string, int>& tally) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : tally) {
    out += (first ? "" : " ") + k + ":" + std::to_string(v);
    first = false;
  }
  return out + "]";
}

model::FieldProfile NewCombinedProfile(const std::string& name) {
  model::FieldProfile p;
  p.FieldName = name;
  // A combined profile starts all zero, unlike a per-file one.
  p.InferredDataType.clear();
  // Marks the profile as not exact, since it is put together from the results of several files.
  p.Exact = false;
  return p;
}


}  // namespace

std::string NormalizeGroupKey(const std::vector<std::string>& names) {
  std::vector<std::string> normalized;
  normalized.reserve(names.size());
  for (const auto& n : names) normalized.push_back(ingest::normalizeFieldName(n));
  // Sorting makes the key independent of column order, so normalised names b, a and a, b both give
  // "a|b". Repeated names stay in the key, and an empty list gives an empty key.
  std::sort(normalized.begin(), normalized.end());
  std::string key;
  for (size_t i = 0; i < normalized.size(); ++i) {
    if (i) key.push_back('|');
    key += normalized[i];
  }
  return key;
}

AddProfileResult AddProfile(Aggregator& agg, const model::RecordProfile& record,
                            const std::map<std::string, std::shared_ptr<model::FieldProfile>>& fieldProfiles,
                            run::RuntimeContext& ctx) {
  LogDebug("Add Agg Profile:", record.DataSource);
  // Held until the function returns, rule inference included, so sources are added one at a time
  // and the references into the group stay protected.
  std::lock_guard<std::mutex> lock(agg.Mu);
  AddProfileResult result;
  std::vector<std::string> names;
  names.reserve(fieldProfiles.size());
  // Names come from the map's keys, so a field whose profile pointer is null still counts towards
  // the layout.
  for (const auto& [name, fp] : fieldProfiles) names.push_back(name);
  result.GroupKey = NormalizeGroupKey(names);

  AggregateResult& group = agg.GroupResult[result.GroupKey];
  group.GroupKey = result.GroupKey;
  ++group.TotalFiles;
  group.TotalRecords += record.TotalCount;
  // A maximum rather than a sum: files of one group share a layout, so adding up their field
  // counts would multiply the columns by the number of files.
  group.TotalFields = std::max(group.TotalFields, record.NumberOfFields);
  group.TotalComplete += record.FieldCompleteCount;
  group.TotalFailed += record.FieldFailedCount;
  group.SparseColumns += static_cast<int64_t>(record.SparseColumnsCount);
  group.DuplicateRows += record.DuplicateRows;
  for (const auto& [filled, rows] : record.PopulationDist) group.PopulationDist[filled] += rows;

  // Either ratio alone is enough: 0.55 completed with 0.58 adjusted is listed because of the
  // second test. The entry is keyed by data source ID, which Cleanup later uses to find the stored
  // profile.
  if (record.CompletedRatio < 0.5 || record.AdjustedCompletionRatio < 0.6) {
    group.OutlierFiles[record.DataSource] = FileSummary{record.CompletedRatio, record.FailedRatio,
                                                        static_cast<int>(record.SparseColumnsCount), record.DataSource};
  }

  // Rule inference reads each field's whole dictionary, millions of values
  // on a big file: the fields go side by side, before their dictionaries
  // are handed over below.
  std::vector<const model::FieldProfile*> sources;
  for (const auto& [name, fpPtr] : fieldProfiles) {
    if (fpPtr) sources.push_back(fpPtr.get());
  }
  // Sized up front so that each parallel task writes only its own slot and the vector does not
  // grow meanwhile.
  std::vector<std::vector<model::DQRule>> rules(sources.size());
  ParallelFor(sources.size(), [&](size_t i) { rules[i] = validate::InferDQRules(*sources[i], ctx); });

  size_t source = 0;
  for (const auto& [name, fpPtr] : fieldProfiles) {
    // Must skip exactly the null profiles left out of sources above; otherwise the source index
    // would pair a field with another field's rules.
    if (!fpPtr) continue;
    const model::FieldProfile& fp = *fpPtr;
    std::vector<model::DQRule>& fieldRules = rules[source++];
    auto [it, created] = group.FieldNameProfile.try_emplace(name, NewCombinedProfile(name));
    model::FieldProfile& c = it->second;
    // Files of one group may order their columns differently, so the position comes from the file
    // that first brought the field.
    if (created) c.SourceOrder = fp.SourceOrder;

    c.TotalCount += fp.TotalCount;
    // Adds up per-file figures: a value that occurs in two files is counted once for each of them.
    c.DistinctCount += fp.DistinctCount;
    c.NullCount += fp.NullCount;
    c.TrimmedCount += fp.TrimmedCount;
    c.FailedCount += fp.FailedCount;
    c.UniqueCount += fp.UniqueCount;
    c.StructureCount += fp.StructureCount;
    // Zero stands for "no length yet". Files with minimum lengths 4, 0 and 2 take the combined
    // value from 0 to 4, leave it at 4, then lower it to 2.
    if (c.MinCharCount == 0 || (fp.MinCharCount > 0 && fp.MinCharCount < c.MinCharCount)) c.MinCharCount = fp.MinCharCount;
    c.MaxCharCount = std::max(c.MaxCharCount, fp.MaxCharCount);
    if (c.MinimumVal.empty() || (!fp.MinimumVal.empty() && fp.MinimumVal < c.MinimumVal)) c.MinimumVal = fp.MinimumVal;
    if (!fp.MaximumVal.empty() && fp.MaximumVal > c.MaximumVal) c.MaximumVal = fp.MaximumVal;
    c.ContainsLetters = c.ContainsLetters || fp.ContainsLetters;
    c.ContainsNumbers = c.ContainsNumbers || fp.ContainsNumbers;
    c.ContainsSpecial = c.ContainsSpecial || fp.ContainsSpecial;
    c.ContainsCurrency = c.ContainsCurrency || fp.ContainsCurrency;
    // The first file with a non-empty inference decides these three; later files do not override
    // it.
    if (c.InferredDataType.empty()) c.InferredDataType = fp.InferredDataType;
    if (c.InferredStructure.empty()) c.InferredStructure = fp.InferredStructure;
    if (c.InferredStructure2.empty()) c.InferredStructure2 = fp.InferredStructure2;
    c.Numbers.Merge(fp.Numbers);
    // Follows the merge so that the published figures include this file's numbers.
    c.PublishNumericStats();

    if (!fp.InferredMDMType.empty()) {
      // Each file casts one vote per field, whatever its row count, so a huge file weighs no more
      // than a small one.
      ++group.MDMTypeTally[name][fp.InferredMDMType];
      result.InferredMDMTypes[fp.InferredMDMType].push_back(fp.FieldName);
    }
    if (!fp.InferredMDMField.empty()) {
      ++group.MDMFieldTally[name][fp.InferredMDMField];
      // The explanation and scores come from the latest file added that inferred an MDM field,
      // while the field name itself is settled by vote later.
      c.InferenceWhy = fp.InferenceWhy;
      c.InferredScore = fp.InferredScore;
      c.InferredConfidence = fp.InferredConfidence;
      c.InferenceVersion = fp.InferenceVersion;
    }
    c.Validation = fp.Validation;
    c.FieldTypeProps = fp.FieldTypeProps;
    c.Relationships = fp.Relationships;
    // Keyed by the profile's own FieldName, whereas FieldNameProfile uses the map key.
    // UpdateTopStructures joins the two by name, so they have to agree.
    for (const auto& s : fp.TopNStructures) group.StructureTally[fp.FieldName][s.Structure] += s.Count;

    LogDebug("ValuesDict count:", static_cast<int>(fp.ValuesDict.size()));
    // A field's first dictionary is handed over rather than copied: on a
    // large file the dictionaries are most of the run's memory, and copying
    // them costs seconds.
    const bool handOver = c.ValuesDict.empty();
    // Decided by whether the combined dictionary is still empty, so if the first file had no
    // values, a later file's dictionary is handed over instead. Otherwise only counts are added,
    // entry by entry.
    if (!handOver) {
      for (const auto& [value, refs] : fp.ValuesDict) c.ValuesDict[value].Count += refs.Count;
    }
    c.TopNValues.insert(c.TopNValues.end(), fp.TopNValues.begin(), fp.TopNValues.end());
    for (const auto& [length, count] : fp.Stats.LengthArr) c.Stats.LengthArr[length] += count;
    // Replaces the rules of earlier files, so a group keeps those of the last file added.
    group.FieldDQRules[fp.FieldName] = std::move(fieldRules);
    if (handOver) {
      // Comes after everything that reads the source dictionary, because fp refers to the same
      // object and is empty from here on.
      c.ValuesDict = std::move(fpPtr->ValuesDict);
      // A moved-from container may hold anything valid, so clearing it guarantees the empty
      // dictionary that callers are promised.
      fpPtr->ValuesDict.clear();
      // Combined entries keep counts only: row numbers of different files
      // cannot be told apart.
      c.ValuesDict.ForgetRows();
    }
  }
  LogDebug("Add Agg Profile Complete:", record.DataSource);
  return result;
}

void AggregateResult::MDMCleanup() {
  LogDebug("In MDM Cleanup");
  for (auto& [name, p] : FieldNameProfile) {
    if (auto t = MDMTypeTally.find(name); t != MDMTypeTally.end() && !t->second.empty()) {
      LogDebug("In MDM Cleanup MDM types:", name, TallyText(t->second), static_cast<int>(t->second.size()));
      p.InferredMDMType = TopKey(t->second);
    }
    if (auto f = MDMFieldTally.find(name); f != MDMFieldTally.end() && !f->second.empty()) {
      p.InferredMDMField = TopKey(f->second);
      // A fallback that FinalizeAggregateGroup replaces when the field's definition has a friendly
      // name. Running this afterwards would overwrite that name.
      p.InferredMDMFieldFriendly = p.InferredMDMField;
    }
  }
}

std::string AggregateResult::SuggestGroupAlias() {
  std::map<std::string, int> totals;
  for (const auto& [name, tally] : MDMTypeTally) {
    // Votes are summed over all columns, so a type spread over many columns can outrank one that
    // dominates a single column.
    for (const auto& [type, count] : tally) totals[type] += count;
  }
  if (totals.empty()) {
    GroupAlias = "Unknown";
    return GroupAlias;
  }
  std::vector<std::pair<std::string, int>> sorted(totals.begin(), totals.end());
  // The pairs start in name order and the sort is stable, so types with equal totals stay
  // alphabetical and the alias is repeatable.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> kept;
  for (const auto& [type, total] : sorted) {
    // Placeholder types are skipped before the limit of three applies. Totals of Unknown 9,
    // Customer 6 and Address 4 give "Customer + Address".
    if (type == "Unknown" || type == "No Type" || type == "No Match") continue;
    kept.push_back(type);
    if (kept.size() == 3) break;
  }
  if (kept.empty()) {
    GroupAlias = "Mixed or Unknown";
    return GroupAlias;
  }
  GroupAlias.clear();
  for (size_t i = 0; i < kept.size(); ++i) GroupAlias += (i ? " + " : "") + kept[i];
  return GroupAlias;
}

void AggregateResult::SummarizeFields() {
  for (auto& [name, p] : FieldNameProfile) {
    p.SingleFieldStats();
    p.CalculateSummaries();
  }
}

void FinalizeAggregateGroup(Aggregator& agg, const std::string& groupKey, run::RuntimeContext& ctx) {
  std::lock_guard<std::mutex> lock(agg.Mu);
  auto g = agg.GroupResult.find(groupKey);
  if (g == agg.GroupResult.end()) return;
  AggregateResult& group = g->second;
  struct Scoring {
    // Points into the group's map, whose elements stay in place; Mu is held until scoring ends.
    model::FieldProfile* field;
    std::string mdmType;
    const model::MDMFieldDefinition* def;
  };
  std::vector<Scoring> scorings;
  for (auto& [name, p] : group.FieldNameProfile) {
    if (p.TopNValues.size() > 50) p.TopNValues.resize(50);

    std::string mdmType = p.InferredMDMType;
    if (auto t = group.MDMTypeTally.find(name); t != group.MDMTypeTally.end() && !t->second.empty()) {
      // Recounts the votes rather than relying on MDMCleanup having run, so the function also
      // works when called through FinalizeAllAggregates.
      mdmType = TopKey(t->second);
    }
    std::string mdmField = p.InferredMDMField;
    if (auto f = group.MDMFieldTally.find(name); f != group.MDMFieldTally.end() && !f->second.empty()) {
      mdmField = TopKey(f->second);
    }
    const model::MDMFieldDefinition* def = mdm::FindFieldDefinition(ctx, mdmType, mdmField);
    if (!mdmType.empty()) p.InferredMDMType = mdmType;
    if (!mdmField.empty()) {
      p.InferredMDMField = mdmField;
      if (def && !def->FriendlyName.empty()) p.InferredMDMFieldFriendly = def->FriendlyName;
    }

    // Bins are filled only when empty, so finalising a group again does not count its lengths
    // twice.
    if (p.LengthBins.empty() && !p.Stats.LengthArr.empty()) {
      // Combined profiles keep lengths up to 256 apart.
      p.LengthBins.assign(257, 0);
      // Bin 256 collects everything longer: a length of 300 is counted there along with 256.
      for (const auto& [length, count] : p.Stats.LengthArr) p.LengthBins[std::min<uint32_t>(length, 256)] += count;
    }
    scorings.push_back({&p, std::move(mdmType), def});
  }

  // Scoring walks each field's whole dictionary, millions of values on a big
  // file, while the settings it reads stay fixed; fields are scored side by
  // side, the biggest dictionaries first.
  std::stable_sort(scorings.begin(), scorings.end(), [](const Scoring& a, const Scoring& b) {
    return a.field->ValuesDict.size() > b.field->ValuesDict.size();
  });
  ParallelFor(scorings.size(), [&](size_t i) {
    validate::ScoreAggregatedFieldOutliers(ctx, *scorings[i].field, scorings[i].mdmType, scorings[i].def);
  });
}

void FinalizeAllAggregates(Aggregator& agg, run::RuntimeContext& ctx) {
  std::vector<std::string> keys;
  {
    // The lock covers only the copying of keys. FinalizeAggregateGroup locks Mu itself, and a
    // std::mutex locked twice by one thread would deadlock.
    std::lock_guard<std::mutex> lock(agg.Mu);
    for (const auto& [key, group] : agg.GroupResult) keys.push_back(key);
  }
  for (const auto& key : keys) FinalizeAggregateGroup(agg, key, ctx);
}

void UpdateTopStructures(AggregateResult& group, int n) {
  for (const auto& [name, tally] : group.StructureTally) {
    uint64_t total = 0;
    for (const auto& [mask, count] : tally) total += count;
    LogDebug("sorted structure count:", total);
    auto p = group.FieldNameProfile.find(name);
    if (p == group.FieldNameProfile.end()) continue;
    // The total covers the whole tally, including structures that the cut to n then drops.
    p->second.TopNStructures = infer::SetStructures(tally, static_cast<uint32_t>(total));
    if (p->second.TopNStructures.size() > static_cast<size_t>(n)) p->second.TopNStructures.resize(static_cast<size_t>(n));
  }
}

bool IsPIIField(model::FieldProfile& fp, const run::RuntimeContext& ctx) {
  // The personal-data test looks the field up by its name without
  // separators, as the alias dictionary keys it.
  auto it = ctx.MDMDefinitions.find(ingest::normalizeFieldName(fp.InferredMDMField));
  const model::MDMFieldDefinition* def = it == ctx.MDMDefinitions.end() ? nullptr : it->second.get();
  // Overwrites any earlier flag; an empty or unknown MDM field gives false. The field must
  // therefore be settled before this is called.
  fp.IsPII = def != nullptr && def->IsPII;
  return fp.IsPII;
}

void Cleanup(Aggregator& agg, run::RuntimeContext& ctx) {
  LogDebug("Post Aggregation Cleanup");
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(agg.Mu);
    for (const auto& [key, group] : agg.GroupResult) keys.push_back(key);
  }
  for (const auto& key : keys) {
    AggregateResult* group;
    {
      std::lock_guard<std::mutex> lock(agg.Mu);
      // The pointer outlives the lock because map elements do not move when others are inserted.
      // The steps below change the group without Mu, which is why every flow must have ended.
      group = &agg.GroupResult.at(key);
    }
    group->MDMCleanup();
    group->SuggestGroupAlias();
    group->SummarizeFields();
    // Takes Mu itself, so it must not be held here. It follows MDMCleanup to improve on the
    // fallback friendly names, and precedes the personal-data count, which reads the settled
    // fields.
    FinalizeAggregateGroup(agg, key, ctx);
    UpdateTopStructures(*group, 10);
    int pii = 0;
    for (auto& [name, p] : group->FieldNameProfile) pii += IsPIIField(p, ctx) ? 1 : 0;
    group->PIIFieldCount = pii;

    std::lock_guard<std::mutex> refsLock(ctx.ProfileRefsMu);
    LogDebug("Time to inject filenames:", static_cast<int>(group->OutlierFiles.size()),
        static_cast<int>(ctx.ProfileRefs.size()));
    LogDebug("📦 Dumping all ProfileRefs:");
    for (const auto& [id, ref] : ctx.ProfileRefs) {
      if (!ref) continue;
      LogDebugLine("🔑 " + id + " => FieldPath: " + ref->CombinedPath + " | CleanBaseName: " + ref->CleanBaseName);
    }
    for (auto& [id, summary] : group->OutlierFiles) {
      LogDebug("****keys:", id);
      auto ref = ctx.ProfileRefs.find(id);
      if (ref != ctx.ProfileRefs.end() && ref->second) {
        // Replaces the data source ID stored by AddProfile; when no reference is found, Ref keeps
        // that ID.
        summary.Ref = ref->second->CombinedPath;
        LogDebug("****keys2:", summary.Ref);
      } else {
        LogLine("⚠️ No profile ref for file ID '" + id + "' (safe key: '" + ingest::SafeFileName(id) + "')");
      }
    }
  }
}

// ---- JSON -----------------------------------------------------------------

void WriteJson(JsonWriter& w, const FileSummary& v) {
  w.BeginObject();
  WriteMember(w, "CompleteRatio", v.CompleteRatio);
  WriteMember(w, "FailedRatio", v.FailedRatio);
  WriteMember(w, "SparseCols", v.SparseCols);
  WriteMember(w, "Ref", v.Ref);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const AggregateResult& v) {
  w.BeginObject();
  WriteMember(w, "GroupKey", v.GroupKey);
  WriteMember(w, "GroupAlias", v.GroupAlias);
  WriteMember(w, "TotalFiles", v.TotalFiles);
  WriteMember(w, "TotalRecords", v.TotalRecords);
  WriteMember(w, "TotalFields", v.TotalFields);
  WriteMember(w, "TotalComplete", v.TotalComplete);
  WriteMember(w, "TotalFailed", v.TotalFailed);
  WriteMember(w, "SparseColumns", v.SparseColumns);
  WriteMember(w, "DuplicateRows", v.DuplicateRows);
  WriteMember(w, "OutlierFiles", v.OutlierFiles);
  WriteMember(w, "FieldNameProfile", v.FieldNameProfile);
  WriteMember(w, "MDMTypeTally", v.MDMTypeTally);
  WriteMember(w, "MDMFieldTally", v.MDMFieldTally);
  WriteMember(w, "StructureTally", v.StructureTally);
  // Left out when there are no rules, unlike the other members, so readers must accept its
  // absence.
  if (!v.FieldDQRules.empty()) WriteMember(w, "FieldDQRules", v.FieldDQRules);
  WriteMember(w, "PopulationDist", v.PopulationDist);
  WriteMember(w, "DuplicateCount", v.DuplicateCount);
  WriteMember(w, "PIIFieldCount", v.PIIFieldCount);
  w.EndObject();
}

void ReleaseValueDictionaries(Aggregator& agg, run::RuntimeContext& ctx) {
  {
    std::lock_guard<std::mutex> lock(agg.Mu);
    for (auto& [key, group] : agg.GroupResult) {
      for (auto& [name, p] : group.FieldNameProfile) p.ValuesDict.clear();
    }
  }
  // These profiles are outside Mu's protection, so no flow may still be using them.
  for (auto& [id, runtime] : ctx.Datasources) {
    if (!runtime) continue;
    for (auto& [name, fp] : runtime->DataProfile) {
      if (fp) fp->ValuesDict.clear();
    }
  }
#ifdef __GLIBC__
  // Hands the freed pages back, so that what comes next starts from the
  // memory the run still holds rather than from its high-water mark.
  malloc_trim(0);
#endif
}

void AddDuplicateCounts(Aggregator& agg, const std::map<std::string, int>& pairsByGroup) {
  std::lock_guard<std::mutex> lock(agg.Mu);
  for (const auto& [group, count] : pairsByGroup) {
    auto it = agg.GroupResult.find(group);
    // Adds to the existing count, so passing the same pairs twice counts them twice.
    if (it != agg.GroupResult.end()) it->second.DuplicateCount += count;
  }
}

}  // namespace quorvel::aggregate
