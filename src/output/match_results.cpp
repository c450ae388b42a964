/*
 * Runs the matcher and delivers its result according to the flow mode: clusters for ER, pairs for
 * dedupe, no output for other modes. With a blob handler the output is split into one object per
 * group; otherwise it goes to one local file named after the output path, and with neither it is
 * not stored. Dedupe pairs bound for a local file are streamed during matching instead of being
 * saved afterwards. A failed write is printed or logged but does not fail the run: the functions
 * returning a final status here return Ok.
 */
#include "output/match_results.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aggregate/aggregator.h"
#include "cloud/blob_handler.h"
#include "output/writers.h"
#include "util/logger.h"

namespace quorvel::output {
namespace {

void Print(const std::string& text) {
  std::cout << text;
  // Flushes at once so progress lines show up even when stdout is buffered.
  std::cout.flush();
}

}  // namespace

std::string MatchOutputFileName(const std::string& outputPath, std::string_view suffix) {
  size_t slash = outputPath.find_last_of("/\\");
  size_t dot = outputPath.rfind('.');
  std::string base = outputPath;
  // A dot counts as an extension only after the last separator: with "_matches.json",
  // "out/run.csv" becomes "out/run_matches.json", while "out.d/run" keeps its dot and becomes
  // "out.d/run_matches.json".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + std::string(suffix);
}

Status saveMatchResults(run::RuntimeContext& ctx, const std::vector<std::shared_ptr<match::MatchRecord>>& matches,
                        const std::string& outputPath) {
  if (matches.empty()) return Status::Ok();
  if (ctx.BlobHandler) {
    // One object per cluster identifier; the name serves as folder and base.
    std::map<std::string, std::vector<std::shared_ptr<match::MatchRecord>>> byGroup;
    // Null records are grouped under the empty identifier, so they end up in an object named
    // "_matches.json".
    for (const auto& m : matches) byGroup[m ? m->ClusterID : std::string()].push_back(m);
    for (const auto& [group, list] : byGroup) {
      const std::string name = group + "_matches.json";
      Result<std::string> path = cloud::SaveProfileToGCS(*ctx.BlobHandler, name, name, list);
      // A failure is logged and the loop goes on, so one group cannot keep the others from being
      // saved.
      if (!path.ok()) Log("❌ Failed to save matches for group " + group + ": " + path.error().ToString());
    }
    return Status::Ok();
  }
  if (outputPath.empty()) return Status::Ok();
  const std::string file = MatchOutputFileName(outputPath, "_matches.json");
  Status st = output::WriteJSON(file, matches);
  if (!st.ok()) {
    Print("❌ Failed to write match results: " + st.ToString() + "\n");
  } else {
    Print("📄 Match results saved to: " + file + "\n");
  }
  return Status::Ok();
}

Status saveERClusters(run::RuntimeContext& ctx, const match::ClustersByGroup& clusters, const std::string& outputPath) {
  match::ClusterList all;
  // The joined list serves the emptiness check and the single local file; the blob branch goes
  // back to the per-group lists.
  for (const auto& [group, list] : clusters) all.insert(all.end(), list.begin(), list.end());
  if (all.empty()) {
    Print("ℹ️ No ER clusters to write.\n");
    return Status::Ok();
  }
  if (ctx.BlobHandler) {
    // Once any group has clusters, each group gets its object, including one whose list is empty.
    for (const auto& [group, list] : clusters) {
      const std::string name = group + "_entities.json";
      Result<std::string> path = cloud::SaveProfileToGCS(*ctx.BlobHandler, name, name, list);
      if (!path.ok()) Log("❌ Failed to save clusters for group " + group + ": " + path.error().ToString());
    }
    return Status::Ok();
  }
  if (outputPath.empty()) return Status::Ok();
  const std::string file = MatchOutputFileName(outputPath, "_entities.json");
  Status st = output::WriteJSON(file, all);
  if (!st.ok()) {
    Print("❌ Failed to write ER clusters: " + st.ToString() + "\n");
  } else {
    Print("📄 Entity clusters saved to: " + file + "\n");
  }
  return Status::Ok();
}

namespace {

// A dedupe run's pairs written to their file as the matcher makes them,
// with the first few kept for the summary printed before the file is
// named.
class MatchFileSink : public match::PairSink {
 public:
  explicit MatchFileSink(std::string path) : file_(std::move(path)) {}

  void Add(const match::MatchRecord& pair) override {
    // Copies just the identifiers and score, so the summary does not depend on the pair after this
    // call.
    if (samples_.size() < kSamples) samples_.push_back({pair.RecordAID, pair.RecordBID, pair.Score});
    file_.Add(pair);
  }
  size_t size() const { return file_.size(); }
  Status Finish() { return file_.Finish(); }

  struct Sample {
    std::string A;
    std::string B;
    double Score = 0;
  };
  static constexpr size_t kSamples = 5;
  // The first kSamples pairs.
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  JsonArrayFile file_;
  std::vector<Sample> samples_;
};

std::string SampleLines(const std::vector<MatchFileSink::Sample>& samples) {
  std::string lines = "🔍 Sample matches:\n";
  for (const MatchFileSink::Sample& s : samples) {
    char score[64];
    // Two decimals, so 0.956 prints as 0.96; snprintf cuts off anything beyond the buffer.
    std::snprintf(score, sizeof score, "%.2f", s.Score);
    lines += "   " + s.A + " vs " + s.B + " — Score: " + score + "\n";
  }
  return lines;
}

}  // namespace

Status ProcessMatchResults(run::RuntimeContext& ctx, const std::string& format, const std::string& outputPath,
                           const match::MatchOptions& options) {
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  // A dedupe run that writes its pairs to a local file streams them there.
  std::optional<MatchFileSink> streamed;
  // The caller's options are const, so the sink is attached to a copy.
  match::MatchOptions matchOptions = options;
  const std::string matchesFile = MatchOutputFileName(outputPath, "_matches.json");
  // A sink already set by the caller is left in place, and an empty output path never opens a
  // file.
  if (mode == config::kFlowModeDedupe && !ctx.BlobHandler && !outputPath.empty() && !options.DedupePairs) {
    streamed.emplace(matchesFile);
    // The matcher gets a raw pointer into the optional, which lives in this scope and so outlasts
    // the MatchAll call.
    matchOptions.DedupePairs = &*streamed;
  }
  match::MatchOutcome outcome = match::MatchAll(ctx, matchOptions);
  const std::vector<std::shared_ptr<match::MatchRecord>>& matches = outcome.Pairs;
  if (mode == config::kFlowModeDedupe) {
    std::shared_ptr<aggregate::Aggregator> agg;
    {
      // The lock covers only the pointer copy; the shared_ptr then keeps the aggregator alive
      // while the counts are added.
      std::lock_guard<std::mutex> lock(ctx.AggregatorMu);
      agg = ctx.Aggregator;
    }
    // Uses the per-group counts rather than the pair list, on the streamed and unstreamed paths
    // alike.
    if (agg) aggregate::AddDuplicateCounts(*agg, outcome.PairsByGroup);
  }
  if (mode == config::kFlowModeER) {
    Print("✅ ER clustering complete. Preparing to write results.\n");
    // Clusters come from the context, not from the outcome, so this must follow MatchAll.
    return saveERClusters(ctx, ctx.ClusterResults, outputPath);
  }
  if (mode == config::kFlowModeDedupe) {
    if (streamed) {
      Print("✅ Matching complete: " + std::to_string(streamed->size()) + " matches\n");
      // As in saveMatchResults, zero pairs end the step without naming a file.
      if (streamed->size() == 0) return Status::Ok();
      Print(SampleLines(streamed->samples()));
      // Add returns no status, so a streaming failure is first seen here, and the outcome line has
      // to wait for it.
      Status st = streamed->Finish();
      Print(st.ok() ? "📄 Match results saved to: " + matchesFile + "\n"
                    : "❌ Failed to write match results: " + st.ToString() + "\n");
      return Status::Ok();
    }
    // Dedupe runs get here with a blob handler, without an output path, or with the caller's own
    // sink.
    Print("✅ Matching complete: " + std::to_string(matches.size()) + " matches\n");
    if (!matches.empty()) {
      std::vector<MatchFileSink::Sample> samples;
      // Shares the sink's limit, so both paths print at most five samples.
      for (size_t i = 0; i < matches.size() && i < MatchFileSink::kSamples; ++i) {
        samples.push_back({matches[i]->RecordAID, matches[i]->RecordBID, matches[i]->Score});
      }
      Print(SampleLines(samples));
    }
    return saveMatchResults(ctx, matches, outputPath);
  }
  return Status::Ok();
}

}  // namespace quorvel::output
