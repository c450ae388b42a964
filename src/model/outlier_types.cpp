/*
 * Maps the outlier settings, the per-field configuration, and the outlier items and their summary
 * to and from JSON. Each record is described by a member list that calls back with a key and a
 * member; the readers pass a MemberReader and the writers a MemberWriter or, for the
 * configuration, a lambda of their own. The settings list is shared by the defaults and the
 * configuration, so a change to it alters both formats.
 */
#include "model/outlier_types.h"

#include "util/json_members.h"

namespace quorvel::model {
namespace {

// One list of (key, member) pairs drives reading and writing of both
// records, so the key spelling and order live in one place.
template <class Record, class Fn>
void ForEachSetting(Record& v, Fn&& fn) {
  // No entry here may carry an omit tag as a third argument: the configuration's writer passes a
  // lambda that takes just key and member, and a tagged entry would not compile.
  fn("Enabled", v.Enabled);
  fn("IgnoreFreeText", v.IgnoreFreeText);
  fn("FreeTextAvgLenThreshold", v.FreeTextAvgLenThreshold);
  fn("MinRareCount", v.MinRareCount);
  fn("MinRarePercent", v.MinRarePercent);
  fn("UseMADForLength", v.UseMADForLength);
  fn("LengthMADK", v.LengthMADK);
  fn("UseIQRForNumeric", v.UseIQRForNumeric);
  fn("IQRFenceK", v.IQRFenceK);
  fn("MinStructurePercent", v.MinStructurePercent);
  fn("NearConstantDominance", v.NearConstantDominance);
  fn("MinYear", v.MinYear);
  fn("MaxYearOffset", v.MaxYearOffset);
  fn("MaxFlaggedPercent", v.MaxFlaggedPercent);
  fn("CaseFold", v.CaseFold);
  fn("TrimWhitespace", v.TrimWhitespace);
}

// A per-field configuration: the settings, each optional, and what only a
// field can say.
template <class Record, class Fn>
void ForEachConfigMember(Record& v, Fn&& fn) {
  // The settings go into the same JSON object as the three lists below, not a nested one. fn is
  // passed as an lvalue, not forwarded, because it is called again afterwards.
  ForEachSetting(v, fn);
  fn("AllowedValues", v.AllowedValues);
  fn("ExpectedStructures", v.ExpectedStructures);
  fn("Aliases", v.Aliases);
}

template <class Record, class Fn>
void ForEachItemMember(Record& v, Fn&& fn) {
  // Value, Scores and Examples disappear from the output when empty, so a reader of the JSON must
  // accept items without them; Count, Percent and Reasons carry no such tag.
  fn("Value", v.Value, OmitEmpty{});
  fn("Count", v.Count);
  fn("Percent", v.Percent);
  fn("Reasons", v.Reasons);
  fn("Scores", v.Scores, OmitEmpty{});
  fn("Examples", v.Examples, OmitEmpty{});
}

template <class Record, class Fn>
void ForEachSummaryMember(Record& v, Fn&& fn) {
  fn("Total", v.Total);
  fn("ByReason", v.ByReason);
  fn("Severity", v.Severity);
  // Items come last, after the totals, and each is written through the OutlierItem overload.
  fn("Items", v.Items);
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, OutlierDefaults& v) { ForEachSetting(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const OutlierDefaults& v) {
  w.BeginObject();
  ForEachSetting(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, OutlierConfig& v) { ForEachConfigMember(v, MemberReader(r, j)); }

// Settings the configuration leaves open are left out, not written as null.
void WriteJson(JsonWriter& w, const OutlierConfig& v) {
  w.BeginObject();
  // OmitAbsent is applied here to every member, not in the shared list, which leaves the output of
  // OutlierDefaults unaffected. With only MinYear set, for example, MaxYearOffset gets no key.
  ForEachConfigMember(v, [&](const char* key, const auto& member) {
    WriteListedMember(w, key, member, OmitAbsent{});
  });
  w.EndObject();
}

void WriteJson(JsonWriter& w, const OutlierItem& v) {
  w.BeginObject();
  ForEachItemMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, OutlierItem& v) { ForEachItemMember(v, MemberReader(r, j)); }

void WriteJson(JsonWriter& w, const OutlierSummary& v) {
  w.BeginObject();
  ForEachSummaryMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, OutlierSummary& v) { ForEachSummaryMember(v, MemberReader(r, j)); }

}  // namespace quorvel::model
