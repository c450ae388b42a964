// Starts the program's HTTP server on a free loopback port for one test.
#pragma once

#include <chrono>
#include <thread>

#include <httplib.h>

#include "server/http_server.h"
#include "server/routes.h"

namespace quorvel::testing_support {

class TestServer {
 public:
  // Port 0 lets the system pick a free port, which Bind returns. Run gets its own thread, and the
  // constructor waits until the server reports running, so a test can send requests immediately.
  explicit TestServer(const server::RouteHandlers& handlers = server::DefaultRouteHandlers()) : server_(handlers) {
    auto port = server_.Bind("127.0.0.1", 0);
    if (!port.ok()) throw std::runtime_error(port.error().ToString());
    port_ = *port;
    thread_ = std::thread([this] { (void)server_.Run(); });
    while (!server_.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TestServer() {
    // Stop must come first: join waits for Run to return.
    server_.Stop();
    thread_.join();
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    // In seconds, generous enough for the very large requests some tests send.
    client.set_read_timeout(300);
    client.set_write_timeout(300);
    return client;
  }

 private:
  server::HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::testing_support
