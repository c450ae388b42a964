// One HTTP exchange over libcurl, the transport under the storage client and
// the token sources. A request either gets an answer (any status, returned
// for the caller to judge) or fails with the transport's reason; nothing is
// retried here (see storage_client.h for the retry policy).
//
// Response bodies are held in memory unless the request names a sink: then
// the body of a 2xx answer is handed to the sink piece by piece as it
// arrives, so a large object never sits in memory whole. The body of any
// other answer is kept (up to 64 KiB) so that the service's message can be
// reported.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quorvel::cloud {

struct HttpRequest {
  std::string Method = "GET";
  std::string Url;
  // Whole header lines, "Name: value".
  std::vector<std::string> Headers;
  // Sent for POST and PUT (possibly empty); not copied by the transport.
  std::string_view Body;
  // Receives a 2xx answer's body; returning false aborts the transfer.
  std::function<bool(std::string_view)> Sink;
  long ConnectTimeoutMs = 10000;
  // A transfer slower than 1 byte/s for this long is abandoned.
  long StallTimeoutMs = 60000;
};

struct HttpResponse {
  long Status = 0;
  std::string ContentType;
  // The body, unless a sink took it.
  std::string Body;
};

// Sends `req`. Fails only when no complete answer arrived, with
// "<METHOD> <url without its query>: <reason>".
Result<HttpResponse> SendHttp(const HttpRequest& req);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string UrlEncode(std::string_view text);

// `url` without its query string, for messages (queries may carry names the
// caller did not mean to print; tokens never travel in URLs).
std::string UrlForMessage(std::string_view url);

}  // namespace quorvel::cloud
