/*
 * Finds the handler for a request by comparing path segments and runs it behind a catch for
 * exceptions. Handle cuts each pattern into segments once, and Serve cuts the request path with
 * the same SplitPath, so the two sides line up by index. The first route whose path matches
 * decides the answer, even when its method does not fit. Routes are kept in a plain vector without
 * a lock, so they must all be added before requests are served concurrently.
 */
#include "server/router.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "util/logger.h"

namespace quorvel::server {
namespace {

// Drops one leading slash and keeps empty segments: "/a/b" gives "a", "b"; "/a/" gives "a", "";
// both "/" and "" give a single empty segment.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (true) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// The readable type of the exception being handled ("std::out_of_range"),
// which often says more than its message.
std::string CurrentExceptionType() {
  // Yields a type only while an exception is being handled, so this must be called from inside a
  // catch block.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
  // fails, the mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

std::string RawPath(const httplib::Request& req) {
  const std::string& target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find('?'));
}

void Router::Handle(std::string method, std::string pattern, HttpHandler handler) {
  Route route;
  route.Method = std::move(method);
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "/*") == 0) {
    route.Wildcard = true;
    pattern.pop_back();  // keep the trailing "/": "/assets/" is the folder itself
  }
  route.Segments = SplitPath(pattern);
  if (route.Wildcard) route.Segments.pop_back();
  route.Handler = std::move(handler);
  routes_.push_back(std::move(route));
}

bool Router::Match(const Route& route, const std::vector<std::string>& segments, PathParams& params) {
  // A wildcard needs at least one segment after its prefix: "/assets/" matches with an empty rest,
  // "/assets" does not.
  if (route.Wildcard ? segments.size() <= route.Segments.size() : segments.size() != route.Segments.size()) {
    return false;
  }
  for (size_t i = 0; i < route.Segments.size(); ++i) {
    const std::string& want = route.Segments[i];
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      // An empty segment cannot fill a parameter, so "/profile/" does not match
      // "/profile/{fileID}".
      if (segments[i].empty()) return false;
      params[want.substr(1, want.size() - 2)] = segments[i];
    } else if (want != segments[i]) {
      return false;
    }
  }
  if (route.Wildcard) {
    std::string rest;
    for (size_t i = route.Segments.size(); i < segments.size(); ++i) {
      // The slash goes only between segments, so "css", "a.css" becomes "css/a.css" again.
      if (i > route.Segments.size()) rest += '/';
      rest += segments[i];
    }
    params["*"] = std::move(rest);
  }
  return true;
}

void Router::Serve(const httplib::Request& req, httplib::Response& res) const {
  const std::vector<std::string> segments = SplitPath(RawPath(req));
  for (const Route& route : routes_) {
    // Made anew for each route, because a failed Match may already have stored some parameters.
    PathParams params;
    if (!Match(route, segments, params)) continue;
    // HEAD is served as GET with the body left off.
    if (!route.Method.empty() && route.Method != req.method && !(route.Method == "GET" && req.method == "HEAD")) {
      // Routes after this one are not tried, so the same path cannot be split by method over two
      // routes.
      res.status = 405;
      res.set_header("Allow", route.Method);
      return;
    }
    try {
      route.Handler(req, res, params);
    } catch (const std::exception& e) {
      Log("http: panic serving", req.remote_addr + ":", req.method, RawPath(req) + ":",
          CurrentExceptionType() + ":", e.what());
      // Replaces the whole response, dropping headers and any body the handler had set before it
      // threw.
      res = httplib::Response();
      res.status = 500;
    } catch (...) {
      Log("http: panic serving", req.remote_addr + ":", req.method, RawPath(req) + ":", CurrentExceptionType());
      res = httplib::Response();
      res.status = 500;
    }
    return;
  }
  NotFound(res);
}

}  // namespace quorvel::server
