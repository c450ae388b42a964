/*
 * Looks up the embedded web files by path, lists them as if they lay in folders, and maps file
 * names to content types. The table holds only full paths, so folders exist merely as path
 * prefixes, and each lookup scans the whole table.
 */
#include "server/web_assets.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace quorvel::server {

const EmbeddedFile* FindEmbedded(std::string_view path) {
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    // The pointer refers to the table's own element, so the caller must not free it.
    if (file.Path == path) return &file;
  }
  return nullptr;
}

bool EmbeddedFolderExists(std::string_view folder) {
  // The added slash keeps "assets" from matching "assets2/x.js".
  const std::string prefix = std::string(folder) + "/";
  return std::any_of(EmbeddedFiles().begin(), EmbeddedFiles().end(),
                     [&](const EmbeddedFile& f) { return f.Path.substr(0, prefix.size()) == prefix; });
}

std::vector<std::string> ListEmbeddedFolder(std::string_view folder) {
  // An empty folder name means the root, where every path matches the empty prefix.
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  std::vector<std::string> names;
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    if (file.Path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = file.Path.substr(prefix.size());
    size_t slash = rest.find('/');
    // For folder "assets", "assets/img/a.png" leaves "img/a.png" and yields "img/";
    // "assets/main.js" yields "main.js".
    std::string name(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
    // A sub-folder turns up once for each file below it but is listed once.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ContentTypeFor(std::string_view fileName) {
  static const std::map<std::string, std::string> types = {
      {"css", "text/css; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  size_t dot = fileName.rfind('.');
  size_t slash = fileName.rfind('/');
  // A dot before the last slash belongs to a folder name: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(fileName.substr(dot + 1));
  // Makes "A.PNG" match "png". The unsigned cast matters because tolower is undefined for negative
  // values.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace quorvel::server
