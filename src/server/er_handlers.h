// The entity-resolution views over the runs the server keeps
// (server/er_runs.h). Every route answers GET only and JSON:
//   /er/results                  limit (50), page (1), mdm, runId: the cluster
//                                list, {"run_id", "clusters", "hasMore"}
//   /search                      q, scope, limit (50), runId: {"hits": [...]}
//                                (null when none), best matches first
//   /graph/cluster/{entityKey}   the members, the pairs that joined them and
//                                the entities it links to
//   /graph/neighbors             entityKey, types, limit (25): linked entities
//                                and entities sharing a link
//   /graph/rollup                mdm (Location), level (postcode), seed,
//                                limit (200): entities grouped by a field value
//   /graph/drilldown             aggregateId: the entities of one rollup node
//   /entity/{entityKey}/properties
//   /edge/properties             src, dst, rel: the pair's or link's evidence
// With no run kept, each answers its empty shape; an entity, aggregate or
// edge unknown to the run asked about is answered 404 with a plain text.
#pragma once

#include <cstdint>

#include "server/router.h"

namespace quorvel::server {

// The query parameter `name` as a decimal integer (optional sign, digits
// only), or `fallback` when it is missing, empty, not a number or out of
// range.
int64_t qint(const httplib::Request& req, const char* name, int64_t fallback);

void GetERResults(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void SearchClusters(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void GetClusterGraph(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void GetNeighbors(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void GetGraphRollup(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void GetGraphDrilldown(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void GetEntityProperties(const httplib::Request& req, httplib::Response& res, const PathParams& params);
void GetEdgeProperties(const httplib::Request& req, httplib::Response& res, const PathParams& params);

}  // namespace quorvel::server
