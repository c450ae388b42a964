// /upload and /processfiles: files of form field "files" saved under
// ./uploads, then (for /processfiles) the configured flow run over them.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "flow/flow_init.h"
#include "flow/tenant_loader.h"
#include "ingest/data_sources.h"
#include "ingest/file_names.h"
#include "server/handlers.h"
#include "server/jwt.h"
#include "server/process_files.h"
#include "server/responses.h"
#include "server/uploads_folder.h"
#include "util/logger.h"

namespace quorvel::server {
namespace {

// Applies to each file by itself, not to the whole request; a file of exactly this size is
// accepted.
constexpr size_t kMaxUploadBytes = 52428800;  // 50 MiB

// Cuts at both kinds of separator, since a client may send a Windows path: "C:\data\a.csv" becomes
// "a.csv". A name that ends in a separator becomes empty, which IsCsvName then rejects.
std::string LastPathElement(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// "My Data.final.csv" -> "./uploads/My_Data_<ns>.csv".
std::string UploadPath(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) {
    if (c == ' ') c = '_';
  }
  // The clock value sets apart uploads of the same name made at different times.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The name must contain a dot, because substr throws when rfind returns npos. UploadHandler
  // ensures this by calling IsCsvName first.
  return std::string(kUploadsFolder) + "/" + base + "_" + std::to_string(ns) + name.substr(name.rfind('.'));
}

// The comparison is case-sensitive, so "a.CSV" is refused, and only the last extension counts:
// "a.txt.csv" passes.
bool IsCsvName(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.substr(dot + 1) == "csv";
}

}  // namespace

// Saves the files and reports their paths. On failure the response is already written, so callers
// must check Ok before adding an answer; on success the status is left to them. It takes no lock
// itself: callers hold UploadsLock() shared, and locking a shared_mutex twice on one thread is
// undefined. A request without a "files" part succeeds with no paths.
UploadResult UploadHandler(const httplib::Request& req, httplib::Response& res) {
  SetCORS(res);
  Log("In upload handler");
  if (req.method != "POST") {
    WriteText(res, 405, "Method not allowed");
    return {};
  }
  if (!req.is_multipart_form_data()) {
    WriteText(res, 500, "request Content-Type isn't multipart/form-data");
    return {};
  }
  UploadResult result;
  // The form parts are a multimap, so several files can share the field name "files".
  auto [begin, end] = req.files.equal_range("files");
  for (auto it = begin; it != end; ++it) {
    const httplib::MultipartFormData& file = it->second;
    const std::string name = LastPathElement(file.filename);
    Log("processing file: " + name);
    if (file.content.size() > kMaxUploadBytes) {
      WriteText(res, 400, "The uploaded file is too big: " + name + ". Please use a file of at most 50MB in size");
      return {};
    }
    if (file.content.empty()) {
      WriteText(res, 400, "The uploaded file is empty: " + name);
      return {};
    }
    Log("filetype:", name);
    if (!IsCsvName(name)) {
      WriteText(res, 400, "The provided file format is not allowed. Please upload a plain text or csv file");
      return {};
    }
    // Checked for each file, since the folder may not exist yet or may have been removed by
    // RemoveUploadsFolder.
    if (Status st = EnsureUploadsFolder(); !st.ok()) {
      WriteText(res, 500, st.ToString());
      return {};
    }
    const std::string path = UploadPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      WriteText(res, 500, "open " + path + ": cannot create file");
      return {};
    }
    result.Paths.push_back(path);
    out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    // Closing flushes the buffered bytes, so the test has to come after it to notice a write that
    // fails late, such as on a full disk.
    out.close();
    if (!out) {
      WriteText(res, 500, "write " + path + ": cannot write file");
      return {};
    }
  }
  result.Ok = true;
  return result;
}

void UploadsHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  std::shared_lock<std::shared_mutex> uploads(UploadsLock());
  UploadResult result = UploadHandler(req, res);
  if (result.Ok) res.status = 200;
}

void ProcessHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  Log("Processing profiling request");
  SetCORS(res);
  // Taken before the files are saved and held until after they are deleted, so the folder cannot
  // be emptied between saving and processing.
  std::shared_lock<std::shared_mutex> uploads(UploadsLock());
  UploadResult upload = UploadHandler(req, res);
  Log("files:", upload.Paths.size(), upload.Ok ? "true" : "false");
  if (!upload.Ok) {
    // The upload step has answered with its status and reason.
    res.body += "Could not process files\n";
    return;
  }
  // The files must outlive ProcessFiles, which gets only their paths, so deletion comes last.
  AnswerProcessedFiles(ProcessFiles(upload.Paths, ProcessTenantID()), res);
  ingest::DeleteFiles(upload.Paths);
}

// An unset variable and an empty one count the same. Without a bucket the tenant ID is empty; with
// one it is QUORVEL_TENANT, or "123" when that has no value.
std::string ProcessTenantID() {
  const char* bucket = std::getenv("GCS_BUCKET");
  if (bucket == nullptr || bucket[0] == '\0') {
    static std::once_flag once;
    // ProcessHandler calls this on each request; the flag limits the message to once per process.
    std::call_once(once, [] { Log("No cloud storage configured (GCS_BUCKET); using the built-in tenant configuration"); });
    return "";
  }
  const char* tenant = std::getenv("QUORVEL_TENANT");
  return tenant == nullptr || tenant[0] == '\0' ? "123" : tenant;
}

}  // namespace quorvel::server
