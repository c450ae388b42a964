// The HTTP listener: the router behind a cpp-httplib server, one worker per
// request.
//
// Time-outs: reading a request and writing an answer may each take up to
// 600 seconds, long enough for a 50 MiB upload at about 85 KiB/s; a request
// body may hold up to 256 MiB (uploads of several files).
#pragma once

#include <memory>
#include <string>

#include "server/routes.h"
#include "util/error.h"

namespace quorvel::server {

inline constexpr const char* kDefaultPort = "8080";
inline constexpr int kReadWriteTimeoutSeconds = 600;
inline constexpr size_t kMaxRequestBytes = 256u << 20;
// Request workers. A kept-alive connection holds its worker while it waits
// for the next request, so the pool is wider than the cores: idle browser
// connections must not starve new clients.
inline constexpr size_t kRequestWorkers = 32;

// The port to listen on: the value of PORT, or "8080" when it is unset or
// empty.
std::string ResolvePort(const char* portEnv);

class HttpServer {
 public:
  explicit HttpServer(const RouteHandlers& handlers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to `host` at `port`; port 0 picks a free port. Returns the port.
  Result<int> Bind(const std::string& host, int port);
  // Serves until Stop(); returns the reason listening ended.
  Status Run();
  // True once Run() is accepting connections.
  bool Running() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the program's server on `host` (the command's --host) until the
// process is stopped: checks the embedded assets, starts the cleaning
// worker, resets ./uploads, logs the port and listens. Ends the process with
// status 1 when the assets are missing or listening fails; the only place
// in the library that does.
[[noreturn]] void Start(const std::string& host);

}  // namespace quorvel::server
