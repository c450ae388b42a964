// The embedded pages and the static assets folder.
#pragma once

#include <string>

#include "server/router.h"

namespace quorvel::server {

// A handler that sends the embedded file at `path` as an HTML page
// ("text/html; charset=utf-8", unchanged); a missing file is answered 404
// "404 page not found". Logs "Serve embedded" once, when it is made.
HttpHandler serveEmbedded(const std::string& path);

// /assets/*: the embedded "assets" folder. The content type follows the
// extension; a missing file is 404; the folder itself (empty rest) is
// answered with an HTML listing of its files.
void ServeAssets(const httplib::Request& req, httplib::Response& res, const PathParams& params);

}  // namespace quorvel::server
