/*
 * Builds data source objects for files, open streams and pasted text, and stores each in the
 * tenant configuration's map under its ID. Files and streams share one helper that derives the ID
 * from the name; pasted text uses the fixed ID "text" and also redirects the configured flow. The
 * map and the caller share ownership of the same object.
 */
#include "ingest/data_sources.h"

#include "ingest/file_names.h"
#include "util/logger.h"

namespace quorvel::ingest {
namespace {

std::shared_ptr<config::DataSource> MakeFileSource(const std::string& path, bool used, run::RuntimeContext& ctx,
                                                   const char* logLabel) {
  DataSourceNames names = DeriveDataSourceNames(path);
  LogDebug(logLabel, names.ID, names.Name);

  auto ds = std::make_shared<config::DataSource>();
  ds->ID = names.ID;
  ds->Config.Name = names.Name;
  ds->Config.Type = "csv";
  ds->Config.Used = used;
  ds->Config.ConnectionString = path;
  ds->Config.HasDynamicTemplate = true;
  ds->Config.MapTemplate = "Customer";
  ds->Config.Skip = 1;

  // A run may start without a tenant configuration, so an empty one is created here;
  // CreateTextDataSource returns an error instead.
  if (!ctx.TenantConfig) ctx.TenantConfig = std::make_shared<config::Config>();
  auto& sources = ctx.TenantConfig->Datasources;
  // The lookup must come before the assignment below, which replaces the old entry and with it the
  // last run's ID and timestamp.
  if (auto it = sources.find(ds->ID); it != sources.end() && it->second && it->second->Runtime) {
    ds->Runtime->LastRunID = it->second->Runtime->LastRunID;
    ds->Runtime->LastRunTS = it->second->Runtime->LastRunTS;
  }
  sources[ds->ID] = ds;
  return ds;
}

}  // namespace

std::shared_ptr<config::DataSource> CreateDSFromFile(const std::string& path, bool used,
                                                     run::RuntimeContext& ctx) {
  return MakeFileSource(path, used, ctx, "filenames");
}

std::shared_ptr<config::DataSource> CreateDSFromReader(const std::string& fileName,
                                                       std::shared_ptr<std::istream> stream,
                                                       run::RuntimeContext& ctx, bool used) {
  auto ds = MakeFileSource(fileName, used, ctx, "streaming filenames");
  // The source is already registered, but the map holds the same object, so its entry gets the
  // stream too.
  ds->Stream = std::move(stream);
  return ds;
}

Result<std::shared_ptr<config::DataSource>> CreateTextDataSource(const std::string& text,
                                                                 run::RuntimeContext& ctx) {
  if (!ctx.TenantConfig) return Error("no tenant configuration");
  config::Config& cfg = *ctx.TenantConfig;
  // Both checks come before the first write, so a failed call leaves the configuration unchanged.
  auto flow = cfg.Flows.find(cfg.Config.Flow);
  if (flow == cfg.Flows.end()) return Error("no flow named " + cfg.Config.Flow + " in the configuration");
  flow->second.Datasources = {"text"};
  flow->second.UseMongo = false;

  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "text";
  ds->Config.Name = "Dynamic Text";
  ds->Config.Type = "text";
  ds->Config.Used = true;
  ds->Config.ConnectionString = text;
  ds->Config.HasDynamicTemplate = true;
  ds->Config.MapTemplate = "Customer";
  ds->Config.Skip = 1;
  // Replaces an earlier "text" source without carrying over its run counters.
  cfg.Datasources["text"] = ds;
  LogDebug("createTextDS", ds->ID);
  return ds;
}

}  // namespace quorvel::ingest
