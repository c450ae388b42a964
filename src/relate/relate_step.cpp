/*
 * Runs discovery over a profiled source and writes the outcome back into its column profiles,
 * overwriting any Relationships they already hold.
 */
#include "relate/relate_step.h"

#include "relate/evaluate.h"
#include "relate/relate_manager.h"
#include "util/logger.h"

namespace quorvel::relate {

Status RelationshipsHandler(config::FlowStep& step, run::RuntimeContext& /*ctx*/) {
  if (!step.DataSource || !step.DataSource->Runtime) return Status::Ok();
  model::DataSourceRuntime& runtime = *step.DataSource->Runtime;
  const ProfileMap& profiles = runtime.DataProfile;
  Log("***Relating Columns", profiles.size());
  if (profiles.size() > kMaxRelatedColumns) {
    Log("***Relating Columns skipped:", profiles.size(), "columns, more than the", kMaxRelatedColumns,
        "related at once");
    // Resetting the records keeps earlier results from surviving a skipped run.
    for (const auto& [name, fp] : profiles) {
      if (fp) fp->Relationships = model::PerFieldRelationships{};
    }
    return Status::Ok();
  }

  // No curated table is passed, so the graph starts empty. The evaluator keeps a reference to
  // profiles, which belong to the runtime and so outlive this call's use of it.
  Discovery found = DiscoverRelationships(profiles, nullptr, MakeTopNEvaluator(profiles, runtime.Data));
  Log("***Related Columns", found.Graph.size());

  std::map<std::string, model::PerFieldRelationships> view = BuildPerFieldView(found.Graph, profiles, true);
  for (const auto& [name, fp] : profiles) {
    if (!fp) continue;
    auto it = view.find(name);
    fp->Relationships = it == view.end() ? model::PerFieldRelationships{} : std::move(it->second);
  }
  return Status::Ok();
}

}  // namespace quorvel::relate
