// Data-quality rule inference: the rules that describe good values of one
// profiled field.
#pragma once

#include <vector>

#include "run/runtime_context.h"
#include "model/field_profile.h"
#include "model/dq_rule.h"
#include "model/mdm_types.h"

namespace quorvel::validate {

// The rules of `fp`. A field recognised as a catalogue MDM field (its
// InferredMDMType is a key of the per-type field index and its lower-cased,
// trimmed InferredMDMField is a field of that type) gets those of the
// catalogue's rules for it that fit its values (rule_fit.h: at least
// validation.minRuleFit of them satisfy the rule, or the rule cannot be
// measured), in catalogue order, possibly none. Any other field gets rules
// inferred from its profile, in this order:
//   NotNull        values were seen and none was null;
//   Range          numeric type whose bounds parse as numbers;
//   MaxLength      string type with a positive longest length;
//   AllowedValues  at most 10 distinct values making up under 10 % of the
//                  values: the top values' keys;
//   Pattern/Format MDM type exactly "email" / "postcode" (no expected values).
// Never fails; the list may be empty.
std::vector<model::DQRule> InferDQRules(const model::FieldProfile& fp, const run::RuntimeContext& ctx);

// The catalogue definition whose rules InferDQRules gives `fp`, found as
// described there; null for a field it infers rules for instead.
const model::MDMFieldDefinition* CatalogueRuleSource(const model::FieldProfile& fp, const run::RuntimeContext& ctx);

// Records on fp.InferenceWhy why catalogue rules were left out for `fp`: one
// "rule_dropped" entry (rule_fit.h, DroppedRuleWhy) per rule of its
// catalogue definition that InferDQRules leaves out, and one for the
// definition's own compiled pattern (validation's regex check) when it does
// not fit either and no dropped Pattern rule has the same text. An entry
// already on the trail is not added again, so running this twice changes
// nothing. The validate step calls it before aggregation copies the trail.
void NoteDroppedCatalogueRules(model::FieldProfile& fp, const run::RuntimeContext& ctx);

}  // namespace quorvel::validate
