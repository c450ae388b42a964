/*
 * Measures how far two profiles of a data source differ. Each profile is flattened to a map from
 * property name to JSON value; CompareMaps then lists the differing properties and takes their
 * weights off a full score to get a similarity. CompareProfiles does this for the record profiles
 * and hands the columns to CompareFieldProfiles, which compares columns of the same name and then
 * uses the same similarity to recognize renamed columns among the rest. A profile that cannot be
 * flattened is logged and the comparison goes on.
 */
#include "profile/compare.h"

#include <optional>
#include <utility>

#include "util/local_time.h"

namespace quorvel::profile {

using model::FieldProfile;
using model::FieldValueComparison;
using model::ProfileComparison;
using model::RecordProfile;

// Points that a difference in each property takes off the score; all of them together come to 30.
// The transparent std::less<> lets PropertyWeight look up a string_view without building a
// std::string.
const std::map<std::string, double, std::less<>>& PropertyWeights() {
  static const std::map<std::string, double, std::less<>> weights = {
      {"MinimumVal", 5},         {"MaximumVal", 5},        {"InferredStructure", 5},
      {"InferredMDMField", 6},   {"InferredDataType", 3},  {"InferredMDMType", 2},
      {"MinCharCount", 1},       {"MaxCharCount", 1},      {"ContainsLetters", 0.5},
      {"ContainsNumbers", 0.5},  {"ContainsSpecial", 0.5}, {"ContainsCurrency", 0.5},
  };
  return weights;
}

double PropertyWeight(std::string_view property) {
  const auto& weights = PropertyWeights();
  auto it = weights.find(property);
  // An unlisted property weighs nothing: CompareMaps still reports its difference, but the
  // similarity stays the same.
  return it == weights.end() ? 0 : it->second;
}

Flattened FlattenJsonText(std::string_view text) {
  Result<Json> doc = ParseJsonText(text);
  // Callers must check Err, since the empty map returned with it would otherwise compare as
  // identical to anything.
  if (!doc.ok()) return {FlatProfile{}, doc.error()};
  if (!doc->is_object()) return {FlatProfile{}, Error("profile is not a JSON object")};
  Flattened out;
  // Values are moved out of the parsed document, which is local and not read again.
  for (auto it = doc->begin(); it != doc->end(); ++it) out.Map.emplace(it.key(), std::move(it.value()));
  return out;
}

namespace {

enum class Kind { kNull, kText, kNumber, kBool, kNested };

Kind KindOf(const Json& v) {
  if (v.is_null()) return Kind::kNull;
  if (v.is_string()) return Kind::kText;
  // Covers integers and floating-point values alike, so a change from 1 to 1.5 is a change within
  // one kind and gets reported.
  if (v.is_number()) return Kind::kNumber;
  if (v.is_boolean()) return Kind::kBool;
  return Kind::kNested;
}

// Numbers compare by value whatever their JSON representation (1 and 1.0 are
// the same number).
bool SameValue(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

// Flattens a column of a column map; a missing profile is an error.
Flattened FlattenColumn(const std::shared_ptr<FieldProfile>& profile) {
  if (profile == nullptr) return {FlatProfile{}, Error("no profile for the column")};
  return FlattenProfileToMap(*profile);
}

// Takes maps that are already flattened, so CompareProfile and the column loop share the logging
// and scoring. A side with an empty map yields no differences and a similarity of 1.
FieldComparison CompareFlattened(const std::string& name, const Flattened& current, const Flattened& previous) {
  if (!current.Err.ok()) Log("Error while flattening current map for", name, current.Err);
  if (!previous.Err.ok()) Log("Error while flattening previous map for", name, previous.Err);
  MapComparison maps = CompareMaps(current.Map, previous.Map);
  return {std::move(maps.Differences), previous.Err, maps.Similarity};
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  return out + "]";
}

}  // namespace

// Starts from the full score and subtracts the weight of each differing property. If MinimumVal
// (5) and MinCharCount (1) differ, the similarity is (kMaxScore - 6) / kMaxScore; with no
// difference it is 1.
MapComparison CompareMaps(const FlatProfile& current, const FlatProfile& previous) {
  MapComparison out;
  double score = kMaxScore;
  for (const auto& [property, currentValue] : current) {
    auto prev = previous.find(property);
    // A property present on one side only is neither a difference nor a deduction; the loop visits
    // just the current side, so those found only in the previous map go unseen.
    if (prev == previous.end()) continue;
    const Json& previousValue = prev->second;
    LogDebug("compare:", property, previousValue.dump(), currentValue.dump());
    const Kind kind = KindOf(currentValue);
    // Objects and arrays are not compared, nor are values of different kinds: the text "5" against
    // the number 5, or null against a text, is passed over without a deduction.
    if (kind == Kind::kNested || kind != KindOf(previousValue)) continue;
    if (SameValue(currentValue, previousValue)) continue;
    out.Differences.push_back({property, previousValue, currentValue});
    score -= PropertyWeight(property);
  }
  out.Similarity = score / kMaxScore;
  return out;
}

FieldComparison CompareProfile(const FieldProfile& current, const FieldProfile& previous) {
  return CompareFlattened(current.FieldName, FlattenProfileToMap(current), FlattenProfileToMap(previous));
}

// The returned similarity comes from the record profiles alone; column differences go into the
// comparison but do not change it.
ProfilesComparison CompareProfiles(const RecordProfile& current, const RecordProfile& previous,
                                   const FieldProfileMap& currentFields, const FieldProfileMap& previousFields) {
  ProfilesComparison out;
  // A reference into the result, so what CompareFieldProfiles writes through it below is part of
  // what is returned.
  ProfileComparison& comparison = out.Comparison;
  comparison.CurrDataSourceID = current.DataSource;
  comparison.PrevDataSourceID = previous.DataSource;
  comparison.CurrProfileTS = current.RunTS;
  comparison.PrevProfileTS = previous.RunTS;
  comparison.ComparisonTimestamp = UnixMillis();

  Flattened currentMap = FlattenProfileToMap(current);
  if (!currentMap.Err.ok()) Log("Error while flattening current record map", currentMap.Err);
  Flattened previousMap = FlattenProfileToMap(previous);
  if (!previousMap.Err.ok()) Log("Error while flattening previous record map", previousMap.Err);
  MapComparison records = CompareMaps(currentMap.Map, previousMap.Map);
  comparison.RecordComparison = std::move(records.Differences);
  out.Similarity = records.Similarity;

  CompareFieldProfiles(currentFields, previousFields, comparison);
  return out;
}

// Works in three steps: compare columns found on both sides, pair the leftover new columns with
// leftover old ones as renames, then list what stayed unpaired as added or removed. The last step
// relies on the matched flags set by the second.
void CompareFieldProfiles(const FieldProfileMap& currentFields, const FieldProfileMap& previousFields,
                          ProfileComparison& comparison) {
  Log("In field profile comparison:", currentFields.size(), previousFields.size());

  std::vector<std::string> added;
  for (const auto& [name, profile] : currentFields) {
    auto prev = previousFields.find(name);
    if (prev == previousFields.end()) {
      added.push_back(name);
      LogDebug("differenceMap added field", JoinNames(added));
      continue;
    }
    FieldComparison diff = CompareFlattened(name, FlattenColumn(profile), FlattenColumn(prev->second));
    LogDebug("differenceMap", name, diff.Differences.size(), diff.Similarity);
    // Stored even when the list is empty, so a column that exists on both sides and did not change
    // still has an entry.
    comparison.FieldComparisonMap[name] = std::move(diff.Differences);
  }

  std::vector<std::string> removed;
  for (const auto& [name, profile] : previousFields) {
    if (!currentFields.contains(name)) removed.push_back(name);
  }
  Log("added/removed len:", added.size(), removed.size());

  // Name changes: each new column is matched with the most similar missing
  // one, when that similarity is high enough. A column whose profile cannot
  // be flattened is never matched: its empty map would look identical to
  // anything.
  std::vector<Flattened> removedMaps;
  removedMaps.reserve(removed.size());
  // Flattened once here, in the order of the removed names, because the loop below compares each
  // of these maps with every new column. Index r must mean the same column in both vectors.
  for (const auto& name : removed) removedMaps.push_back(FlattenColumn(previousFields.at(name)));
  std::vector<bool> addedMatched(added.size(), false);
  std::vector<bool> removedMatched(removed.size(), false);
  for (size_t c = 0; c < added.size(); ++c) {
    Flattened addedMap = FlattenColumn(currentFields.at(added[c]));
    if (!addedMap.Err.ok()) {
      Log("Error while flattening current map for", added[c], addedMap.Err);
      continue;
    }
    std::optional<size_t> best;
    MapComparison bestDiff;
    for (size_t r = 0; r < removed.size(); ++r) {
      if (!removedMaps[r].Err.ok()) continue;
      LogDebug("added/removed", added[c], removed[r]);
      MapComparison diff = CompareMaps(addedMap.Map, removedMaps[r].Map);
      // The similarity must lie strictly above the threshold, and a later candidate must beat the
      // best so far, so on a tie the earlier removed column is kept.
      if (diff.Similarity > kRenameThreshold && (!best || diff.Similarity > bestDiff.Similarity)) {
        best = r;
        bestDiff = std::move(diff);
      }
    }
    if (!best) continue;
    // Created at the first rename, so this function leaves an unset list unset when no column was
    // renamed.
    if (!comparison.ChangedFields) comparison.ChangedFields.emplace();
    comparison.ChangedFields->push_back(added[c]);
    // The name change is added as a difference of its own, old name first like the other entries.
    // It comes after scoring and so has no effect on the match.
    bestDiff.Differences.push_back({"FieldName", Json(removed[*best]), Json(added[c])});
    // Filed under the new name. If phone is gone and phone_no is similar enough, the entry is
    // phone_no, and neither name appears in the added or removed lists below.
    comparison.FieldComparisonMap[added[c]] = std::move(bestDiff.Differences);
    addedMatched[c] = true;
    removedMatched[*best] = true;
  }

  // Both lists are rebuilt from the flags, replacing whatever the caller's comparison held in
  // them.
  comparison.AddedFields.clear();
  for (size_t c = 0; c < added.size(); ++c) {
    if (!addedMatched[c]) comparison.AddedFields.push_back(added[c]);
  }
  comparison.RemovedFields.clear();
  for (size_t r = 0; r < removed.size(); ++r) {
    if (!removedMatched[r]) comparison.RemovedFields.push_back(removed[r]);
  }
  Log("difference Map total", comparison.FieldComparisonMap.size(), comparison.AddedFields.size());
}

}  // namespace quorvel::profile
