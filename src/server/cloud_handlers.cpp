// /cloudprofile: profiles every CSV object of a bucket and answers the
// groups of the run's aggregate.
#include <mutex>

#include "flow/cloud_profiling.h"
#include "server/er_runs.h"
#include "server/handlers.h"
#include "server/responses.h"
#include "util/json_reader.h"
#include "util/logger.h"

namespace quorvel::server {
namespace {

struct CloudProfilePayload {
  std::string Provider;
  std::string Bucket;
  // A credentials document; used to create the client, never logged.
  std::string Credentials;
  // Resolve entities too, kept for the ER views.
  bool RunER = false;
};

void ReadJson(JsonReader& r, const Json& j, CloudProfilePayload& v) {
  r.Field(j, "provider", v.Provider);
  r.Field(j, "bucket", v.Bucket);
  r.Field(j, "credentials", v.Credentials);
  r.Field(j, "runER", v.RunER);
}

}  // namespace

void CloudProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  if (req.method != "POST") {
    WriteText(res, 405, "Only POST allowed");
    return;
  }
  CloudProfilePayload payload;
  Result<Json> doc = ParseJsonText(req.body);
  if (!doc.ok()) {
    WriteText(res, 400, "Invalid JSON payload: " + doc.error().ToString());
    return;
  }
  if (!doc->is_object()) {
    WriteText(res, 400, "Invalid JSON payload: the payload is not a JSON object");
    return;
  }
  JsonReader reader;
  reader.Read(*doc, payload);
  if (!reader.status().ok()) {
    WriteText(res, 400, "Invalid JSON payload: " + reader.status().ToString());
    return;
  }
  if (payload.Provider.empty() || payload.Bucket.empty() || payload.Credentials.empty()) {
    WriteText(res, 400, "Missing required fields");
    return;
  }
  Log("Cloud profiling request: provider=" + payload.Provider + ", bucket=" + payload.Bucket);

  flow::CloudProfilingOptions options;
  options.ResolveEntities = payload.RunER;
  Result<flow::CloudProfilingResult> result =
      flow::RunCloudProfiling(payload.Provider, payload.Bucket, payload.Credentials, options);
  if (!result.ok()) {
    Log("Cloud profiling of bucket " + payload.Bucket + " failed:", result.error());
    WriteText(res, 500, "Failed to run profiling: " + result.error().ToString());
    return;
  }
  if (payload.RunER && result->Context) res.set_header("X-ER-Run-ID", KeepERRun(*result->Context, NewRunID())->RunID);
  if (!result->Aggregate) {
    // No CSV object: no flow ran and no group exists.
    res.status = 200;
    res.set_content("{}\n", "application/json");
    return;
  }
  std::lock_guard<std::mutex> lock(result->Aggregate->Mu);
  WriteJson(res, 200, result->Aggregate->GroupResult);
}

}  // namespace quorvel::server
