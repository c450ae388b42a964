// The working records of relationship discovery: the profiles it reads, the
// relationship graph it builds, the pair jobs with their gates, and the
// contract of a pair evaluator.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/field_profile.h"
#include "model/relationship_types.h"

namespace quorvel::relate {

// Field name -> profile, as a data source's runtime record holds them.
using ProfileMap = std::map<std::string, std::shared_ptr<model::FieldProfile>>;

// Base column -> (target column -> relationship): at most one relationship
// per ordered pair.
using RelationshipGraph = std::map<std::string, std::map<std::string, model::FieldRelationship>>;

// Relationship labels.
inline constexpr const char* kOneToOne = "1:1";
inline constexpr const char* kOneToMany = "1:N";
inline constexpr const char* kManyToOne = "N:1";
inline constexpr const char* kManyToMany = "N:N";
inline constexpr const char* kUnknown = "Unknown";

// Notes of the pairs seeded from a curated table.
inline constexpr const char* kCuratedNote = "Curated MDM";

// One ordered pair of columns and what to do with it: Reason is "candidate"
// for a pair to evaluate, or why it is skipped: "skip(curated-known)",
// "skip(low-info)", "skip(format-mismatch)", "skip(bucket-mismatch)".
struct Job {
  std::string Base;
  std::string Target;
  std::string Reason;

  bool operator==(const Job&) const = default;
};

// The gates a pair passes before any row is read.
struct GateConfig {
  // A target whose most frequent value fills at least this share of its
  // non-null cells is near-constant and not worth relating.
  double LowInfoCutoff = 0.9;
  // A target with more than this many times the base's distinct values
  // cannot depend on it in any useful way.
  double MaxCardinalityRatio = 100;
};

struct RunResult {
  int Evaluated = 0;
  int Pruned = 0;
};

// MDM type -> (parent MDM field -> child MDM fields): curated parent/child
// relationships between columns of known meaning.
using KnownMDM = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Evaluates the ordered pair (base, target); nothing when the pair cannot be
// evaluated (a column without a profile, a base without top values).
using EvaluatePairFn =
    std::function<std::optional<model::FieldRelationship>(const std::string& base, const std::string& target)>;

}  // namespace quorvel::relate
