#include "server/responses.h"

namespace quorvel::server {

void SetCORS(httplib::Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

void WriteText(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  std::string body(text);
  body.push_back('\n');
  res.set_content(body, "text/plain; charset=utf-8");
}

}  // namespace quorvel::server
