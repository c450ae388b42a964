/*
 * Ties each served path to its handler. RouteTable fixes the paths, their methods and their order,
 * while DefaultRouteHandlers supplies a map from path pattern to function. BuildRouter walks the
 * table and looks each path up in whichever map it is given, so the table alone decides what is
 * reachable, and a different map can be passed in without touching it.
 */
#include "server/routes.h"

#include "server/er_handlers.h"
#include "server/group_matches.h"
#include "server/handlers.h"
#include "server/pages.h"
#include "server/responses.h"

namespace quorvel::server {

const std::vector<RouteSpec>& RouteTable() {
  // Built on the first call and shared afterwards. Rows are tried in this order; no two of them
  // match the same path at present, but a row such as "/er/{id}" placed before "/er/results" would
  // take its requests.
  static const std::vector<RouteSpec> table = {
      {"", "/assets/*"},
      {"", "/profile"},
      {"", "/er"},
      {"GET", "/getprofile/{fileID}"},
      {"", "/runconfig"},
      {"", "/updatefieldsettings"},
      {"", "/cloudprofile"},
      {"", "/assessment"},
      {"", "/upload"},
      {"", "/processtext"},
      {"", "/processlocaltext"},
      {"", "/processlocal"},
      {"", "/processfiles"},
      {"", "/processdemofiles"},
      {"GET", "/er/results"},
      {"GET", "/graph/cluster/{entityKey}"},
      {"GET", "/graph/neighbors"},
      {"GET", "/search"},
      {"GET", "/graph/rollup"},
      {"GET", "/graph/drilldown"},
      {"GET", "/entity/{entityKey}/properties"},
      {"GET", "/edge/properties"},
      {"GET", "/profile/{fileID}"},
      {"GET", "/er/matches"},
  };
  return table;
}

// Stands in for a table row that has no entry in the handler map, so the path answers 501 rather
// than 404.
void NotImplemented(const httplib::Request&, httplib::Response& res, const PathParams&) {
  WriteText(res, 501, "not implemented yet");
}

// Keys must repeat the table's paths exactly, parameter names and braces included. A key that
// differs is ignored without an error, and its route answers 501.
RouteHandlers DefaultRouteHandlers() {
  RouteHandlers h;
  h["/assets/*"] = ServeAssets;
  // serveEmbedded runs here, while the map is being filled, so its log line appears at this point
  // and not per request.
  h["/profile"] = serveEmbedded("templates/profileentry.html");
  h["/er"] = serveEmbedded("templates/erresult.html");
  h["/getprofile/{fileID}"] = GetFileProfileHandler;
  h["/runconfig"] = RunConfig;
  h["/updatefieldsettings"] = UpdateSettings;
  h["/assessment"] = GetAssessment;
  h["/upload"] = UploadsHandler;
  h["/processtext"] = ProcessTextHandler;
  h["/processlocaltext"] = TextProfileHandler;
  h["/processlocal"] = LocalProfileHandler;
  h["/processfiles"] = ProcessHandler;
  h["/processdemofiles"] = ProcessDemoHandler;
  h["/er/results"] = GetERResults;
  h["/graph/cluster/{entityKey}"] = GetClusterGraph;
  h["/graph/neighbors"] = GetNeighbors;
  h["/search"] = SearchClusters;
  h["/graph/rollup"] = GetGraphRollup;
  h["/graph/drilldown"] = GetGraphDrilldown;
  h["/entity/{entityKey}/properties"] = GetEntityProperties;
  h["/edge/properties"] = GetEdgeProperties;
  // The same handler as "/getprofile/{fileID}"; both patterns name the parameter fileID, so it
  // finds its value under one key.
  h["/profile/{fileID}"] = GetFileProfileHandler;
  h["/er/matches"] = GetGroupMatches;
  h["/cloudprofile"] = CloudProfileHandler;
  return h;
}

Router BuildRouter(const RouteHandlers& handlers) {
  Router router;
  for (const RouteSpec& route : RouteTable()) {
    auto it = handlers.find(route.Path);
    // The explicit HttpHandler gives both branches of the conditional one type; the router keeps
    // its own copy of the handler.
    router.Handle(route.Method, route.Path, it == handlers.end() ? HttpHandler(NotImplemented) : it->second);
  }
  return router;
}

}  // namespace quorvel::server
