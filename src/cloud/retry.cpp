#include "cloud/retry.h"

#include <algorithm>
#include <random>
#include <thread>

namespace quorvel::cloud {

bool RetryableStatus(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

Result<HttpResponse> SendWithRetry(const std::function<Result<HttpRequest>()>& make, const RetryPolicy& policy) {
  thread_local std::minstd_rand jitter(std::random_device{}());
  std::chrono::milliseconds pause = policy.InitialBackoff;
  const int attempts = std::max(1, policy.MaxAttempts);
  for (int attempt = 1;; ++attempt) {
    Result<HttpRequest> req = make();
    if (!req.ok()) return req.error();
    Result<HttpResponse> resp = SendHttp(*req);
    const bool again = !resp.ok() || RetryableStatus(resp->Status);
    if (!again || attempt >= attempts) return resp;
    // Full pause plus up to half again, so that many workers that failed
    // together do not all come back at the same moment.
    const auto extra = std::chrono::milliseconds(pause.count() > 0 ? jitter() % (pause.count() / 2 + 1) : 0);
    std::this_thread::sleep_for(pause + extra);
    pause = std::min(policy.MaxBackoff, pause * 2);
  }
}

}  // namespace quorvel::cloud
