// Data sources made from input files, streams and pasted text, registered
// in the run's tenant configuration. Call these before the run's flow
// workers start: they write the configuration's data-source map.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "util/error.h"

namespace quorvel::ingest {

// A "csv" data source for the file at `path` (ID and name derived from the
// file name; the path kept as the connection string; header-row field names;
// one header row to skip), carrying the run counters of an earlier source of
// the same ID. Replaces any configured source of that ID.
std::shared_ptr<config::DataSource> CreateDSFromFile(const std::string& path, bool used,
                                                     run::RuntimeContext& ctx);

// The same for an open stream named `fileName` (read from cloud storage).
std::shared_ptr<config::DataSource> CreateDSFromReader(const std::string& fileName,
                                                       std::shared_ptr<std::istream> stream,
                                                       run::RuntimeContext& ctx, bool used);

// The "text" data source for pasted text, and points the configured flow
// (the settings' flow) at it. Fails when the settings name no flow.
Result<std::shared_ptr<config::DataSource>> CreateTextDataSource(const std::string& text,
                                                                 run::RuntimeContext& ctx);

}  // namespace quorvel::ingest
