// The request router: exact paths with one-segment parameters ("{fileID}")
// and a trailing wildcard ("/assets/*"), per-route method restriction, and a
// recovery layer in front of every handler.
//
// Matching works on the raw request path (before percent-decoding), so an
// escaped "/" inside a parameter never splits it; parameters are handed over
// still escaped and each handler unescapes its own.
//
//   - no route matches the path: 404 "404 page not found";
//   - a GET route reached with another method: 405, empty body, "Allow: GET";
//   - a handler that throws: 500 with an empty body, the failure written to
//     standard error, and the server goes on.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <httplib.h>

namespace quorvel::server {

// Parameter name -> raw (escaped) segment; the wildcard's rest is under "*".
using PathParams = std::map<std::string, std::string>;
using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&, const PathParams&)>;

class Router {
 public:
  // `method` is "" for a route that answers every method, else the only
  // method it answers. Routes are tried in the order they were added.
  void Handle(std::string method, std::string pattern, HttpHandler handler);

  // Answers one request.
  void Serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string Method;
    std::vector<std::string> Segments;
    bool Wildcard = false;
    HttpHandler Handler;
  };
  static bool Match(const Route& route, const std::vector<std::string>& segments, PathParams& params);
  std::vector<Route> routes_;
};

// The path of the request target as sent, without the query.
std::string RawPath(const httplib::Request& req);

}  // namespace quorvel::server
