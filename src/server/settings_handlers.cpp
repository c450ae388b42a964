// /updatefieldsettings, /runconfig, the stored-profile fetch and the
// assessment (stored profile documents from MongoDB).
#include <fstream>
#include <map>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include "cloud/blob_handler.h"
#include "config/tenant_config.h"
#include "output/profile_store.h"
#include "server/handlers.h"
#include "server/mongo_store.h"
#include "server/responses.h"
#include "server/routes.h"
#include "server/uploads_folder.h"
#include "util/json_reader.h"
#include "util/logger.h"

namespace quorvel::server {
namespace {

// The per-field settings a client may post; accepted, not applied.
struct FieldSettings {
  std::string FieldName;
  std::map<std::string, std::string> Relationships;
  std::string MinimumVal, MaximumVal;
  // The zero and false defaults here and below are needed because UpdateSettings declares the
  // struct without an initializer, which would leave plain numbers and flags indeterminate.
  int MinCharCount = 0, MaxCharCount = 0;
  std::string InferredDataType;
  std::vector<std::string> Structure;
  std::string DataSource;
  bool ContainsLetters = false, ContainsNumbers = false, ContainsSpecial = false, ContainsCurrency = false;
  std::string InferredMDMType, InferredMDMField, InferredMDMFieldFriendly;
  bool IsMDMMatchCandidate = false;
  std::string RunID;
  int64_t RunTS = 0;
};

// ReadJsonInto fills the struct through this overload. The quoted names are the JSON keys clients
// send, so renaming a struct member must not change them, and a new member stays at its default
// until it gets a line here.
void ReadJson(JsonReader& r, const Json& j, FieldSettings& v) {
  r.Field(j, "FieldName", v.FieldName);
  r.Field(j, "Relationships", v.Relationships);
  r.Field(j, "MinimumVal", v.MinimumVal);
  r.Field(j, "MaximumVal", v.MaximumVal);
  r.Field(j, "MinCharCount", v.MinCharCount);
  r.Field(j, "MaxCharCount", v.MaxCharCount);
  r.Field(j, "InferredDataType", v.InferredDataType);
  r.Field(j, "Structure", v.Structure);
  r.Field(j, "DataSource", v.DataSource);
  r.Field(j, "ContainsLetters", v.ContainsLetters);
  r.Field(j, "ContainsNumbers", v.ContainsNumbers);
  r.Field(j, "ContainsSpecial", v.ContainsSpecial);
  r.Field(j, "ContainsCurrency", v.ContainsCurrency);
  r.Field(j, "InferredMDMType", v.InferredMDMType);
  r.Field(j, "InferredMDMField", v.InferredMDMField);
  r.Field(j, "InferredMDMFieldFriendly", v.InferredMDMFieldFriendly);
  r.Field(j, "IsMDMMatchCandidate", v.IsMDMMatchCandidate);
  r.Field(j, "RunID", v.RunID);
  r.Field(j, "RunTS", v.RunTS);
}

// Percent-decodes one path segment; false on a malformed escape.
bool UnescapeSegment(const std::string& raw, std::string& out) {
  // Drops whatever the caller's string held. After a false return, out contains the part decoded
  // before the bad escape and should not be used.
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both hex digits must lie inside the string. In "ab%2" the sign is at 2 and the size is 4, so
    // 2 + 2 >= 4 rejects it; "%2F" has size 3 and passes with 0 + 2 < 3.
    if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      return false;
    }
    // The digit check above means stoi cannot throw here: "%41" gives "41", which is 65, or 'A'. A
    // '+' is copied as it is, not turned into a space.
    out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
    // Skips the two digits; the loop's own increment skips the '%'.
    i += 2;
  }
  return true;
}

}  // namespace

void UpdateSettings(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  SetCORS(res);
  // Decoding serves as the check of the body: a Status that is not ok becomes a 400 with the
  // reason, and the struct is dropped on return.
  FieldSettings settings;
  if (Status st = ReadJsonInto(req.body, settings); !st.ok()) {
    Log("could not decode field settings:", st.ToString());
    WriteText(res, 400, "invalid field settings: " + st.ToString());
    return;
  }
  WriteJson(res, 200, std::string("Success"));
}

void RunConfig(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  SetCORS(res);
  Log("In Run Config");
  config::Config cfg;
  (void)ReadJsonInto(req.body, cfg);
  if (cfg.Config.Flow.empty()) {
    if (auto fromFile = config::GetConfig("./assets/ds2.json")) cfg = std::move(*fromFile);
  }
  res.status = 200;
  res.set_content("Running Config!", "text/plain");
}

// Turns the fileID of the path into a download from the profile bucket, parses the local copy and
// answers with a smaller JSON object. Each step that fails writes its own answer and returns: 400
// for a missing or malformed ID, 500 for what goes wrong after that.
void GetFileProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams& params) {
  // The key must be spelled like the {fileID} placeholder in the route path.
  auto it = params.find("fileID");
  if (it == params.end() || it->second.empty()) {
    WriteText(res, 400, "missing fileID");
    return;
  }
  std::string fileID;
  // The ".." test has to follow the decoding, or "%2e%2e" would pass it. It looks for the two dots
  // anywhere, so a name such as "a..b" is refused as well.
  if (!UnescapeSegment(it->second, fileID) || fileID.find("..") != std::string::npos) {
    WriteText(res, 400, "invalid fileID");
    return;
  }
  Result<std::string> bucket = cloud::ProfileBucket();
  // A failed bucket lookup is carried over as the handler's error, so the single check below
  // covers both steps and logs whichever cause applies.
  Result<std::shared_ptr<cloud::GCPBlobHandler>> handler =
      bucket.ok() ? cloud::NewGCPBlobHandler(*bucket, "", std::string(kUploadsFolder), std::nullopt)
                  : Result<std::shared_ptr<cloud::GCPBlobHandler>>(bucket.error());
  if (!handler.ok()) {
    Log("could not init GCP handler:", handler.error());
    WriteText(res, 500, "could not init GCP handler");
    return;
  }
  // Held shared so that /processlocal does not empty the folder meanwhile.
  std::shared_lock<std::shared_mutex> uploads(UploadsLock());
  // One name is requested, so only the first returned path is read. An empty list is how a failed
  // download shows up here.
  std::vector<std::string> paths = (*handler)->DownloadFiles({fileID});
  if (paths.empty()) {
    WriteText(res, 500, "failed to download combined profile");
    return;
  }
  std::ifstream in(paths.front(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves the stream failed, and that is noticed here, after the
  // copy. An empty file passes this test and goes on to the JSON parse as empty text.
  if (!in || in.bad()) {
    WriteText(res, 500, "failed to read combined profile file");
    return;
  }
  output::CombinedProfile profile;
  if (Status st = ReadJsonInto(text.str(), profile); !st.ok()) {
    Log("failed to parse combined profile JSON:", st.ToString());
    WriteText(res, 500, "failed to parse combined profile JSON");
    return;
  }
  JsonWriter w(false);
  w.BeginObject();
  // Echoes the segment as it came in params, not the decoded fileID: for "a%20b" the download asks
  // for "a b" while the answer says "a%20b".
  WriteMember(w, "fileId", it->second);
  WriteMember(w, "recordProfile", profile.RecordProfile);
  WriteMember(w, "fieldProfiles", profile.FieldProfile);
  w.EndObject();
  // Encoding errors are looked up once, after the object is closed and before the result is put in
  // the response, so a failure never sends half an object.
  if (!w.status().ok()) {
    WriteText(res, 500, "Failed to encode response: " + w.status().ToString());
    return;
  }
  res.status = 200;
  res.set_content(w.Take() + "\n", "application/json");
}

// Reads the configuration file again on each request, picks the data source called "DataProfiles"
// and answers with the documents of its collection. A failure at any step ends in a 500 that names
// the cause.
void GetAssessment(const httplib::Request&, httplib::Response& res, const PathParams&) {
  SetCORS(res);
  std::optional<config::Config> cfg = config::GetConfig("./assets/ds2.json");
  if (!cfg) {
    WriteText(res, 500, "assessment configuration ./assets/ds2.json could not be read");
    return;
  }
  std::shared_ptr<config::DataSource> source;
  for (const auto& [id, ds] : cfg->Datasources) {
    // Either the map key or the configured name may match, and null entries are skipped. The loop
    // does not stop at a match, so if several qualify the last one visited is used.
    if (ds && (id == "DataProfiles" || ds->Config.Name == "DataProfiles")) source = ds;
  }
  if (!source) {
    WriteText(res, 500, "assessment configuration has no data source \"DataProfiles\"");
    return;
  }
  Result<std::shared_ptr<MongoClient>> client = InitMongoClient(source->Config.ConnectionString);
  if (!client.ok()) {
    WriteText(res, 500, "stored profiles unavailable: " + client.error().ToString());
    return;
  }
  Result<std::vector<Json>> documents = FindRecords(**client, source->Config.Database, source->Config.Collection);
  if (!documents.ok()) {
    WriteText(res, 500, "stored profiles unavailable: " + documents.error().ToString());
    return;
  }
  WriteJson(res, 200, *documents);
}

}  // namespace quorvel::server
