/*
 * Runs the matching and saves its outcome as JSON, choosing entity clusters or matched pairs by
 * the configured flow mode. ProcessMatchResults drives the two save functions, which derive the
 * file name from the output path and report to standard output. A failed write is printed there
 * and does not change the returned status; the error returned from here is the one for a
 * configured blob handler when there is something to save.
 */
#include "match/results.h"

#include <cstdio>
#include <iostream>

#include "output/writers.h"

namespace quorvel::match {
namespace {

const Error kNoCloud("cloud storage is not available in this build");

void Print(const std::string& text) {
  std::cout << text;
  // Flushed at once so that progress shows up immediately even when the output is buffered.
  std::cout.flush();
}

}  // namespace

std::string MatchOutputFileName(const std::string& outputPath, std::string_view suffix) {
  size_t slash = outputPath.find_last_of("/\\");
  size_t dot = outputPath.rfind('.');
  std::string base = outputPath;
  // A dot counts as an extension only after the last slash: "out/result.csv" with "_matches.json"
  // gives "out/result_matches.json", while "out.v1/result" keeps its full path.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + std::string(suffix);
}

Status saveMatchResults(config::RuntimeContext& ctx, const std::vector<std::shared_ptr<MatchRecord>>& matches,
                        const std::string& outputPath) {
  // Tested before the blob handler, so a run without matches succeeds in either setup.
  if (matches.empty()) return Status::Ok();
  if (ctx.BlobHandler) return kNoCloud;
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

Status saveERClusters(config::RuntimeContext& ctx, const ClustersByGroup& clusters, const std::string& outputPath) {
  ClusterList all;
  // Clusters of all groups go into one flat list; the group they were filed under is not written
  // as a level of its own.
  for (const auto& [group, list] : clusters) all.insert(all.end(), list.begin(), list.end());
  if (all.empty()) {
    Print("ℹ️ No ER clusters to write.\n");
    return Status::Ok();
  }
  if (ctx.BlobHandler) return kNoCloud;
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

Status ProcessMatchResults(config::RuntimeContext& ctx, const std::string& format, const std::string& outputPath) {
  // Has to come before ctx.ClusterResults is read below. It runs for every mode, also one that
  // saves nothing here.
  std::vector<std::shared_ptr<MatchRecord>> matches = MatchAll(ctx);
  const std::string mode = ctx.UserConfig ? ctx.UserConfig->FlowMode : std::string();
  if (mode == config::kFlowModeER) {
    Print("✅ ER clustering complete. Preparing to write results.\n");
    return saveERClusters(ctx, ctx.ClusterResults, outputPath);
  }
  if (mode == config::kFlowModeDedupe) {
    Print("✅ Matching complete: " + std::to_string(matches.size()) + " matches\n");
    if (!matches.empty()) {
      std::string lines = "🔍 Sample matches:\n";
      // At most five pairs are shown, with scores rounded for display: 0.876 prints as 0.88. The
      // saved file gets the full list.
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

}  // namespace quorvel::match
