/*
 * Lists, reads, downloads and uploads objects in a Google Cloud Storage bucket. NewGCPBlobHandler
 * decides between an emulator and real credentials and builds the storage client that the
 * handler's methods then share. Reading goes through local files: Open uses a temporary one,
 * DownloadFiles fills the handler's download folder. Saving builds a time-stamped object name and
 * uploads the JSON under it. Two small functions choose bucket names from the environment.
 */
#include "cloud/blob_handler.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/local_time.h"
#include "util/logger.h"

namespace quorvel::cloud {
namespace {

namespace fs = std::filesystem;

// Turns a missing variable into empty text, so callers treat "not set" and "set to nothing" alike.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// "in/a.csv" gives "a.csv", a key without a slash comes back whole, and "in/" gives empty text,
// which DownloadFiles refuses.
std::string LastPathElement(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

void LogSavingProfile() { LogDebug("*Saving Profile to GCS"); }
void LogMarshalled(size_t bytes) {
  LogDebug("**Marshall complete: JSON output size: " + std::to_string(bytes) + " bytes");
}

Result<std::string> DefaultBucket() {
  std::string bucket = Getenv("QUORVEL_DEFAULT_BUCKET");
  if (bucket.empty()) bucket = Getenv("GCS_BUCKET");
  if (bucket.empty()) return Error("no default bucket is configured (set QUORVEL_DEFAULT_BUCKET or GCS_BUCKET)");
  return bucket;
}

// Prefers GCS_BUCKET, the reverse of DefaultBucket: with both variables set, profiles go to
// GCS_BUCKET while DefaultBucket names QUORVEL_DEFAULT_BUCKET.
Result<std::string> ProfileBucket() {
  std::string bucket = Getenv("GCS_BUCKET");
  if (!bucket.empty()) return bucket;
  return DefaultBucket();
}

Result<std::shared_ptr<GCPBlobHandler>> NewGCPBlobHandler(const std::string& bucket, const std::string& prefix,
                                                          const std::string& downloadTo,
                                                          const std::optional<std::string>& credentials,
                                                          const CredentialOptions& options) {
  const char* kFailed = "failed to create GCP storage client";
  if (bucket.empty()) return Wrap(kFailed, Error("no bucket named"));
  StorageClientOptions client;
  const std::string emulator = EmulatorEndpoint();
  if (!emulator.empty()) {
    // An emulator takes no credentials, as the service's own libraries do.
    client.Endpoint = emulator;
  } else {
    // Credentials that are present are the only ones tried; the default source is used only when
    // the optional holds no value, not when the given JSON fails.
    Result<std::shared_ptr<TokenSource>> tokens =
        credentials ? TokenSourceFromJSON(*credentials, options) : DefaultTokenSource(options);
    if (!tokens.ok()) return Wrap(kFailed, tokens.error());
    client.Tokens = *tokens;
  }
  auto handler = std::make_shared<GCPBlobHandler>();
  handler->Bucket = bucket;
  handler->Prefix = prefix;
  handler->DownloadTo = downloadTo;
  handler->Client = std::make_shared<const StorageClient>(std::move(client));
  return handler;
}

Result<std::vector<std::string>> GCPBlobHandler::ListObjects(const std::string& suffix) const {
  std::vector<std::string> names;
  Status st = Client->ListObjects(Bucket, Prefix, [&](const std::string& name) {
    // The length test must come first, because the subtraction is unsigned and would wrap for a
    // name shorter than the suffix. For "a.csv" and ".csv" the comparison starts at 5 - 4 = 1. An
    // empty suffix accepts every name.
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return;
    LogDebug("Found GCP blob: " + name);
    names.push_back(name);
  });
  // Names gathered before the error are dropped, so a caller never takes a partial list for a full
  // one.
  if (!st.ok()) return Wrap("GCP list error", st.error());
  return names;
}

Result<std::unique_ptr<std::istream>> GCPBlobHandler::Open(const std::string& objectPath) const {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string path = (dir / "quorvel-object-XXXXXX").string();
  // Creates the file and writes its unique name over the X characters in place, which is why path
  // is a modifiable string. The descriptor is closed at once since the download works by path; the
  // empty file stays and holds the name.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return Error("open gs://" + Bucket + "/" + objectPath + ": cannot create a local buffer file");
  ::close(fd);
  if (Status st = Client->DownloadToFile(Bucket, objectPath, path); !st.ok()) {
    ::unlink(path.c_str());
    return st.error();
  }
  auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
  // The open stream keeps the file's bytes; its name is no longer needed.
  ::unlink(path.c_str());
  // Tested after the unlink, so the temporary file is removed whether or not it could be opened.
  if (!*stream) return Error("open gs://" + Bucket + "/" + objectPath + ": cannot read the local buffer file");
  return std::unique_ptr<std::istream>(std::move(stream));
}

// Skips and logs each key that fails, so the result can be shorter than the keys. It keeps their
// order, but an index in one list need not match the other.
std::vector<std::string> GCPBlobHandler::DownloadFiles(const std::vector<std::string>& keys) const {
  std::vector<std::string> paths;
  std::error_code ec;
  fs::create_directories(DownloadTo, ec);
  for (const std::string& key : keys) {
    const std::string name = LastPathElement(key);
    // These names cannot be a file in the download folder: "." and ".." are folders, and a key
    // ending in a slash leaves nothing.
    if (name.empty() || name == "." || name == "..") {
      Log("GCP download error: object name has no file name");
      Log("Filename:", Bucket, key);
      continue;
    }
    const std::string path = (fs::path(DownloadTo) / name).string();
    if (Status st = Client->DownloadToFile(Bucket, key, path); !st.ok()) {
      Log("GCP download error: " + st.ToString());
      Log("Filename:", Bucket, key);
      continue;
    }
    LogDebug("Downloaded GCP blob: " + key + " -> " + path);
    paths.push_back(path);
  }
  return paths;
}

std::string ProfileObjectPath(std::string folderPath, std::string baseFileName, const std::string& stamp) {
  // Drops an existing ending so it does not appear twice: "orders.json" has 11 characters and is
  // cut to 6, "orders". With folder "data/" and stamp S the result is "data/orders_S.json".
  if (baseFileName.size() >= 5 && baseFileName.compare(baseFileName.size() - 5, 5, ".json") == 0) {
    baseFileName.resize(baseFileName.size() - 5);
  }
  // Removes one closing slash only, since the next line adds its own.
  if (!folderPath.empty() && folderPath.back() == '/') folderPath.pop_back();
  return folderPath + "/" + baseFileName + "_" + stamp + ".json";
}

Result<std::string> GCPBlobHandler::SaveJSON(const std::string& folderPath, const std::string& baseFileName,
                                             std::string_view json) const {
  // The local time in the name keeps saves of the same base name apart when their stamps differ.
  // The path is returned without the bucket, so a caller needs the handler's Bucket to find the
  // object again.
  const std::string path = ProfileObjectPath(folderPath, baseFileName, LocalTimestamp());
  LogDebug("******Object Path:", path);
  if (Status st = Client->Upload(Bucket, path, "application/json", json); !st.ok()) {
    return Wrap("failed to write profile JSON to GCS (" + path + ")", st.error());
  }
  Log("Saved profile to GCS: " + Bucket + "/" + path);
  return path;
}

}  // namespace quorvel::cloud
