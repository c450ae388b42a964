// The route table, in matching order, and the handlers behind it. Like the
// flow engine's hooks, the handler table is a plain map that tests and
// callers may change before the router is built.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/router.h"

namespace quorvel::server {

struct RouteSpec {
  // "" answers every method; "GET" only GET.
  std::string Method;
  std::string Path;
};

// /assets/*, /profile, /er, /getprofile/{fileID}, /runconfig, ...,
// /profile/{fileID}.
const std::vector<RouteSpec>& RouteTable();

// Route path -> handler.
using RouteHandlers = std::map<std::string, HttpHandler>;

// The program's handlers. Routes whose work has not landed yet answer 501
// "not implemented yet".
RouteHandlers DefaultRouteHandlers();

// The router over RouteTable(); a route missing from `handlers` answers 501.
Router BuildRouter(const RouteHandlers& handlers);

// Answers 501 "not implemented yet" as plain text.
void NotImplemented(const httplib::Request& req, httplib::Response& res, const PathParams& params);

}  // namespace quorvel::server
