// The per-column view of a relationship graph: for each column, the pairs
// where it is the base (outgoing) or the target (incoming), and readable
// lines such as "Customer Number → Country: N:N".
#pragma once

#include <map>
#include <string>

#include "model/relationship_types.h"
#include "relate/relate_types.h"

namespace quorvel::relate {

// How lines name a column: its MDM field's friendly name, else its MDM
// field, else the column name (each trimmed).
std::string labelFor(const std::string& column, const ProfileMap& profiles);

// Column -> its relationships, for every column in at least one. With
// arrows the base's line reads "Base → Target: 1:N" and the target's
// "Target ← Base: 1:N"; without, both read "Base - Target: 1:N". Lines come
// in the graph's order (base, then target, byte-wise).
std::map<std::string, model::PerFieldRelationships> BuildPerFieldView(const RelationshipGraph& graph,
                                                                      const ProfileMap& profiles, bool useArrow);

}  // namespace quorvel::relate
