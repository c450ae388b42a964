// The server's own handling of a request target: the router's path
// matching (one-segment parameters, the wildcard, the fall-back answers),
// the query's integer parameters, and the safe names uploads are stored
// under. A parameter never holds a '/', and a safe name never holds a
// character that could leave the uploads folder.
#include <httplib.h>

#include <string>

#include "fuzz/fuzz_target.h"
#include "ingest/file_names.h"
#include "server/er_handlers.h"
#include "server/router.h"

QUORVEL_FUZZ_TARGET(server_request) {
  using quorvel::fuzz::FuzzCheck;
  const std::string text(quorvel::fuzz::Text(data, size));

  static const quorvel::server::Router router = [] {
    quorvel::server::Router r;
    auto check = [](const httplib::Request&, httplib::Response& res, const quorvel::server::PathParams& params) {
      for (const auto& [name, value] : params) {
        if (name != "*") FuzzCheck(value.find('/') == std::string::npos, "a one-segment parameter holds '/'");
      }
      res.status = 200;
    };
    r.Handle("GET", "/profile/{fileID}", check);
    r.Handle("GET", "/graph/cluster/{entityKey}", check);
    r.Handle("", "/upload", check);
    r.Handle("GET", "/assets/*", check);
    return r;
  }();

  // target = path [? query]; the first byte picks the method.
  const std::string target = text.empty() ? "/" : text.substr(1);
  httplib::Request req;
  req.method = text.empty() || (text[0] & 1) ? "GET" : "POST";
  req.target = target;
  const size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
  httplib::Response res;
  router.Serve(req, res);
  FuzzCheck(res.status >= 200 && res.status < 600, "no status");

  (void)quorvel::server::qint(req, "page", 0);
  (void)quorvel::server::qint(req, "limit", 50);

  const std::string safe = quorvel::ingest::SafeFileName(text);
  for (char c : safe) {
    FuzzCheck(c != '/' && c != '\\' && c != '.' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
              "a safe name holds / \\ . or a control byte");
  }
  return 0;
}
