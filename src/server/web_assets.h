// The web UI's files, compiled into the program from web/ at build time
// (templates/profileentry.html, templates/erresult.html, assets/main.js,
// assets/favicon.png, ...). Read-only; paths are relative to web/ and use
// "/" as separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::server {

struct EmbeddedFile {
  std::string_view Path;
  std::string_view Data;
};

// Every embedded file, sorted by path. Defined in the generated table.
const std::vector<EmbeddedFile>& EmbeddedFiles();

// The file at `path`, or nullptr.
const EmbeddedFile* FindEmbedded(std::string_view path);

// True when at least one embedded file lies under `folder` ("assets").
bool EmbeddedFolderExists(std::string_view folder);

// The names of the files and sub-folders directly under `folder`, sorted;
// sub-folders end in "/".
std::vector<std::string> ListEmbeddedFolder(std::string_view folder);

// The content type for a file name, by its extension; unknown extensions
// are "application/octet-stream".
std::string ContentTypeFor(std::string_view fileName);

}  // namespace quorvel::server
