// The probabilistic matcher over records already in memory: blocking,
// estimation, scoring and clustering, with no knowledge of files or runs.
//
// Records go into a FuzzyTable, which keeps only each comparison field's
// normalised value. MatchTable then
//   1. plans blocking passes from the fields' kinds: phonetic codes of the
//      names (Double Metaphone), each postcode, date, e-mail, phone and
//      identifier field on its own, then sorted-neighbourhood passes over a
//      name key and an address key (each record against the next Window-1
//      records in key order). A record without a key takes no part in a
//      pass. A block of more than MaxBlockSize records is not compared, and
//      is reported in Skipped: its pairs would grow with the square of its
//      size, and a value shared by that many records says little;
//   2. estimates u from random pairs, m per pass (the pass's own fields held
//      out) over a sample of the pass's candidate pairs of at most
//      EmSamplePairs, m as the mean of the passes' estimates, then lambda
//      over the deduplicated sample;
//   3. compares every candidate pair once (a pair is taken by the first pass
//      that finds it) and keeps those whose match probability reaches
//      Threshold and whose identity fields agree on balance (see
//      fuzzy_model.h: a household or a chain's branches share a place, not
//      an identity).
// Work is shared among Threads workers; results do not depend on how it was
// shared: the pairs come sorted by record, and every estimate sums counts in
// pattern order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "match/fuzzy_compare.h"
#include "match/fuzzy_fields.h"
#include "match/fuzzy_model.h"
#include "model/record_set.h"

namespace quorvel::match::fuzzy {

inline constexpr double kDefaultThreshold = 0.9;
inline constexpr size_t kDefaultMaxBlockSize = 500;
inline constexpr size_t kDefaultWindow = 6;

struct FuzzyOptions {
  // Least match probability of an accepted pair.
  double Threshold = kDefaultThreshold;
  size_t MaxBlockSize = kDefaultMaxBlockSize;
  // Sorted-neighbourhood window, the record itself included.
  size_t Window = kDefaultWindow;
  // 0: as many as the machine has cores.
  unsigned Threads = 0;
  size_t RandomPairs = 300000;
  size_t EmSamplePairs = 500000;
};

class FuzzyTable {
 public:
  explicit FuzzyTable(std::vector<ComparisonField> fields);

  // Adds a record: `raw[i]` is the value of Fields()[i].
  void Add(std::span<const std::string_view> raw);
  void Reserve(size_t rows) { values_->Reserve(rows); }

  const std::vector<ComparisonField>& Fields() const { return fields_; }
  size_t size() const { return values_->size(); }
  // The normalised value (empty when missing).
  std::string_view Value(size_t row, size_t field) const { return values_->Value(row, field); }

 private:
  std::vector<ComparisonField> fields_;
  std::unique_ptr<model::RecordSet> values_;
  std::vector<std::string> scratch_;
  std::vector<std::string_view> views_;
};

struct BlockingPass {
  // "phonetic name", "postcode <field>", "sorted name", ...
  std::string Name;
  // The fields the pass keys on (held out of the pass's m estimate).
  std::vector<size_t> Fields;
  bool SortedNeighbourhood = false;
};

std::vector<BlockingPass> PlanPasses(const std::vector<ComparisonField>& fields);

// The pass's key of a record; empty when the record takes no part.
std::string BlockingKey(const BlockingPass& pass, const FuzzyTable& table, size_t row);

struct SkippedBlock {
  std::string Pass;
  std::string Key;
  size_t Size = 0;
};

struct FuzzyPair {
  uint32_t A = 0;
  uint32_t B = 0;
  Pattern Levels = 0;
  double Probability = 0;
};

struct FuzzyResult {
  FsModel Model;
  std::vector<BlockingPass> Passes;
  // Blocks too large to compare, largest first (at most 20 per pass).
  std::vector<SkippedBlock> Skipped;
  size_t SkippedBlocks = 0;
  uint64_t CandidatePairs = 0;
  // Accepted pairs, A < B, sorted by (A, B).
  std::vector<FuzzyPair> Pairs;
  // Fields whose m no pass could estimate, in field order: every pass that
  // had enough pairs held them out (they make its key), or none had. They
  // keep the starting m, so their weights are guesses and the model can
  // accept far too many pairs.
  std::vector<size_t> Unlearnt;
};

// The levels of every comparison field for one pair.
Pattern ComparePair(const FuzzyTable& table, size_t a, size_t b);

FuzzyResult MatchTable(const FuzzyTable& table, const FuzzyOptions& options);

// Per record, the smallest record joined to it through accepted pairs
// (itself when none): union-find over the pairs.
std::vector<uint32_t> ClusterLabels(size_t records, const std::vector<FuzzyPair>& pairs);

// Why a pair scored as it did, field by field.
struct FieldEvidence {
  std::string Field;
  FieldKind Kind = FieldKind::kText;
  Level Agreement = Level::kMissing;
  double Similarity = 0;
  // log2(m/u): positive for evidence of a match.
  double Weight = 0;
};

std::vector<FieldEvidence> ExplainPair(const FuzzyTable& table, const FsModel& model, size_t a, size_t b);

// "p=0.998: last_name exact (+9.1), first_name close (+4.2), dob missing".
std::string Summarise(double probability, const std::vector<FieldEvidence>& evidence);

}  // namespace quorvel::match::fuzzy
