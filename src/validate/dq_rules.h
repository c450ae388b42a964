// Data-quality rule inference: the rules that describe good values of one
// profiled field.
#pragma once

#include <vector>

#include "run/runtime_context.h"
#include "model/field_profile.h"
#include "model/dq_rule.h"

namespace quorvel::validate {

// The rules of `fp`. A field recognised as a catalogue MDM field (its
// InferredMDMType is a key of the per-type field index and its lower-cased,
// trimmed InferredMDMField is a field of that type) gets exactly the
// catalogue's rules for it, possibly none. Any other field gets rules
// inferred from its profile, in this order:
//   NotNull        values were seen and none was null;
//   Range          numeric type whose bounds parse as numbers;
//   MaxLength      string type with a positive longest length;
//   AllowedValues  at most 10 distinct values making up under 10 % of the
//                  values: the top values' keys;
//   Pattern/Format MDM type exactly "email" / "postcode" (no expected values).
// Never fails; the list may be empty.
std::vector<model::DQRule> InferDQRules(const model::FieldProfile& fp, const run::RuntimeContext& ctx);

}  // namespace quorvel::validate
