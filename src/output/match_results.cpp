#include "output/match_results.h"

#include <cstdio>
#include <iostream>
#include <map>

#include "aggregate/aggregator.h"
#include "cloud/blob_handler.h"
#include "output/writers.h"
#include "util/logger.h"

namespace quorvel::output {
namespace {

void Print(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

}  // namespace

std::string MatchOutputFileName(const std::string& outputPath, std::string_view suffix) {
  size_t slash = outputPath.find_last_of("/\\");
  size_t dot = outputPath.rfind('.');
  std::string base = outputPath;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + std::string(suffix);
}

Status saveMatchResults(run::RuntimeContext& ctx, const std::vector<std::shared_ptr<match::MatchRecord>>& matches,
                        const std::string& outputPath) {
  if (matches.empty()) return Status::Ok();
  if (ctx.BlobHandler) {
    // One object per cluster identifier; the name serves as folder and base.
    std::map<std::string, std::vector<std::shared_ptr<match::MatchRecord>>> byGroup;
    for (const auto& m : matches) byGroup[m ? m->ClusterID : std::string()].push_back(m);
    for (const auto& [group, list] : byGroup) {
      const std::string name = group + "_matches.json";
      Result<std::string> path = cloud::SaveProfileToGCS(*ctx.BlobHandler, name, name, list);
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
  for (const auto& [group, list] : clusters) all.insert(all.end(), list.begin(), list.end());
  if (all.empty()) {
    Print("ℹ️ No ER clusters to write.\n");
    return Status::Ok();
  }
  if (ctx.BlobHandler) {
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

Status ProcessMatchResults(run::RuntimeContext& ctx, const std::string& format, const std::string& outputPath,
                           const match::MatchOptions& options) {
  match::MatchOutcome outcome = match::MatchAll(ctx, options);
  const std::vector<std::shared_ptr<match::MatchRecord>>& matches = outcome.Pairs;
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  if (mode == config::kFlowModeDedupe) {
    std::shared_ptr<aggregate::Aggregator> agg;
    {
      std::lock_guard<std::mutex> lock(ctx.AggregatorMu);
      agg = ctx.Aggregator;
    }
    if (agg) aggregate::AddDuplicateCounts(*agg, outcome.PairsByGroup);
  }
  if (mode == config::kFlowModeER) {
    Print("✅ ER clustering complete. Preparing to write results.\n");
    return saveERClusters(ctx, ctx.ClusterResults, outputPath);
  }
  if (mode == config::kFlowModeDedupe) {
    Print("✅ Matching complete: " + std::to_string(matches.size()) + " matches\n");
    if (!matches.empty()) {
      std::string lines = "🔍 Sample matches:\n";
      for (size_t i = 0; i < matches.size() && i < 5; ++i) {
        char score[64];
        std::snprintf(score, sizeof score, "%.2f", matches[i]->Score);
        lines += "   " + matches[i]->RecordAID + " vs " + matches[i]->RecordBID + " — Score: " + score + "\n";
      }
      Print(lines);
    }
    return saveMatchResults(ctx, matches, outputPath);
  }
  return Status::Ok();
}

}  // namespace quorvel::output
