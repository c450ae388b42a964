// Building a run's context: profiler settings, tenant configuration (the
// built-in document, or a tenant's document in cloud storage) and the MDM
// catalogue with its lookup indexes.
#pragma once

#include <memory>
#include <string>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "model/mdm_types.h"
#include "util/error.h"

namespace quorvel::flow {

struct EmbeddedConfig {
  config::Config TenantConfig;
  model::MDMTypeMap MDMTypes;
};

// Parses the built-in MDM catalogue and the built-in tenant document, fresh
// on every call. Fails with "failed to parse MDM config: <cause>" or
// "failed to parse base config: <cause>".
Result<EmbeddedConfig> LoadEmbeddedConfig();

// Builds a new context. An empty `tenantID` selects the built-in
// configuration; any other selects the tenant's document in cloud storage
// (the object "json" of the default bucket, see cloud/tenant_store.h), and
// the context keeps that bucket's handler for the run's uploads.
// `configPath` names an optional profiler-settings file. Settings that fail to
// load or validate fail the call with their error: a run must never go on
// with settings it was not given, and only the caller may end the process.
Result<std::shared_ptr<run::RuntimeContext>> GetTenantConfig(const std::string& tenantID,
                                                        const std::string& configPath);

}  // namespace quorvel::flow
