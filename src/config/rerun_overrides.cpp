/*
 * Converts a rerun request to and from JSON and flattens it for lookup. Each record has one member
 * list that its reader and writer share. Resolve then turns the parsed request into a stage plan,
 * a rigidity, an index by file and field, and a separate map of global overrides.
 */
#include "config/rerun_overrides.h"

#include "util/json_members.h"
#include "util/logger.h"

namespace quorvel::config {
namespace {

// Overrides and stages not asked for are left out of the document.
template <class Record, class Fn>
void ForEachFieldOverride(Record& v, Fn&& fn) {
  fn("dataType", v.DataType, OmitAbsent{});
  fn("structure", v.Structure, OmitAbsent{});
  fn("mdmType", v.MDMType, OmitAbsent{});
  fn("mdmField", v.MDMField, OmitAbsent{});
}

// Stages are optional flags, so "not mentioned" and "set to false" stay distinct through reading,
// writing and Resolve.
template <class Record, class Fn>
void ForEachStage(Record& v, Fn&& fn) {
  fn("inferType", v.InferType, OmitAbsent{});
  fn("inferStructure", v.InferStructure, OmitAbsent{});
  fn("inferMDM", v.InferMDM, OmitAbsent{});
  fn("scanStats", v.ScanStats, OmitAbsent{});
  fn("dqRules", v.DQRules, OmitAbsent{});
}

template <class Record, class Fn>
void ForEachFileOverride(Record& v, Fn&& fn) {
  fn("fileName", v.FileName);
  fn("fields", v.Fields);
}

template <class Record, class Fn>
void ForEachGlobalOverride(Record& v, Fn&& fn) {
  fn("fields", v.Fields);
}

template <class Record, class Fn>
void ForEachRerunMember(Record& v, Fn&& fn) {
  fn("rerun", v.Rerun);
  fn("rigidity", v.Rigidity);
  fn("stages", v.Stages, OmitAbsent{});
  fn("profiles", v.Profiles);
  fn("global", v.Global, OmitAbsent{});
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, FieldOverride& v) { ForEachFieldOverride(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const FieldOverride& v) {
  w.BeginObject();
  ForEachFieldOverride(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, RequestedStage& v) { ForEachStage(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const RequestedStage& v) {
  w.BeginObject();
  ForEachStage(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, FileOverrides& v) { ForEachFileOverride(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const FileOverrides& v) {
  w.BeginObject();
  ForEachFileOverride(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, GlobalOverrides& v) { ForEachGlobalOverride(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const GlobalOverrides& v) {
  w.BeginObject();
  ForEachGlobalOverride(v, MemberWriter(w));
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, RerunOverrides& v) { ForEachRerunMember(v, MemberReader(r, j)); }
void WriteJson(JsonWriter& w, const RerunOverrides& v) {
  w.BeginObject();
  ForEachRerunMember(v, MemberWriter(w));
  w.EndObject();
}

// Builds a new result and leaves the request unchanged, so it can still be written out as it was
// given.
ResolvedOverrides RerunOverrides::Resolve() const {
  ResolvedOverrides out;
  out.Rerun = Rerun;
  if (Stages) {
    const RequestedStage& s = *Stages;
    // Only a stage that was mentioned touches the plan: an explicit false is copied, an absent one
    // keeps the plan's initial value.
    if (s.InferType) out.Plan.InferType = *s.InferType;
    if (s.InferStructure) out.Plan.InferStructure = *s.InferStructure;
    if (s.InferMDM) out.Plan.InferMDM = *s.InferMDM;
    if (s.ScanStats) out.Plan.ScanStats = *s.ScanStats;
    if (s.DQRules) out.Plan.DQRules = *s.DQRules;
  }
  // Only an empty rigidity becomes "hard"; other text is passed on as it stands.
  out.Rigidity = Rigidity.empty() ? "hard" : Rigidity;
  for (const FileOverrides& file : Profiles) {
    LogDebug("in creating rr:", file.FileName);
    // Indexing creates the entry, so a file listed without fields still appears in the index. If
    // one entry for a file sets x and y and a later one sets y and z, x comes from the first and y
    // and z from the second; y is replaced whole, not merged member by member.
    auto& fields = out.Index[file.FileName];
    // A later entry for the same file adds to the earlier one and wins for
    // the same field.
    for (const auto& [name, override] : file.Fields) fields[name] = override;
  }
  // Global overrides are not copied into the per-file index, so whoever uses the result has to
  // consult both.
  if (Global) {
    for (const auto& [name, override] : Global->Fields) {
      LogDebug("In fields loop:", name);
      out.Global[name] = override;
    }
  }
  return out;
}

}  // namespace quorvel::config
