#include "config/rerun_overrides.h"

#include "util/logger.h"

namespace quorvel::config {
namespace {

template <class Record, class Fn>
void ForEachFieldOverride(Record& v, Fn&& fn) {
  fn("dataType", v.DataType);
  fn("structure", v.Structure);
  fn("mdmType", v.MDMType);
  fn("mdmField", v.MDMField);
}

template <class Record, class Fn>
void ForEachStage(Record& v, Fn&& fn) {
  fn("inferType", v.InferType);
  fn("inferStructure", v.InferStructure);
  fn("inferMDM", v.InferMDM);
  fn("scanStats", v.ScanStats);
  fn("dqRules", v.DQRules);
}

template <class T>
void WriteIfPresent(JsonWriter& w, const char* key, const std::optional<T>& v) {
  if (v) WriteMember(w, key, *v);
}

}  // namespace

void ReadJson(JsonReader& r, const Json& j, FieldOverride& v) {
  ForEachFieldOverride(v, [&](const char* key, auto& m) { r.Field(j, key, m); });
}
void WriteJson(JsonWriter& w, const FieldOverride& v) {
  w.BeginObject();
  ForEachFieldOverride(v, [&](const char* key, const auto& m) { WriteIfPresent(w, key, m); });
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, RequestedStage& v) {
  ForEachStage(v, [&](const char* key, auto& m) { r.Field(j, key, m); });
}
void WriteJson(JsonWriter& w, const RequestedStage& v) {
  w.BeginObject();
  ForEachStage(v, [&](const char* key, const auto& m) { WriteIfPresent(w, key, m); });
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, FileOverrides& v) {
  r.Field(j, "fileName", v.FileName);
  r.Field(j, "fields", v.Fields);
}
void WriteJson(JsonWriter& w, const FileOverrides& v) {
  w.BeginObject();
  WriteMember(w, "fileName", v.FileName);
  WriteMember(w, "fields", v.Fields);
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, GlobalOverrides& v) { r.Field(j, "fields", v.Fields); }
void WriteJson(JsonWriter& w, const GlobalOverrides& v) {
  w.BeginObject();
  WriteMember(w, "fields", v.Fields);
  w.EndObject();
}
void ReadJson(JsonReader& r, const Json& j, RerunOverrides& v) {
  r.Field(j, "rerun", v.Rerun);
  r.Field(j, "rigidity", v.Rigidity);
  r.Field(j, "stages", v.Stages);
  r.Field(j, "profiles", v.Profiles);
  r.Field(j, "global", v.Global);
}
void WriteJson(JsonWriter& w, const RerunOverrides& v) {
  w.BeginObject();
  WriteMember(w, "rerun", v.Rerun);
  WriteMember(w, "rigidity", v.Rigidity);
  WriteIfPresent(w, "stages", v.Stages);
  WriteMember(w, "profiles", v.Profiles);
  WriteIfPresent(w, "global", v.Global);
  w.EndObject();
}

ResolvedOverrides RerunOverrides::Resolve() const {
  ResolvedOverrides out;
  out.Rerun = Rerun;
  if (Stages) {
    const RequestedStage& s = *Stages;
    if (s.InferType) out.Plan.InferType = *s.InferType;
    if (s.InferStructure) out.Plan.InferStructure = *s.InferStructure;
    if (s.InferMDM) out.Plan.InferMDM = *s.InferMDM;
    if (s.ScanStats) out.Plan.ScanStats = *s.ScanStats;
    if (s.DQRules) out.Plan.DQRules = *s.DQRules;
  }
  out.Rigidity = Rigidity.empty() ? "hard" : Rigidity;
  for (const FileOverrides& file : Profiles) {
    Log("in creating rr:", file.FileName);
    auto& fields = out.Index[file.FileName];
    // A later entry for the same file adds to the earlier one and wins for
    // the same field.
    for (const auto& [name, override] : file.Fields) fields[name] = override;
  }
  if (Global) {
    for (const auto& [name, override] : Global->Fields) {
      Log("In fields loop:", name);
      out.Global[name] = override;
    }
  }
  return out;
}

}  // namespace quorvel::config
