// The return data of the flow-based endpoints (/processfiles,
// /processdemofiles, /processtext): the profiles of every flow's data
// source, the comparison of the first two, the csv files written, the
// configuration used (credentials removed) and the access token.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/tenant_config.h"
#include "flow/flow_init.h"
#include "model/field_profile.h"
#include "run/runtime_context.h"
#include "util/json_writer.h"

namespace quorvel::server {

struct DownloadDetail {
  std::string ContentType;
  std::string Path;
};

struct ReturnData {
  // The first two profiled data sources compared (the first as current);
  // absent, and written as null, with fewer than two.
  std::optional<model::ProfileComparison> Comparison;
  std::vector<std::map<std::string, std::shared_ptr<model::FieldProfile>>> Profiles;
  std::vector<std::shared_ptr<model::RecordProfile>> RecordProfiles;
  // Output data source map template -> the csv file written.
  std::map<std::string, DownloadDetail> Files;
  // Only from the file endpoints.
  std::optional<config::Config> Config;
  std::optional<std::string> Token;
};

// Writes the members in key order: "comparison", "config", "err", "files",
// "matches", "profiles", "recordProfiles", "token".
void WriteJson(JsonWriter& w, const ReturnData& v);
void WriteJson(JsonWriter& w, const DownloadDetail& v);

// Collects the profiles and csv outputs of every instance of `stages`, and
// compares the first two profiled data sources once there are two.
ReturnData PrepReturnData(const flow::Stages& stages, run::RuntimeContext& ctx);

// A deep copy of `cfg` with every connection and data-source connection
// string emptied, so that no credential leaves the server.
config::Config WithoutConnectionStrings(const config::Config& cfg);

}  // namespace quorvel::server
