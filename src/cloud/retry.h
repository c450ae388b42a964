// Bounded retries with exponential back-off for requests to the storage
// service and its token addresses. An answer of 408, 429 or 5xx, or a
// transport failure (no answer), is tried again after a pause that doubles
// each time (with jitter), up to MaxAttempts tries in all; any other answer
// is final. The last answer or failure is returned as it is.
#pragma once

#include <chrono>
#include <functional>

#include "cloud/http_client.h"
#include "util/error.h"

namespace quorvel::cloud {

struct RetryPolicy {
  int MaxAttempts = 5;
  std::chrono::milliseconds InitialBackoff{250};
  std::chrono::milliseconds MaxBackoff{8000};
};

// True for the statuses worth another try.
bool RetryableStatus(long status);

// Sends `make()`'s request until it succeeds or the policy gives up.
// `make` is called before every try, so that a try can start afresh (a
// fresh token, a truncated download file); a failure of `make` is final.
Result<HttpResponse> SendWithRetry(const std::function<Result<HttpRequest>()>& make, const RetryPolicy& policy);

}  // namespace quorvel::cloud
