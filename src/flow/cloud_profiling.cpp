/*
 * Runs one bucket's profiling in three phases: a single-threaded setup, a pool of workers and a
 * single-threaded finish. Setup builds the shared context and registers a data source and a flow
 * instance for each object, so the workers find those structures complete. Each worker then claims
 * jobs through a shared counter, downloads the object and passes its flow to ProcessFlow. Only
 * after the pool has been joined and the wait group has drained is the aggregate cleaned up,
 * matched and saved. The first failed download stops further claims and replaces the result with
 * an error.
 */
#include "flow/cloud_profiling.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/blob_handler.h"
#include "cloud/tenant_store.h"
#include "flow/engine.h"
#include "flow/tenant_loader.h"
#include "ingest/data_sources.h"
#include "ingest/file_names.h"
#include "mdm/catalogue.h"
#include "output/aggregate_report.h"
#include "output/match_results.h"
#include "util/cpu_limit.h"
#include "util/local_time.h"
#include "util/logger.h"
#include "util/wait_group.h"

namespace quorvel::flow {
namespace {

namespace fs = std::filesystem;

// A private folder for the job's downloads, removed with everything in it.
class TempFolder {
 public:
  static Result<TempFolder> Make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real folder path.
    std::string pattern = (base / "quorvel-cloud-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Error("cannot create a temporary folder in " + base.string());
    TempFolder t;
    t.path_ = pattern;
    return t;
  }
  // Emptying the source's path leaves exactly one owner. Otherwise the destructor of the
  // moved-from object would delete the folder while it is still in use.
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, std::string())) {}
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters in a destructor; a folder that cannot be removed is left behind silently.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  TempFolder() = default;
  std::string path_;
};

// "1m5s", "12s", "1h0m3s": whole seconds, larger units only when needed.
std::string Elapsed(std::chrono::steady_clock::duration d) {
  int64_t s = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Rounds to the nearest second before splitting into units, so a carry reaches the minutes:
  // 59600 ms becomes 60 s and prints as "1m0s".
  s = (s + 500) / 1000;
  const int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + std::to_string(sec) + "s";
}

std::string ListText(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out + "]";
}

// The job's context: the bucket's configuration, the built-in profiler
// settings and MDM catalogue (or ./assets/mdmtypes.json when present).
Result<std::shared_ptr<run::RuntimeContext>> MakeContext(config::Config tenant,
                                                         std::shared_ptr<cloud::GCPBlobHandler> handler) {
  Result<std::shared_ptr<run::RuntimeContext>> ctx = GetTenantConfig("", "");
  if (!ctx.ok()) return ctx.error();
  std::error_code ec;
  // A failed existence check counts as absent, so the catalogue that came with the context stays
  // in place.
  if (fs::exists(mdm::kMDMCatalogueFile, ec)) {
    Result<mdm::LoadedCatalogue> catalogue = mdm::LoadMDMFieldDefinitions(false, nullptr);
    if (!catalogue.ok()) return catalogue.error();
    (*ctx)->MDMTypes = catalogue->Types;
    (*ctx)->MDMDefinitions = std::move(catalogue->Definitions);
    (*ctx)->MDMFieldIndex = mdm::BuildMDMIndex((*ctx)->MDMTypes);
    (*ctx)->RegexIndex.clear();
    // The regex index is rebuilt from the newly loaded types, so that it refers to the same
    // catalogue as the other lookups.
    for (const auto& [key, type] : *(*ctx)->MDMTypes) {
      for (const auto& def : type.Fields) {
        if (def.Regex.empty()) continue;
        // This aliasing pointer refers to one definition but shares ownership of the whole type
        // map, so the definition outlives any other holder of the map. It stays valid only while
        // the map's field lists are not changed.
        model::MDMFieldDefinitionRef ref((*ctx)->MDMTypes, &def);
        (*ctx)->RegexIndex[def.DataType].push_back(ref);
        if (def.HasMultipleDT) (*ctx)->RegexIndex["*"].push_back(ref);
      }
    }
  }
  (*ctx)->TenantConfig = std::make_shared<config::Config>(std::move(tenant));
  (*ctx)->BlobHandler = std::move(handler);
  return ctx;
}

}  // namespace

Result<CloudProfilingResult> RunCloudProfiling(const std::string& provider, const std::string& bucket,
                                               const std::string& credentials, const CloudProfilingOptions& options) {
  Result<std::shared_ptr<cloud::GCPBlobHandler>> made =
      cloud::NewGCPBlobHandler(bucket, "", "./uploads", credentials, options.Credentials);
  if (!made.ok()) return Wrap("failed to create blob handler", made.error());
  std::shared_ptr<cloud::GCPBlobHandler> handler = *made;

  Result<config::Config> tenant = cloud::LoadTenantConfigGCP(*handler, bucket, "config.json");
  if (!tenant.ok()) return tenant.error();
  Result<std::shared_ptr<run::RuntimeContext>> made_ctx = MakeContext(std::move(*tenant), handler);
  if (!made_ctx.ok()) return made_ctx.error();
  std::shared_ptr<run::RuntimeContext> ctx = *made_ctx;

  Result<std::vector<std::string>> names = handler->ListObjects(".csv");
  if (!names.ok()) return names.error();
  std::cout << "CSV files found: " << ListText(*names) << "\n" << std::flush;

  if (options.ResolveEntities) ctx->UserConfig->FlowMode = std::string(config::kFlowModeER);
  CloudProfilingResult result;
  result.Objects = *names;
  result.Context = ctx;
  // Returns before a folder or thread is made; this also guarantees at least one job when the
  // worker count is capped below.
  if (names->empty()) {
    Log("No CSV objects in bucket " + bucket + "; nothing to profile");
    return result;
  }

  // Declared before the jobs and the pool, so the downloads exist until the workers are joined and
  // are removed on every later return.
  Result<TempFolder> folder = TempFolder::Make();
  if (!folder.ok()) return folder.error();
  const auto started = std::chrono::steady_clock::now();

  // Data sources are made and registered before any flow starts; each
  // points at the local file its object will be downloaded to.
  struct Job {
    std::string Object;
    std::string LocalPath;
    std::shared_ptr<config::FlowSteps> Instance;
  };
  std::vector<Job> jobs;
  std::set<std::string> taken;
  for (const std::string& name : *names) {
    std::string local = ingest::SafeFileName(name);
    // The first pass tries the plain name and later ones add a suffix: if three objects all reduce
    // to "a", they get "a", "a_2" and "a_3". The name serves as both file name and data source
    // key, so a duplicate would overwrite another object's entry.
    for (int n = 2; !taken.insert(local).second; ++n) local = ingest::SafeFileName(name) + "_" + std::to_string(n);
    Job job{name, folder->path() + "/" + local + ".csv", nullptr};
    std::shared_ptr<config::DataSource> ds = ingest::CreateDSFromFile(job.LocalPath, true, *ctx);
    ds->Config.Name = name;
    ds->ID = local;
    ctx->Datasources[ds->ID] = ds->Runtime;
    job.Instance = NewFlowOver(ds, {"profile", "mdm", "validate", "relate", "match"});
    jobs.push_back(std::move(job));
  }

  int workers = options.Workers > 0 ? options.Workers : UsableCores();
  workers = std::max(workers, 2);
  // With 8 cores and 3 objects this gives 3 workers; with 1 core and 5 objects the floor above
  // gives 2.
  workers = std::min<int>(workers, static_cast<int>(jobs.size()));

  std::atomic<size_t> next{0};
  std::mutex failedMu;
  std::optional<Error> failed;
  {
    WaitGroup counter;
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        // The atomic increment hands each index to one worker only, so a job needs no lock of its
        // own.
        for (size_t i = next++; i < jobs.size(); i = next++) {
          {
            std::lock_guard<std::mutex> lock(failedMu);
            // Checked before each claimed job: after a failure the other workers finish the flow
            // they are in and then stop.
            if (failed) return;
          }
          Job& job = jobs[i];
          if (Status st = handler->Client->DownloadToFile(bucket, job.Object, job.LocalPath); !st.ok()) {
            std::lock_guard<std::mutex> lock(failedMu);
            if (!failed) failed = Wrap("failed to open " + job.Object, st.error());
            return;
          }
          LogDebug("***Data Source Start***", job.Instance->DataSource->ID);
          ProcessFlow(job.Instance, ctx, counter);
        }
      });
    }
    LogDebug("***Outside Processing Flow***");
    // Joining comes first, so no worker can still be passing the counter to ProcessFlow when the
    // wait begins.
    for (std::thread& t : pool) t.join();
    counter.Wait();
  }
  // Reading without the lock is fine here because the threads have ended. A single failed download
  // means no report is saved, even if other objects were profiled.
  if (failed) return *failed;

  std::shared_ptr<aggregate::Aggregator> agg;
  {
    std::lock_guard<std::mutex> lock(ctx->AggregatorMu);
    agg = ctx->Aggregator;
  }
  // The aggregate is null when no flow got as far as aggregation; the job then succeeds without a
  // report.
  if (agg) {
    aggregate::Cleanup(*agg, *ctx);
    (void)output::ProcessMatchResults(*ctx, "", "");
    Result<std::string> report = output::AggregateReportJSON(*agg, ctx->MatchResults);
    // Marshalling and saving errors share one Result, so the branch below logs either; neither
    // makes the job fail.
    Result<std::string> path =
        report.ok() ? handler->SaveJSON("profiles/", "aggregated_profile_" + LocalTimestamp() + ".json", *report)
                    : Result<std::string>(Wrap("failed to marshal profile to JSON", report.error()));
    if (!path.ok()) {
      Log("Failed to save aggregator report: " + path.error().ToString());
    } else {
      Log("Saved aggregator report to GCS.");
      result.ReportPath = *path;
    }
  }
  std::cout << "✅ Profiling completed in " << Elapsed(std::chrono::steady_clock::now() - started) << "\n"
            << std::flush;
  result.Aggregate = agg;
  (void)provider;
  return result;
}

}  // namespace quorvel::flow
