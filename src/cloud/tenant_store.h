// Tenant configurations kept as objects of the default bucket: load (with a
// default document created when the object does not exist), save, and the
// tenant bucket's handler.
#pragma once

#include <memory>
#include <string>

#include "cloud/blob_handler.h"
#include "config/tenant_config.h"
#include "util/error.h"

namespace quorvel::cloud {

// A handler for the default bucket with the default credentials, an empty
// prefix and the download folder "./uploads". Logs "Error creating GCP
// BlobHandler: <cause>" on failure.
Result<std::shared_ptr<GCPBlobHandler>> InitialiseTenantConfigBucket();

// The configuration stored at `objectPath` of `bucket`. When the object does
// not exist (HTTP 404), a default configuration (no user, data sources,
// templates or flows; settings with no flow and bufferSize 1000) is saved
// there and returned. Any other failure to read is an error and the object
// is left alone: "failed to read config file: <cause>"; a document that is
// not a configuration: "failed to parse JSON config: <cause>".
Result<config::Config> LoadTenantConfigGCP(const GCPBlobHandler& handler, const std::string& bucket,
                                           const std::string& objectPath);

// Stores `cfg` as indented JSON at `objectPath`. Fails with "failed to
// marshal config: <cause>" or "failed to write config to GCS: <cause>".
Status SaveTenantConfigGCP(const GCPBlobHandler& handler, const std::string& bucket, const std::string& objectPath,
                           const config::Config& cfg);

// The configuration a tenant starts with.
config::Config DefaultTenantConfig();

}  // namespace quorvel::cloud
