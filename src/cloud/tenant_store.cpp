/*
 * Keeps a tenant's configuration as one JSON object in a bucket, reached through the handler's
 * storage client. Loading tells a missing object from a failed read: the first stores and returns
 * the default, the second comes back as an error. Saving serves both callers and that first load.
 */
#include "cloud/tenant_store.h"

#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/logger.h"

namespace quorvel::cloud {

Result<std::shared_ptr<GCPBlobHandler>> InitialiseTenantConfigBucket() {
  Result<std::string> bucket = DefaultBucket();
  // The bucket is dereferenced only once it is known to be there; a failed lookup becomes a
  // handler error, so both causes reach the log line below.
  Result<std::shared_ptr<GCPBlobHandler>> handler =
      bucket.ok() ? NewGCPBlobHandler(*bucket, "", "./uploads", std::nullopt)
                  : Result<std::shared_ptr<GCPBlobHandler>>(Wrap("failed to create GCP storage client", bucket.error()));
  if (!handler.ok()) Log("Error creating GCP BlobHandler:", handler.error());
  return handler;
}

config::Config DefaultTenantConfig() {
  config::Config cfg;
  cfg.UserID.clear();
  cfg.Config.Flow.clear();
  cfg.Config.BufferSize = 1000;
  return cfg;
}

Result<config::Config> LoadTenantConfigGCP(const GCPBlobHandler& handler, const std::string& bucket,
                                           const std::string& objectPath) {
  Result<std::optional<std::string>> text = handler.Client->ReadObjectIfExists(bucket, objectPath);
  if (!text.ok()) return Wrap("failed to read config file", text.error());
  // The outer result holds read failures, the inner optional a missing object. Only the latter
  // leads to a write, so an outage cannot replace stored settings with defaults.
  if (!*text) {
    Log("Config file not found at " + bucket + "/" + objectPath + ". Initializing default config.");
    config::Config cfg = DefaultTenantConfig();
    if (Status st = SaveTenantConfigGCP(handler, bucket, objectPath, cfg); !st.ok()) {
      return Wrap("failed to save default config", st.error());
    }
    return cfg;
  }
  config::Config cfg;
  if (Status st = ReadJsonInto(**text, cfg); !st.ok()) return Wrap("failed to parse JSON config", st.error());
  Log("Successfully loaded tenant config from " + bucket + "/" + objectPath);
  return cfg;
}

Status SaveTenantConfigGCP(const GCPBlobHandler& handler, const std::string& bucket, const std::string& objectPath,
                           const config::Config& cfg) {
  // Serialising comes first, so a configuration with no JSON form fails before the stored object
  // is touched.
  Result<std::string> json = ToJsonDocument(cfg);
  if (!json.ok()) return Wrap("failed to marshal config", json.error());
  if (Status st = handler.Client->Upload(bucket, objectPath, "application/json", *json); !st.ok()) {
    return Wrap("failed to write config to GCS", st.error());
  }
  Log("Tenant config successfully saved to " + bucket + "/" + objectPath);
  return Status::Ok();
}

}  // namespace quorvel::cloud
