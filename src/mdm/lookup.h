// Finding a field's catalogue definition from what a profile carries (its
// InferredMDMType and InferredMDMField, the catalogue's names as written).
// Aggregation, validation and outlier settings all look definitions up
// through these two functions.
#pragma once

#include <string>

#include "run/runtime_context.h"
#include "model/mdm_types.h"

namespace quorvel::mdm {

// The definition of MDM field `mdmField`: looked up by its lower-cased,
// trimmed name in the per-type field index under `mdmType` (when the type
// has an index), else in the alias dictionary under that name, else under
// the name with "_", "-" and blanks removed. Null when none matches or the
// field is empty.
const model::MDMFieldDefinition* FindFieldDefinition(const run::RuntimeContext& ctx, const std::string& mdmType,
                                              const std::string& mdmField);

// The definition the alias dictionary holds under an MDM type's own name
// (lower-cased and trimmed), used for type-wide rules. Null when the type
// name is not itself a catalogue key, which is the usual case.
const model::MDMFieldDefinition* FindTypeDefinition(const run::RuntimeContext& ctx, const std::string& mdmType);

}  // namespace quorvel::mdm
