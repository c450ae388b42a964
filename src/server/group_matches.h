// /er/matches: the accepted pairs of one aggregation group from a kept
// entity-resolution run, as a JSON file the profile page's "Matches" button
// downloads.
#pragma once

#include "server/router.h"

namespace quorvel::server {

// GET /er/matches?group=<group key>[&runId=<run>]: the pairs of the latest
// kept run (or of the run named) whose records belong to that group,
// {"run_id", "group", "pairs": [{"a", "b", "score", "fields"}]}, with each
// side the member record (entityKey, recordId, fileId, name, values) and
// "fields" the per-field scores. Answered as an attachment named
// "matches-<group>.json". A missing group is 400; no kept run is 404
// "No entity-resolution run is kept; run profiling with ER first".
void GetGroupMatches(const httplib::Request& req, httplib::Response& res, const PathParams& params);

}  // namespace quorvel::server
