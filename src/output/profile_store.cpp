#include "output/profile_store.h"

#include <mutex>
#include <shared_mutex>

#include "cloud/blob_handler.h"
#include "ingest/file_names.h"
#include "output/writers.h"
#include "util/json_copy.h"
#include "util/json_members.h"
#include "util/local_time.h"
#include "util/logger.h"

namespace quorvel::output {
namespace {

// Writers run on workers of their own; their failures are logged like a
// failed step's.
void LogError(const Error& error) { Log("ERROR:", error); }

template <class Record, class Fn>
void ForEachCombinedMember(Record& v, Fn&& fn) {
  fn("fieldProfile", v.FieldProfile);
  fn("recordProfile", v.RecordProfile);
}

}  // namespace

void WriteJson(JsonWriter& w, const CombinedProfile& v) {
  w.BeginObject();
  ForEachCombinedMember(v, MemberWriter(w));
  w.EndObject();
}

void ReadJson(JsonReader& r, const Json& j, CombinedProfile& v) { ForEachCombinedMember(v, MemberReader(r, j)); }

Status StoreProfiles(config::FlowStep& step, run::RuntimeContext& ctx) {
  LogDebug("📦 Starting to store combined profile");
  const std::shared_ptr<config::DataSource> ds = step.DataSource;
  if (!ds) return Error("repo step " + step.Id + " has no data source");

  auto ref = std::make_shared<run::ProfileReference>();
  ref->CleanBaseName = ingest::SafeFileName(ds->Config.Name);

  if (ctx.BlobHandler) {
    const std::string fileName = ref->CleanBaseName + "_" + LocalTimestamp() + ".json";
    CombinedProfile profile{ds->Runtime->DataProfile, ds->Runtime->DSProfile};
    Result<std::string> path = cloud::SaveProfileToGCS(*ctx.BlobHandler, "profiles", fileName, profile);
    if (!path.ok()) {
      Log("❌ Error saving combined profile:", path.error());
      return path.error();
    }
    ref->CombinedPath = *path;
  }

  {
    std::lock_guard<std::mutex> lock(ctx.ProfileRefsMu);
    ctx.ProfileRefs[ds->ID] = ref;
  }
  LogDebug("✅ Stored combined profile for " + ds->ID + " at [" + ref->CombinedPath + "]");
  return Status::Ok();
}

void WriteToOutput(std::shared_ptr<config::DataSource> output, config::FlowStep& step,
                   run::RuntimeContext& ctx) {
  if (!output) {
    LogError(Error("output of step " + step.Id + " is missing"));
    return;
  }
  std::unique_lock<std::shared_mutex> lock(output->Runtime->Lock);

  const config::DataSource* source = step.DataSource.get();
  size_t records = 0;
  size_t profiles = 0;
  if (source != nullptr) {
    records = source->Runtime->Data ? source->Runtime->Data->size() : 0;
    profiles = source->Runtime->DataProfile.size();
  }
  LogDebug("in writeToOutput:", step.OutputDSType, source != nullptr ? source->ID : std::string(), records, profiles);

  if (step.OutputDSType == "profile" && source != nullptr) {
    // Profiles that do not survive a copy (a NaN in a statistic) cannot be
    // stored either; better to write nothing than half a result.
    auto fields = DeepCopyInstance(source->Runtime->DataProfile);
    if (!fields.ok()) return;
    auto record = DeepCopyInstance(source->Runtime->DSProfile);
    if (!record.ok()) return;
  }

  const std::string& type = output->Config.Type;
  if (type == "csv") {
    Status st = SaveAsCSV(output->Runtime->Matches, output->Runtime->Fields, output->Config.ConnectionString);
    if (!st.ok()) LogError(st.error());
  } else if (type == "gcprepo") {
    // Reported like any writer failure rather than dropped; the upload
    // failure line StoreProfiles logs itself comes first.
    Status st = StoreProfiles(step, ctx);
    if (!st.ok()) LogError(st.error());
  }
  // "http", "rdbms", "mongodb", "parquet" and other types have no writer.
}

}  // namespace quorvel::output
