/*
 * Gathers what a finished flow run left in its stages and writes it as JSON. PrepReturnData walks
 * groups, then instances, then steps, copying profiles and csv outputs into one ReturnData and
 * comparing the first two profiles; Config and Token are left for the callers to fill. The writers
 * then emit that structure member by member, and WithoutConnectionStrings prepares the
 * configuration that may go into it.
 */
#include "server/return_data.h"

#include "profile/compare.h"
#include "util/logger.h"

namespace quorvel::server {

void WriteJson(JsonWriter& w, const DownloadDetail& v) {
  w.BeginObject();
  WriteMember(w, "ContentType", v.ContentType);
  WriteMember(w, "Path", v.Path);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ReturnData& v) {
  w.BeginObject();
  w.Key("comparison");
  // A missing comparison is still written, as null, whereas a missing config or token leaves its
  // key out altogether.
  if (v.Comparison) {
    WriteJson(w, *v.Comparison);
  } else {
    w.Null();
  }
  if (v.Config) WriteMember(w, "config", *v.Config);
  // "err" and "matches" are written as empty arrays whatever the data holds.
  w.Key("err");
  w.BeginArray();
  w.EndArray();
  WriteMember(w, "files", v.Files);
  w.Key("matches");
  w.BeginArray();
  w.EndArray();
  WriteMember(w, "profiles", v.Profiles);
  WriteMember(w, "recordProfiles", v.RecordProfiles);
  if (v.Token) WriteMember(w, "token", *v.Token);
  w.EndObject();
}

ReturnData PrepReturnData(const flow::Stages& stages, run::RuntimeContext&) {
  Log("Preparing return data...");
  ReturnData out;
  for (const auto& group : stages) {
    if (group.empty()) continue;
    for (const auto& instance : group) {
      const auto& runtime = instance->DataSource->Runtime;
      // Both lists grow together, so index i in Profiles and in RecordProfiles is the same data
      // source. A source with an empty profile takes no index.
      if (!runtime->DataProfile.empty()) {
        out.Profiles.push_back(runtime->DataProfile);
        out.RecordProfiles.push_back(runtime->DSProfile);
      }
      for (const config::FlowStep& step : instance->Steps) {
        for (const auto& output : step.OutputDS) {
          if (output && output->Config.Type == "csv") {
            // Keyed by map template: when two csv outputs share one, the later visited replaces
            // the earlier.
            out.Files[output->Config.MapTemplate] = {output->Config.MapTemplate, output->Config.ConnectionString};
          }
        }
      }
    }
    // Tested after each non-empty group, on the totals so far. With three groups of one profile
    // each, indexes 0 and 1 are compared after the second group and again after the third.
    if (out.Profiles.size() >= 2) {
      Log("Found multiple profiles, starting Compare");
      // A record profile can be null even where the field profile is not; the comparison is then
      // left absent.
      if (out.RecordProfiles[0] && out.RecordProfiles[1]) {
        out.Comparison = profile::CompareProfiles(*out.RecordProfiles[0], *out.RecordProfiles[1], out.Profiles[0],
                                                  out.Profiles[1])
                             .Comparison;
      }
    } else if (group.front()->DataSource->Runtime->LastRunID > 1 && group.front()->DataSource->Runtime->Data &&
               group.front()->DataSource->Runtime->Data->size() > 0) {
      Log("Found one profile with LastRunID > 1 - starting Compare");
    }
  }
  Log("profiles count:", out.Profiles.size());
  return out;
}

config::Config WithoutConnectionStrings(const config::Config& cfg) {
  config::Config copy = cfg;
  for (auto& [name, value] : copy.Connections) value.clear();
  for (auto& [id, ds] : copy.Datasources) {
    if (!ds) continue;
    // Copying the configuration copies only the shared pointers to its data sources. Clearing a
    // string through them would change the live configuration, so each source is replaced by a new
    // object that carries just the ID and Config.
    auto clean = std::make_shared<config::DataSource>();
    clean->ID = ds->ID;
    clean->Config = ds->Config;
    clean->Config.ConnectionString.clear();
    ds = std::move(clean);
  }
  return copy;
}

}  // namespace quorvel::server
