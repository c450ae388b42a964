#include "flow/tenant_loader.h"

#include "cloud/tenant_store.h"
#include "mdm/catalogue.h"
#include "util/logger.h"
#include "util/resources.h"

namespace quorvel::flow {
namespace {

// Every definition of the catalogue that carries a regex, under its data type
// and, when it legitimately has several data types, under "*" as well.
void BuildRegexIndex(run::RuntimeContext& ctx) {
  for (const auto& [key, type] : *ctx.MDMTypes) {
    for (const auto& def : type.Fields) {
      if (def.Regex.empty()) continue;
      // Aliasing pointer: the entry keeps the whole catalogue alive.
      model::MDMFieldDefinitionRef ref(ctx.MDMTypes, &def);
      ctx.RegexIndex[def.DataType].push_back(ref);
      if (def.HasMultipleDT) ctx.RegexIndex["*"].push_back(ref);
    }
  }
}

}  // namespace

Result<EmbeddedConfig> LoadEmbeddedConfig() {
  EmbeddedConfig out;
  if (Status st = ReadJsonInto(resources::mdm_catalogue_json(), out.MDMTypes); !st.ok()) {
    return Wrap("failed to parse MDM config", st.error());
  }
  if (Status st = ReadJsonInto(resources::tenant_config_json(), out.TenantConfig); !st.ok()) {
    return Wrap("failed to parse base config", st.error());
  }
  return out;
}

Result<std::shared_ptr<run::RuntimeContext>> GetTenantConfig(const std::string& tenantID,
                                                        const std::string& configPath) {
  auto ctx = std::make_shared<run::RuntimeContext>();
  ctx->Stages = std::make_shared<StageRecorder>();

  Status loaded = config::Load(configPath, config::DefaultProfilerConfigJSON(), ctx->UserConfig->ProfileConfig);
  if (!loaded.ok()) return loaded.error();

  Result<EmbeddedConfig> embedded = LoadEmbeddedConfig();
  if (!embedded.ok()) return embedded.error();
  *ctx->MDMTypes = std::move(embedded->MDMTypes);

  Status definitions;
  if (tenantID.empty()) {
    ctx->TenantConfig = std::make_shared<config::Config>(std::move(embedded->TenantConfig));
    Result<mdm::LoadedCatalogue> catalogue = mdm::LoadMDMFieldDefinitions(true, ctx->MDMTypes);
    if (catalogue.ok()) {
      ctx->MDMTypes = std::move(catalogue->Types);
      ctx->MDMDefinitions = std::move(catalogue->Definitions);
    } else {
      definitions = catalogue.error();
    }
    LogDebug("📦 Loaded embedded config");
  } else {
    // The tenant's document is the object "json" of the tenant bucket.
    Result<std::shared_ptr<cloud::GCPBlobHandler>> handler = cloud::InitialiseTenantConfigBucket();
    if (!handler.ok()) return handler.error();
    ctx->BlobHandler = *handler;
    Result<config::Config> cfg = cloud::LoadTenantConfigGCP(**handler, (*handler)->Bucket, "json");
    if (!cfg.ok()) return cfg.error();
    ctx->TenantConfig = std::make_shared<config::Config>(std::move(*cfg));
    Result<mdm::LoadedCatalogue> catalogue = mdm::LoadMDMFieldDefinitions(true, ctx->MDMTypes);
    if (!catalogue.ok()) return catalogue.error();
    ctx->MDMTypes = std::move(catalogue->Types);
    ctx->MDMDefinitions = std::move(catalogue->Definitions);
    Log("☁️ Loaded config from cloud");
  }

  // Built before a definitions error is returned: even a failed load
  // refreshes the process-wide prefix table from this catalogue.
  ctx->MDMFieldIndex = mdm::BuildMDMIndex(ctx->MDMTypes);
  if (!definitions.ok()) return definitions.error();

  BuildRegexIndex(*ctx);
  return ctx;
}

}  // namespace quorvel::flow
