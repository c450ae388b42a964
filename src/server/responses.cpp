/*
 * Sets the status, headers and body of common answers, and loads the built-in tenant for handlers
 * that need it.
 */
#include "server/responses.h"

#include "flow/tenant_loader.h"

namespace quorvel::server {

void SetCORS(httplib::Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

void WriteText(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  std::string body(text);
  body.push_back('\n');
  res.set_content(body, "text/plain; charset=utf-8");
}

// A null return means the response is already complete, so the caller must return without writing
// to it again.
std::shared_ptr<run::RuntimeContext> LoadTenantOrAnswer(httplib::Response& res) {
  auto loaded = flow::GetTenantConfig("", "");
  if (!loaded.ok()) {
    WriteText(res, 500, "Failed to load config: " + loaded.error().ToString());
    return nullptr;
  }
  return *loaded;
}

}  // namespace quorvel::server
