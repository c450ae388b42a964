// Running the tenant's configured flow (the settings' "flow") over uploaded
// files, demo files or pasted text, and answering its return data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "server/return_data.h"
#include "util/error.h"

namespace quorvel::server {

struct UploadResult {
  std::vector<std::string> Paths;
  bool Ok = false;
};

// Saves the files of form field "files" as ./uploads/<name before its first
// ".", blanks as "_">_<ns>.<extension>. Only POST; only names ending in
// ".csv" (lower case); at most 52,428,800 bytes per file; empty files are
// refused. Writes its own error answers; after a refusal the result is not
// Ok and files already saved stay. The caller holds UploadsLock() shared.
UploadResult UploadHandler(const httplib::Request& req, httplib::Response& res);

// Loads the tenant configuration (`tenantID` empty: built in), points its
// configured flow at one data source per path, runs it and returns the
// return data with "config". An error when the configuration cannot be
// loaded or names no flow.
Result<ReturnData> ProcessFiles(const std::vector<std::string>& paths, const std::string& tenantID);

// Answers the outcome of ProcessFiles: 500 with the error, 422 when no input
// gave a profile, else 200 with the return data and a fresh token (500 when
// no token can be made).
void AnswerProcessedFiles(Result<ReturnData> data, httplib::Response& res);

}  // namespace quorvel::server
