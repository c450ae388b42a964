// /processlocal and /processlocaltext: profiling with a fixed chain of steps
// and the run's aggregate (or the one source's profiles) as the answer.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "aggregate/aggregator.h"
#include "config/rerun_overrides.h"
#include "flow/engine.h"
#include "flow/tenant_loader.h"
#include "ingest/data_sources.h"
#include "ingest/file_names.h"
#include "server/er_runs.h"
#include "server/handlers.h"
#include "server/responses.h"
#include "server/uploads_folder.h"
#include "util/json_reader.h"
#include "util/logger.h"
#include "util/wait_group.h"

namespace quorvel::server {
namespace {

struct UploadedFile {
  std::string Original;
  std::string Saved;
};

// A file that could not be saved, reported in the answer.
struct SaveFailure {
  std::string File;
  std::string Error;
};

void WriteJson(JsonWriter& w, const SaveFailure& v) {
  w.BeginObject();
  WriteMember(w, "file", v.File);
  WriteMember(w, "error", v.Error);
  w.EndObject();
}

// The path under ./uploads for `original`: its safe name, with "_2", "_3",
// ... added when an earlier upload of this request took that name.
std::string UniqueUploadPath(const std::string& original, std::set<std::string>& taken) {
  const std::string base = ingest::SafeFileName(original);
  std::string name = base;
  for (int n = 2; !taken.insert(name).second; ++n) name = base + "_" + std::to_string(n);
  return std::string(kUploadsFolder) + "/" + name;
}

Status SaveUpload(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Error("open " + path + ": cannot create file");
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return Error("write " + path + ": cannot write file");
  return Status::Ok();
}


// Why a flow's source has no profile: the profile step's error, or that
// no rows were read.
std::string NoProfileReason(const config::FlowSteps& instance) {
  for (const config::FlowStep& step : instance.Steps) {
    if (step.StepType == "profile" && !step.Err.ok()) return step.Err.ToString();
  }
  return "no rows read";
}

// The form value (or query parameter) "runER": "true" or "1" asks for entity
// resolution over the uploaded files.
// A plain form value sent beside the files, else a query parameter; empty
// when neither is given.
std::string FormValue(const httplib::Request& req, const std::string& name) {
  if (auto it = req.files.find(name); it != req.files.end() && it->second.filename.empty()) return it->second.content;
  if (req.has_param(name)) return req.get_param_value(name);
  return {};
}

bool WantsER(const httplib::Request& req) {
  const std::string value = FormValue(req, "runER");
  return value == "true" || value == "1";
}

// The run's matcher settings from the request: "matcher" ("exact" or
// "fuzzy") and "matchFields" (comma-separated, each "column" or
// "column:kind"). False, with the reason, for a matcher that is neither.
bool ReadMatcherChoice(const httplib::Request& req, config::UserConfig& user, std::string* reason) {
  const std::string matcher = FormValue(req, "matcher");
  if (!matcher.empty()) {
    Result<std::string> parsed = config::ParseMatcher(matcher);
    if (!parsed.ok()) {
      *reason = parsed.error().ToString() + " (use exact or fuzzy)";
      return false;
    }
    user.Matcher = *parsed;
  }
  const std::string fields = FormValue(req, "matchFields");
  for (size_t start = 0; start < fields.size();) {
    size_t comma = fields.find(',', start);
    if (comma == std::string::npos) comma = fields.size();
    if (comma > start) user.MatchFields.push_back(fields.substr(start, comma - start));
    start = comma + 1;
  }
  return true;
}

}  // namespace

void LocalProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  if (req.method != "POST") {
    WriteText(res, 405, "Only POST allowed");
    return;
  }
  if (!req.is_multipart_form_data()) {
    WriteText(res, 400, "Failed to parse form: request Content-Type isn't multipart/form-data");
    return;
  }
  const auto started = std::chrono::steady_clock::now();

  Log("checking overrides...");
  config::RerunOverrides overrides;
  if (auto it = req.files.find("overrides"); it != req.files.end()) {
    Log("decoding overrides");
    if (Status st = ReadJsonInto(it->second.content, overrides); !st.ok()) {
      WriteText(res, 400, "invalid overrides json: " + st.ToString());
      return;
    }
  }
  const config::ResolvedOverrides resolved = overrides.Resolve();
  Log("resolved", resolved.Global.size());

  std::unique_lock<std::shared_mutex> uploads(UploadsLock());
  struct FolderRemover {
    ~FolderRemover() { RemoveUploadsFolder(); }
  } removeAtEnd;
  if (Status st = ResetUploadsFolder(0777); !st.ok()) {
    WriteText(res, 500, "Failed to prepare the uploads folder: " + st.ToString());
    return;
  }

  std::vector<UploadedFile> saved;
  std::vector<SaveFailure> failures;
  std::set<std::string> taken;
  for (const auto& [field, file] : req.files) {
    // Plain form values arrive beside the files; only files are data.
    if (field == "overrides" || file.filename.empty()) continue;
    const std::string path = UniqueUploadPath(file.filename, taken);
    if (Status st = SaveUpload(path, file.content); !st.ok()) {
      Log("❌ Error saving file:", st.ToString());
      failures.push_back({file.filename, st.ToString()});
      continue;
    }
    saved.push_back({file.filename, path});
  }
  if (!failures.empty()) {
    // Profiling only part of what was sent would pass for a full answer.
    JsonWriter w(false);
    w.BeginObject();
    WriteMember(w, "error", std::string("some uploaded files could not be saved"));
    WriteMember(w, "failed", failures);
    w.EndObject();
    res.status = 500;
    res.set_content(w.Take() + "\n", "application/json");
    return;
  }

  std::shared_ptr<run::RuntimeContext> ctx = LoadTenantOrAnswer(res);
  if (!ctx) return;
  ctx->RerunEnabled = resolved.Rerun;
  ctx->OverrideRigidity = resolved.Rigidity;
  ctx->StagePlan = resolved.Plan;
  ctx->OverrideIndex = resolved.Index;
  ctx->GlobalOverrides = resolved.Global;
  const bool runER = WantsER(req);
  if (runER) ctx->UserConfig->FlowMode = std::string(config::kFlowModeER);
  if (std::string reason; !ReadMatcherChoice(req, *ctx->UserConfig, &reason)) {
    WriteText(res, 400, reason);
    return;
  }
  ctx->Stages->Mark("Start");

  WaitGroup counter;
  std::vector<std::shared_ptr<config::FlowSteps>> instances;
  for (const UploadedFile& file : saved) {
    std::shared_ptr<config::DataSource> ds = ingest::CreateDSFromFile(file.Saved, true, *ctx);
    ds->Config.Name = file.Original;
    ds->ID = ingest::SafeFileName(file.Saved);
    ctx->Datasources[ds->ID] = ds->Runtime;
    std::shared_ptr<config::FlowSteps> instance = flow::NewFlowOver(ds, {"profile", "mdm", "validate", "match"});
    Log("[rerun=" + std::string(resolved.Rerun ? "true" : "false") + "][rigidity=" + resolved.Rigidity +
        "] applied overrides: num fields for " + ds->Config.Name);
    instances.push_back(instance);
    flow::StartFlow(instance, ctx, counter);
  }
  counter.Wait();
  ctx->Stages->Mark("Start Agggregation Cleanup");

  std::shared_ptr<aggregate::Aggregator> agg;
  {
    std::lock_guard<std::mutex> lock(ctx->AggregatorMu);
    agg = ctx->Aggregator;
  }
  if (agg) aggregate::Cleanup(*agg, *ctx);
  // Entities are resolved while the uploads are still on disk (matching
  // reads the binned rows again); the run is kept for the ER views.
  if (runER) res.set_header("X-ER-Run-ID", ResolveAndKeepERRun(*ctx, NewRunID())->RunID);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Log("✅ Local profiling completed in " + std::to_string(elapsed.count()) + "ms");
  ctx->Stages->Mark("Done");
  ctx->Stages->Report(std::cout);

  // A file that was saved but could not be profiled is not left out
  // silently: when none could be, the answer is an error naming each; when
  // some could, the answer names the others in a header beside the groups.
  std::string unprofiled;
  size_t profiled = 0;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (instances[i]->DataSource->Runtime->DSProfile) {
      ++profiled;
      continue;
    }
    if (!unprofiled.empty()) unprofiled += "; ";
    unprofiled += saved[i].Original + ": " + NoProfileReason(*instances[i]);
  }
  if (!unprofiled.empty()) Log("Files not profiled:", unprofiled);
  if (profiled == 0 && !instances.empty()) {
    WriteText(res, 422, "Could not profile the uploaded files: " + unprofiled);
    return;
  }
  if (!unprofiled.empty()) res.set_header("X-Quorvel-Unprofiled", unprofiled);
  if (!agg) {
    res.status = 200;
    res.set_content("{}\n", "application/json");
    return;
  }
  std::lock_guard<std::mutex> lock(agg->Mu);
  WriteJson(res, 200, agg->GroupResult);
}

void TextProfileHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  if (req.method != "POST") {
    WriteText(res, 405, "Only POST allowed");
    return;
  }
  if (req.body.empty()) {
    WriteText(res, 400, "No text provided");
    return;
  }
  std::shared_ptr<run::RuntimeContext> ctx = LoadTenantOrAnswer(res);
  if (!ctx) return;

  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "text";
  ds->Config.ID = "text";
  ds->Config.Name = "Dynamic Text";
  ds->Config.Type = "text";
  ds->Config.Used = true;
  ds->Config.ConnectionString = req.body;
  ds->Config.MapTemplate = "Customer";
  ds->Config.Skip = 1;
  ds->Config.HasDynamicTemplate = true;
  ctx->TenantConfig->Datasources["text"] = ds;
  ds->ID = "dynamic-text";
  ctx->Datasources["dynamic-text"] = ds->Runtime;

  std::shared_ptr<config::FlowSteps> instance =
      flow::NewFlowOver(ds, {"profile", "mdm", "validate", "relate", "match"});
  WaitGroup counter;
  flow::StartFlow(instance, ctx, counter);
  counter.Wait();

  if (!ds->Runtime->DSProfile) {
    WriteText(res, 422, "Could not profile the text: " + NoProfileReason(*instance));
    return;
  }
  JsonWriter w(false);
  w.BeginObject();
  WriteMember(w, "fieldProfile", ds->Runtime->DataProfile);
  WriteMember(w, "recordProfile", ds->Runtime->DSProfile);
  w.EndObject();
  if (!w.status().ok()) {
    WriteText(res, 500, "Failed to encode response: " + w.status().ToString());
    return;
  }
  res.status = 200;
  res.set_content(w.Take() + "\n", "application/json");
}

}  // namespace quorvel::server
