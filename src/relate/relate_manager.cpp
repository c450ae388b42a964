/*
 * Flattens the graph into one record per column, writing each relationship twice: as outgoing at
 * its base and as incoming at its target.
 */
#include "relate/relate_manager.h"

#include "util/text.h"

namespace quorvel::relate {
namespace {

model::PerFieldRelationships& Entry(std::map<std::string, model::PerFieldRelationships>& view,
                                    const std::string& column) {
  auto [it, created] = view.try_emplace(column);
  // Field is set only on creation; a column first met as a target keeps its record when it later
  // appears as a base.
  if (created) it->second.Field = column;
  return it->second;
}

}  // namespace

std::string labelFor(const std::string& column, const ProfileMap& profiles) {
  auto it = profiles.find(column);
  if (it != profiles.end() && it->second) {
    // A name made of spaces alone trims to empty and falls through to the next choice.
    const std::string_view friendly = TrimSpace(it->second->InferredMDMFieldFriendly);
    if (!friendly.empty()) return std::string(friendly);
    const std::string_view field = TrimSpace(it->second->InferredMDMField);
    if (!field.empty()) return std::string(field);
  }
  return column;
}

std::map<std::string, model::PerFieldRelationships> BuildPerFieldView(const RelationshipGraph& graph,
                                                                      const ProfileMap& profiles, bool useArrow) {
  std::map<std::string, model::PerFieldRelationships> view;
  for (const auto& [base, targets] : graph) {
    for (const auto& [target, rel] : targets) {
      model::PerFieldRelationships& from = Entry(view, base);
      from.Outgoing[target] = rel;
      model::PerFieldRelationships& to = Entry(view, target);
      to.Incoming[base] = rel;

      const std::string baseLabel = labelFor(base, profiles);
      const std::string targetLabel = labelFor(target, profiles);
      const std::string line = baseLabel + (useArrow ? " \u2192 " : " - ") + targetLabel + ": " + rel.Relationship;
      from.DisplayLines.push_back(line);
      // The label is the one stored for base to target in both lines, so the target's line turns
      // the names round but not the label: "City ← Postcode: N:1".
      to.DisplayLines.push_back(useArrow ? targetLabel + " \u2190 " + baseLabel + ": " + rel.Relationship : line);
    }
  }
  return view;
}

}  // namespace quorvel::relate
