/*
 * Turns a list of files or a pasted text into profiles by running the tenant's configured flow
 * over them. Both ways share the same path: load a run context, empty the configured flow of its
 * sources, create new sources in that context, run the flow and collect its return data.
 * ProcessFiles hands back a result that AnswerProcessedFiles writes out, while ProcessTextHandler
 * does the whole path itself and answers each failure on the spot. Successful answers leave
 * through AnswerWithToken, which adds the token last.
 */
#include "server/process_files.h"

#include <filesystem>

#include "flow/flow_init.h"
#include "flow/tenant_loader.h"
#include "ingest/data_sources.h"
#include "server/handlers.h"
#include "server/jwt.h"
#include "server/responses.h"
#include "util/json_reader.h"
#include "util/logger.h"

namespace quorvel::server {
namespace {

// The configured flow of `ctx`, emptied of its data sources.
Result<config::Flow*> ConfiguredFlow(run::RuntimeContext& ctx) {
  const std::string& name = ctx.TenantConfig->Config.Flow;
  auto it = ctx.TenantConfig->Flows.find(name);
  if (it == ctx.TenantConfig->Flows.end()) return Error("the configuration names no flow to run: \"" + name + "\"");
  // The flow is changed in place inside the context, so sources named by the configuration do not
  // run beside the ones the caller adds afterwards.
  it->second.Datasources.clear();
  it->second.UseMongo = false;
  // Points into the context's own Flows, so it is usable only while the caller keeps the context
  // alive.
  return &it->second;
}

// Runs `flow` over the configuration's data sources.
Result<flow::Stages> RunFlow(const config::Flow& flow, std::shared_ptr<run::RuntimeContext> ctx) {
  // Init receives the context's Datasources as they are at this moment, so callers create their
  // sources before calling RunFlow.
  Result<flow::Stages> stages = flow::Init(flow, ctx->TenantConfig->Datasources);
  if (!stages.ok()) return stages.error();
  Log("Config loaded, starting flow", stages->size());
  flow::ExecuteFlows(*stages, ctx);
  Log("Flows completed");
  return stages;
}

// Takes the data by value because the token is written into it. Input without profiles is answered
// 422 before a token is made.
void AnswerWithToken(ReturnData data, httplib::Response& res) {
  if (data.Profiles.empty()) {
    WriteText(res, 422, "No profiles could be made: no rows were read from the input");
    return;
  }
  Result<std::string> token = GenerateJWT("guest", "access", 15);
  if (!token.ok()) {
    Log("Error generating token", token.error().ToString());
    WriteText(res, 500, "Error generating token: " + token.error().ToString());
    return;
  }
  data.Token = *token;
  WriteJson(res, 200, data);
}

}  // namespace

Result<ReturnData> ProcessFiles(const std::vector<std::string>& paths, const std::string& tenantID) {
  Log("In process files");
  auto loaded = flow::GetTenantConfig(tenantID, "");
  if (!loaded.ok()) {
    Log("GetTenantConfig failed in ProcessFiles", loaded.error().ToString());
    return Wrap("failed to load tenant config", loaded.error());
  }
  // This copy of the shared pointer keeps the context, and with it the flow pointer taken below,
  // alive until the return data is built.
  std::shared_ptr<run::RuntimeContext> ctx = *loaded;
  Result<config::Flow*> flow = ConfiguredFlow(*ctx);
  if (!flow.ok()) return flow.error();
  for (const std::string& path : paths) {
    std::shared_ptr<config::DataSource> ds = ingest::CreateDSFromFile(path, true, *ctx);
    (*flow)->Datasources.push_back(ds->ID);
  }
  Result<flow::Stages> stages = RunFlow(**flow, ctx);
  if (!stages.ok()) return stages.error();
  ReturnData data = PrepReturnData(*stages, *ctx);
  // Only this path fills Config, and it does so with the emptied copy, since the context's own
  // configuration still holds its connection strings.
  data.Config = WithoutConnectionStrings(*ctx->TenantConfig);
  return data;
}

void AnswerProcessedFiles(Result<ReturnData> data, httplib::Response& res) {
  if (!data.ok()) {
    WriteText(res, 500, "Could not process files: " + data.error().ToString());
    return;
  }
  AnswerWithToken(std::move(*data), res);
}

namespace {
// Body of a demo request, such as {"file": "people.csv"}.
struct FileRequest {
  std::string File;
};
void ReadJson(JsonReader& r, const Json& j, FileRequest& v) { r.Field(j, "file", v.File); }
struct DelimitedTextRequest {
  std::string Text;
};
void ReadJson(JsonReader& r, const Json& j, DelimitedTextRequest& v) { r.Field(j, "text", v.Text); }
}  // namespace

void ProcessDemoHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  Log("Processing demo profiling request");
  SetCORS(res);
  FileRequest request;
  (void)ReadJsonInto(req.body, request);
  const std::string& name = request.File;
  // The parse result is dropped, so a body that gave no name arrives here as an empty string and
  // gets the same 400. Refusing both kinds of slash and ".." keeps the path directly inside
  // ./demo/; a name like "a..b.csv" is refused as well.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos) {
    WriteText(res, 400, "invalid demo file name: give the plain name of a file in ./demo/");
    return;
  }
  const std::string path = "./demo/" + name;
  Log("files:", name, path);
  std::error_code ec;
  // With the error code argument a failed lookup returns false instead of throwing, so it ends in
  // the 404 too, as does a directory.
  if (!std::filesystem::is_regular_file(path, ec)) {
    WriteText(res, 404, "demo file not found: " + name);
    return;
  }
  AnswerProcessedFiles(ProcessFiles({path}, ""), res);
}

void ProcessTextHandler(const httplib::Request& req, httplib::Response& res, const PathParams&) {
  Log("Processing text profiling request");
  SetCORS(res);
  DelimitedTextRequest request;
  (void)ReadJsonInto(req.body, request);
  if (request.Text.empty()) {
    WriteText(res, 400, "No text provided");
    return;
  }
  std::shared_ptr<run::RuntimeContext> ctx = LoadTenantOrAnswer(res);
  // The 500 answer has already been written when the context is null.
  if (!ctx) return;
  Result<config::Flow*> flow = ConfiguredFlow(*ctx);
  if (!flow.ok()) {
    WriteText(res, 500, "Failed to load config: " + flow.error().ToString());
    return;
  }
  auto ds = ingest::CreateTextDataSource(request.Text, *ctx);
  if (!ds.ok()) {
    WriteText(res, 500, "Could not read the text: " + ds.error().ToString());
    return;
  }
  Result<flow::Stages> stages = RunFlow(**flow, ctx);
  if (!stages.ok()) {
    WriteText(res, 500, "Could not run the flow: " + stages.error().ToString());
    return;
  }
  // Config stays unset on this path, so the answer has no "config" member.
  ReturnData data = PrepReturnData(*stages, *ctx);
  Log("Prepping return data");
  AnswerWithToken(std::move(data), res);
}

}  // namespace quorvel::server
