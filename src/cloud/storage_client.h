// A client of the storage service's JSON API: list a bucket's objects by
// name prefix (following pages), download an object (streamed into a file,
// or into memory for small ones), and upload an object with a content type.
//
// The endpoint is https://storage.googleapis.com unless STORAGE_EMULATOR_HOST
// or CLOUD_STORAGE_EMULATOR_ENDPOINT names another ("host:port" or a URL);
// with an emulator, requests carry no credentials. Otherwise each request
// carries a bearer token from the client's token source.
//
// Every request is retried on 408, 429, 5xx and transport failures (see
// retry.h). A failed request is an error naming the operation, the object,
// the HTTP status and the service's own message:
//   "download gs://b/data.csv: HTTP 403: Access denied."
// The client is safe to use from several workers at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/credentials.h"
#include "cloud/retry.h"
#include "util/error.h"

namespace quorvel::cloud {

inline constexpr const char* kStorageEndpoint = "https://storage.googleapis.com";

// The emulator endpoint from the environment, as a URL without a trailing
// "/"; empty when none is set.
std::string EmulatorEndpoint();

struct StorageClientOptions {
  // Base URL of the service.
  std::string Endpoint = kStorageEndpoint;
  // Null: requests go without credentials (an emulator).
  std::shared_ptr<TokenSource> Tokens;
  RetryPolicy Retry;
  // Names asked for per listing page (the service caps it at 1000).
  int PageSize = 1000;
};

class StorageClient {
 public:
  explicit StorageClient(StorageClientOptions options);

  const StorageClientOptions& options() const { return options_; }

  // Calls `each` with the name of every object of `bucket` whose name starts
  // with `prefix`, in the service's (lexical) order, page by page.
  Status ListObjects(const std::string& bucket, const std::string& prefix,
                     const std::function<void(const std::string&)>& each) const;

  // Streams the object into the file at `path` (created or truncated; on
  // failure the partial file is removed). Memory use does not grow with
  // the object's size.
  Status DownloadToFile(const std::string& bucket, const std::string& object, const std::string& path) const;

  // The whole object in memory; for small objects (documents, settings).
  Result<std::string> ReadObject(const std::string& bucket, const std::string& object) const;

  // As ReadObject, but an object that does not exist (HTTP 404) is no value
  // rather than an error. Any other failure is an error.
  Result<std::optional<std::string>> ReadObjectIfExists(const std::string& bucket, const std::string& object) const;

  // Creates or replaces the object with `data`.
  Status Upload(const std::string& bucket, const std::string& object, std::string_view contentType,
                std::string_view data) const;

 private:
  // Sends with retries; `fill` completes the request (method, URL, body,
  // sink) before each try and the client adds the authorization header.
  Result<HttpResponse> Send(const std::function<Status(HttpRequest&)>& fill) const;
  std::string ObjectURL(const std::string& bucket, const std::string& object) const;

  StorageClientOptions options_;
};

// The error of a non-2xx answer: "<what>: HTTP <status>: <service message>".
Error StorageError(const std::string& what, const HttpResponse& resp);

}  // namespace quorvel::cloud
