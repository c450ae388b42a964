/*
 * Puts a router behind an httplib server and runs it as the program's listener. Every method
 * registered here goes through one catch-all route to Router::Serve, so paths are matched in the
 * router and not in httplib. Bind has to succeed before Run, which then blocks its thread until
 * the listener stops. Start goes through the whole sequence, from asset check to listening, and
 * each way out of it ends the process.
 */
#include "server/http_server.h"

#include <cstdlib>
#include <thread>

#include "server/cleanse.h"
#include "server/uploads_folder.h"
#include "server/web_assets.h"
#include "util/logger.h"

namespace quorvel::server {

std::string ResolvePort(const char* portEnv) {
  if (portEnv == nullptr || portEnv[0] == '\0') return kDefaultPort;
  return portEnv;
}

struct HttpServer::Impl {
  httplib::Server http;
  Router router;
};

HttpServer::HttpServer(const RouteHandlers& handlers) : impl_(std::make_unique<Impl>()) {
  impl_->router = BuildRouter(handlers);
  // The handlers capture the heap-allocated Impl, not this; impl_ owns both it and the server that
  // stores them.
  Impl* impl = impl_.get();
  auto serve = [impl](const httplib::Request& req, httplib::Response& res) { impl->router.Serve(req, res); };
  // httplib also sends HEAD requests to the Get handlers, so HEAD needs no route of its own.
  impl->http.Get(".*", serve);
  impl->http.Post(".*", serve);
  impl->http.Put(".*", serve);
  impl->http.Patch(".*", serve);
  impl->http.Delete(".*", serve);
  impl->http.Options(".*", serve);
  impl->http.set_read_timeout(kReadWriteTimeoutSeconds);
  impl->http.set_write_timeout(kReadWriteTimeoutSeconds);
  impl->http.set_payload_max_length(kMaxRequestBytes);
  // Headers and body go out in separate writes; without this, a kept-alive
  // client waits for the delayed acknowledgement (about 40 ms) on each
  // answer.
  impl->http.set_tcp_nodelay(true);
  // httplib calls this when it starts listening and deletes the pool itself, hence the plain new.
  impl->http.new_task_queue = [] { return new httplib::ThreadPool(kRequestWorkers); };
}

HttpServer::~HttpServer() { Stop(); }

Result<int> HttpServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    // With port 0 the system picks the port, and httplib reports failure as a negative number.
    int bound = impl_->http.bind_to_any_port(host);
    if (bound < 0) return Error("listen tcp " + host + ": cannot bind");
    return bound;
  }
  if (!impl_->http.bind_to_port(host, port)) {
    return Error("listen tcp " + host + ":" + std::to_string(port) + ": cannot bind (address in use?)");
  }
  return port;
}

Status HttpServer::Run() {
  if (!impl_->http.listen_after_bind()) return Error("the listener stopped");
  return Status::Ok();
}

bool HttpServer::Running() const { return impl_->http.is_running(); }

void HttpServer::Stop() {
  if (impl_ && impl_->http.is_running()) impl_->http.stop();
}

void Start(const std::string& host) {
  if (!EmbeddedFolderExists("assets")) {
    Log("embedded assets folder not found: open assets: file does not exist");
    std::exit(1);
  }
  HttpServer server(DefaultRouteHandlers());

  // Static storage lets the detached thread's lambda name the list without capturing it.
  static CleanseList cleanseList;
  std::thread([] { AwaitFolderCleanse(cleanseList); }).detach();

  (void)ResetUploadsFolder(0755);

  const char* portEnv = std::getenv("PORT");
  Log("Port set:", portEnv == nullptr ? "" : portEnv);
  Log("Server started; listening for HTTP requests");
  const std::string port = ResolvePort(portEnv);
  Log("Listening on port " + port);

  char* end = nullptr;
  long number = std::strtol(port.c_str(), &end, 10);
  // The whole text must be a number: "80a" leaves end at the "a" and is refused, as is text
  // without digits. The range is checked before the cast to int; "0" is refused too, so Bind's
  // free-port mode is not reachable from PORT.
  if (end == port.c_str() || *end != '\0' || number <= 0 || number > 65535) {
    Log("listen tcp: invalid port", port);
    std::exit(1);
  }
  Result<int> bound = server.Bind(host, static_cast<int>(number));
  if (!bound.ok()) {
    Log(bound.error().ToString());
    std::exit(1);
  }
  Status ended = server.Run();
  Log(ended.ok() ? std::string("the listener stopped") : ended.ToString());
  std::exit(1);
}

}  // namespace quorvel::server
