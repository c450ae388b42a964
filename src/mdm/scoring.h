// The MDM step: gives every field of a data source an MDM type and field
// from the catalogue. Each field is scored against catalogue definitions
// (alias matches on its name, its name's prefix, data-type agreement, the
// definitions' regexes over its top values); the best candidate wins, weak
// evidence falls back to a first-hit pick, and when several fields of one
// source claim the same MDM field only the strongest keep it. Fields pinned
// by a hard rerun override are not scored.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "mdm/catalogue.h"
#include "model/mdm_types.h"
#include "model/field_profile.h"
#include "util/error.h"

namespace quorvel::mdm {

// Scoring weights and limits. Defaults() are the built-in values; a run whose
// profiler settings carry an mdmInference block uses that block instead.
struct ScoringWeights {
  double AliasExact = 0.40;
  double AliasNoSpecial = 0.25;
  double AliasSoftToken = 0.15;
  double RegexAllTopN = 0.50;
  double PCSAgreeBoost = 0.10;
  double DTypeCompatBoost = 0.10;
  double ScoreFloor = 0.35;
  double TieBreakEps = 1e-6;

  static ScoringWeights Defaults() { return ScoringWeights(); }
  // The run's mdmInference settings when any of them is non-zero (loaded),
  // else Defaults().
  static ScoringWeights ForContext(const run::RuntimeContext& ctx);
};

// One definition under consideration while one field is scored.
struct MDMCandidate {
  model::MDMFieldDefinitionRef Def;
  double Score = 0;
  std::vector<model::WhyTrail> Why;
  double AliasExact = 0;   // 1 once a direct alias match was seen
  double RegexStrong = 0;  // 1 once the regex test over the top values passed
};

// Adds one signal to a candidate. A zero weight records nothing.
void AddWhy(MDMCandidate& c, double weight, const std::string& signal, const std::string& detail,
            std::map<std::string, Json> evidence = {});

using ProfileMap = std::map<std::string, std::shared_ptr<model::FieldProfile>>;

// Handler of step type "mdm" over step.DataSource's profiles. Applies the
// source's MDM overrides (global ones, replaced field by field by those of
// the source's Name) when reruns are on with rigidity "hard", then runs
// InferMDMTypes when the stage plan has InferMDM on. Never fails.
Status MDMInferType(config::FlowStep& step, run::RuntimeContext& ctx);

// Scores every profile not locked by an override, gives it the winning
// definition's MDM type, field, friendly name and match-candidate flag,
// records each field under its MDM type in the context's MDMFieldMap, and
// finally lets only the strongest claimants of each MDM field keep it
// (ResolveUniqueByScore, threshold 0.9). The observed data type changes only
// for a "High" confidence pick (not a fallback) whose data type refines it
// (RefinesDataType), and never when the type is locked; the character flags
// (Contains*) are never changed. Never fails.
Status InferMDMTypes(ProfileMap& profiles, run::RuntimeContext& ctx);

// Scores one profile against the catalogue and returns the chosen definition
// (an empty definition, never null, when nothing matched). Writes the trail,
// score, confidence and version, or the fallback note, on the profile; a
// known name prefix is written into InferredMDMType at once.
model::MDMFieldDefinitionRef GetMDMFieldType(model::FieldProfile& fp, const run::RuntimeContext& ctx);

// First hit wins, no scores: a regex over all top values, the direct alias,
// the alias without special characters, then a data-type compatible soft
// token. Null when none hits.
model::MDMFieldDefinitionRef legacyDeterministicPick(const model::FieldProfile& fp, const run::RuntimeContext& ctx);

// The regex-index definitions for the profile's data type followed by those
// under "*", without those that need a character class the field lacks.
std::vector<model::MDMFieldDefinitionRef> GetCandidateRegexDefs(const model::FieldProfile& fp,
                                                         const run::RuntimeContext& ctx);

// Among profiles sharing a key (empty keys are ignored), keeps the best by
// score (higher first), then SourceOrder, then FieldName; the runner-up keeps
// the key too when both scores reach `keepBothThreshold` and both confidences
// rank "high". Every other profile of the group loses its MDM type, field,
// friendly name and match-candidate flag.
void ResolveUniqueByScore(const ProfileMap& profiles,
                          const std::function<std::string(const model::FieldProfile&)>& key,
                          const std::function<double(const model::FieldProfile&)>& score,
                          const std::function<std::string(const model::FieldProfile&)>& confidence,
                          double keepBothThreshold);

// Clamps into [0, 1].
double clamp01(double v);
// "High" from 0.75, "Medium" from 0.55, else "Low".
std::string bucketConfidence(double score);
// Whether a catalogue data type `proposed` is a more specific reading of the
// observed type `observed` (any letter case): anything refines text
// ("string" or unset); a number may become another numeric type or a code
// written in digits (postalcode, phonenumber); nothing refines a date or
// another typed value, and nothing is refined into "string".
bool RefinesDataType(const std::string& observed, const std::string& proposed);
// 3 for "high"/"h", 2 for "medium"/"med"/"m", 0 otherwise (any letter case).
int confRank(const std::string& confidence);

}  // namespace quorvel::mdm
