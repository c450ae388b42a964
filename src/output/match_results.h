// Match post-processing: the one entry through which a finished run turns
// its bins into results. It runs the match engine over every group, then,
// by flow mode, reports and saves the accepted pairs ("dedupe", to
// "<output path without extension>_matches.json") or the entity clusters
// ("er", to "..._entities.json"). Other modes run the engine and write
// nothing.
//
// Progress and outcomes are printed to standard output. A failed local
// write is printed and not returned: the run's main output still goes on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/runtime_context.h"
#include "match/cluster.h"
#include "match/engine.h"
#include "util/error.h"

namespace quorvel::output {

// Runs MatchAll on the context, adds "dedupe" pair counts to the aggregate's
// DuplicateCount, then prints and saves as above. `format` is not used. An
// empty `outputPath` prints but writes nothing. A failed write is printed;
// the status is then still Ok. `options` go to MatchAll. A "dedupe" run
// saving to a local file writes each pair as the matcher makes it (the file
// is put in place once all are written) and leaves the context's
// MatchResults empty; its printed summary is the same.
Status ProcessMatchResults(run::RuntimeContext& ctx, const std::string& format, const std::string& outputPath,
                           const match::MatchOptions& options = {});

// Writes `matches` as one JSON array to outputPath's "_matches.json" file.
// No matches: nothing at all.
Status saveMatchResults(run::RuntimeContext& ctx, const std::vector<std::shared_ptr<match::MatchRecord>>& matches,
                        const std::string& outputPath);

// Writes the clusters of all groups (in group order) as one JSON array to
// outputPath's "_entities.json" file. No clusters: prints so and writes
// nothing.
Status saveERClusters(run::RuntimeContext& ctx, const match::ClustersByGroup& clusters, const std::string& outputPath);

// `outputPath` without its extension (the part from the last "." after the
// last "/" or "\"), followed by `suffix`: out/match_summary.json gives
// out/match_summary_matches.json.
std::string MatchOutputFileName(const std::string& outputPath, std::string_view suffix);

}  // namespace quorvel::output
