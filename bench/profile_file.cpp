// Profiles one file with the profile step alone and prints its speed:
//   quorvel_profile_file FILE.csv
// Prints rows/s, MB/s and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "run/runtime_context.h"
#include "profile/profile_step.h"
#include "util/logger.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.csv\n", argv[0]);
    return 2;
  }
  SetLogSink([](std::string_view) {});  // the figures, not the log
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = "bench";
  ds->Config.Type = "csv";
  ds->Config.ConnectionString = argv[1];
  run::RuntimeContext ctx;
  config::FlowStep step;
  step.DataSource = ds;

  auto start = std::chrono::steady_clock::now();
  Status st = profile::ProfileHandler(step, ctx);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!st.ok()) {
    std::fprintf(stderr, "profile failed: %s\n", st.ToString().c_str());
    return 1;
  }
  double rows = static_cast<double>(ds->Runtime->DSProfile->TotalCount);
  double mb = static_cast<double>(std::filesystem::file_size(argv[1])) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-40s rows=%.0f size=%.1fMB time=%.2fs rows/s=%.0f MB/s=%.1f peakRSS=%.1fMB\n",
              std::filesystem::path(argv[1]).filename().c_str(), rows, mb, seconds, rows / seconds, mb / seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
