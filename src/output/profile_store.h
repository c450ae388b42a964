// Where a data source's profiles go when a flow is done with them: the
// `repo` step registers a reference to each data source's profile in the run
// context (and, for cloud runs, uploads the combined profile document), and
// output data sources of a step are written by WriteToOutput.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "run/runtime_context.h"
#include "run/profile_reference.h"
#include "config/tenant_config.h"
#include "model/field_profile.h"
#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::output {

// The stored document of one data source's profile:
// {"fieldProfile": {name: FieldProfile...}, "recordProfile": RecordProfile}.
// The profiles are shared with the data source rather than copied, since a
// field profile carries its whole value dictionary.
struct CombinedProfile {
  std::map<std::string, std::shared_ptr<model::FieldProfile>> FieldProfile;
  // Null when the data source has not been profiled; written as null.
  std::shared_ptr<model::RecordProfile> RecordProfile;
};

void WriteJson(JsonWriter& w, const CombinedProfile& v);
void ReadJson(JsonReader& r, const Json& j, CombinedProfile& v);

// The `repo` step handler. Registers ProfileRefs[step.DataSource->ID] under
// ctx.ProfileRefsMu (adding or replacing), with the clean base name. With a
// cloud bucket in the context, first uploads the data source's
// CombinedProfile as "profiles/<base>_<stamp>_<stamp>.json" and records that
// path; a failed upload is logged ("❌ Error saving combined profile:"),
// returned, and registers nothing. Safe to run from many flow workers at
// once. A step without a data source fails.
//
// Logs "📦 Starting to store combined profile" first and
// "✅ Stored combined profile for <ID> at [<path>]" on success.
Status StoreProfiles(config::FlowStep& step, run::RuntimeContext& ctx);

// Writes one output data source of `step`, holding the output's write lock
// throughout. Output type "csv" writes the output's Matches records under its
// Fields to its ConnectionString (SaveAsCSV); "gcprepo" runs StoreProfiles
// for the step. Other types write nothing. With step.OutputDSType "profile"
// the step source's profiles must copy cleanly first, else nothing is
// written. Failures are logged as "ERROR:"; nothing is returned because the
// writer runs on a worker of its own.
void WriteToOutput(std::shared_ptr<config::DataSource> output, config::FlowStep& step,
                   run::RuntimeContext& ctx);

}  // namespace quorvel::output
