/*
 * Answers requests from files built into the program. FindEmbedded and ListEmbeddedFolder supply
 * the data, and each handler copies a file's bytes into the response or falls back to the shared
 * 404 text. A page handler holds only its path and looks the file up on every request, while
 * ServeAssets takes its path from the wildcard parameter "*".
 */
#include "server/pages.h"

#include "server/responses.h"
#include "server/web_assets.h"
#include "util/logger.h"

namespace quorvel::server {
namespace {

// Works one character at a time in a single pass, so the "&" of an entity just added is not
// escaped again: a<b becomes a&lt;b.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void NotFound(httplib::Response& res) { WriteText(res, 404, "404 page not found"); }

}  // namespace

HttpHandler serveEmbedded(const std::string& path) {
  Log("Serve embedded");
  return [path](const httplib::Request&, httplib::Response& res, const PathParams&) {
    const EmbeddedFile* file = FindEmbedded(path);
    if (file == nullptr) {
      NotFound(res);
      return;
    }
    res.status = 200;
    res.set_content(std::string(file->Data), "text/html; charset=utf-8");
  };
}

void ServeAssets(const httplib::Request&, httplib::Response& res, const PathParams& params) {
  auto it = params.find("*");
  const std::string rest = it == params.end() ? std::string() : it->second;
  if (rest.empty() || rest.back() == '/') {
    // One trailing slash is dropped to get the folder's name: "css/" gives "assets/css", and an
    // empty rest gives "assets".
    const std::string folder = rest.empty() ? "assets" : "assets/" + rest.substr(0, rest.size() - 1);
    if (!EmbeddedFolderExists(folder)) {
      NotFound(res);
      return;
    }
    std::string body = "<pre>\n";
    for (const std::string& name : ListEmbeddedFolder(folder)) {
      body += "<a href=\"" + HtmlEscape(name) + "\">" + HtmlEscape(name) + "</a>\n";
    }
    body += "</pre>\n";
    res.status = 200;
    res.set_content(body, "text/html; charset=utf-8");
    return;
  }
  const EmbeddedFile* file = FindEmbedded("assets/" + rest);
  if (file == nullptr) {
    NotFound(res);
    return;
  }
  res.status = 200;
  res.set_content(std::string(file->Data), ContentTypeFor(rest));
}

}  // namespace quorvel::server
