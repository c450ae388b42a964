// The cloud profiling job: every CSV object of a bucket is profiled (steps
// profile, mdm, validate, relate, match), the run's aggregate is cleaned up,
// matched, stored back in the bucket as
// "profiles/aggregated_profile_<stamp>_<stamp>.json" and returned.
//
// The bucket's "config.json" object is the job's tenant configuration,
// created with the defaults when it does not exist. Objects are downloaded
// one at a time per worker into a private temporary folder (removed when the
// job ends) and profiled from there, at most `Workers` at once, so memory
// does not grow with the size or number of objects.
//
// Every failure (credentials, configuration, listing, an object that cannot
// be downloaded) is returned as an error; nothing here ends the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aggregate/aggregator.h"
#include "cloud/credentials.h"
#include "run/runtime_context.h"
#include "util/error.h"

namespace quorvel::flow {

struct CloudProfilingOptions {
  // Objects profiled at once; 0: the cores the process may use (at least 2).
  int Workers = 0;
  cloud::CredentialOptions Credentials;
  // Match in "er" mode: the context's ClusterResults hold the entities
  // afterwards.
  bool ResolveEntities = false;
};

struct CloudProfilingResult {
  // Null when the bucket holds no CSV object (no flow ran).
  std::shared_ptr<aggregate::Aggregator> Aggregate;
  // The CSV objects profiled, in listing order.
  std::vector<std::string> Objects;
  // Path of the stored aggregate report; empty when it was not stored.
  std::string ReportPath;
  std::shared_ptr<run::RuntimeContext> Context;
};

// Runs the job. `provider` is not interpreted (the storage service is always
// used). `credentials` is a credentials document; it is never logged.
Result<CloudProfilingResult> RunCloudProfiling(const std::string& provider, const std::string& bucket,
                                               const std::string& credentials,
                                               const CloudProfilingOptions& options = {});

}  // namespace quorvel::flow
