// The blob handler: one bucket of the storage service, with the operations
// runs use on it (list CSV objects, open or download objects, save JSON
// documents such as profiles and reports).
//
// Settings (environment): GCS_BUCKET names the bucket of stored profiles;
// QUORVEL_DEFAULT_BUCKET the deployment's default bucket (tenant
// configurations, and profile fetches when GCS_BUCKET is empty); with only
// GCS_BUCKET set it serves as the default too.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/storage_client.h"
#include "util/error.h"
#include "util/json_writer.h"

namespace quorvel::cloud {

struct GCPBlobHandler {
  std::string Bucket;
  // Name prefix for listings.
  std::string Prefix;
  // Local folder for DownloadFiles.
  std::string DownloadTo;
  // Shared by every worker of the handler's user.
  std::shared_ptr<const StorageClient> Client;

  // Names of the objects under Prefix that end with `suffix` (case
  // sensitive), in listing order; logs "Found GCP blob: <name>" for each.
  // Fails with "GCP list error: <cause>".
  Result<std::vector<std::string>> ListObjects(const std::string& suffix) const;

  // A stream over the whole object. The object is streamed to an unnamed
  // local file first, so the stream holds no more than a buffer in memory.
  Result<std::unique_ptr<std::istream>> Open(const std::string& objectPath) const;

  // Downloads each key into DownloadTo (created when missing) under the
  // key's last path element; returns the local paths of the downloads that
  // succeeded, in key order. A failed key is logged and skipped.
  std::vector<std::string> DownloadFiles(const std::vector<std::string>& keys) const;

  // Stores `json` under folder + "/" + base name (without ".json") + "_" +
  // the local time stamp + ".json" and returns that object path. Logs
  // "Saved profile to GCS: <bucket>/<path>". Fails with "failed to write
  // profile JSON to GCS (<path>): <cause>".
  Result<std::string> SaveJSON(const std::string& folderPath, const std::string& baseFileName,
                               std::string_view json) const;
};

// A handler for `bucket`. With `credentials` (a credentials document) the
// client signs in with them; without, with the default credentials; with an
// emulator configured, with none. Fails with "failed to create GCP storage
// client: <cause>".
Result<std::shared_ptr<GCPBlobHandler>> NewGCPBlobHandler(const std::string& bucket, const std::string& prefix,
                                                          const std::string& downloadTo,
                                                          const std::optional<std::string>& credentials,
                                                          const CredentialOptions& options = {});

// The deployment's default bucket (see above); fails when none is set.
Result<std::string> DefaultBucket();

// The bucket of stored profiles: GCS_BUCKET, else the default bucket.
Result<std::string> ProfileBucket();

// The object path SaveJSON would use for these names at `stamp`.
std::string ProfileObjectPath(std::string folderPath, std::string baseFileName, const std::string& stamp);

// Serialises `value` as indented JSON and stores it with SaveJSON. Logs
// "*Saving Profile to GCS" first. Fails with "failed to marshal profile to
// JSON: <cause>" or SaveJSON's errors.
template <class T>
Result<std::string> SaveProfileToGCS(const GCPBlobHandler& handler, const std::string& folderPath,
                                     const std::string& baseFileName, const T& value);

void LogSavingProfile();
void LogMarshalled(size_t bytes);

template <class T>
Result<std::string> SaveProfileToGCS(const GCPBlobHandler& handler, const std::string& folderPath,
                                     const std::string& baseFileName, const T& value) {
  LogSavingProfile();
  Result<std::string> json = ToJsonDocument(value);
  if (!json.ok()) return Wrap("failed to marshal profile to JSON", json.error());
  LogMarshalled(json->size());
  return handler.SaveJSON(folderPath, baseFileName, *json);
}

}  // namespace quorvel::cloud
