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
#include "util/length_prefixed.h"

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
  // 0: as many as the cores the process may use.
  unsigned Threads = 0;
  size_t RandomPairs = 300000;
  size_t EmSamplePairs = 500000;
};

// The comparison fields' normalised values of every record. Each field keeps
// its distinct values once, each behind its length, and a record holds a
// 4-byte offset per field: names, dates, cities and postcodes repeat across a
// large file, and a million person records take about 75 MB instead of 120.
// Reading a value costs one look-up in the record and one at the value.
class FuzzyTable {
 public:
  explicit FuzzyTable(std::vector<ComparisonField> fields);
  FuzzyTable(const FuzzyTable&) = delete;
  FuzzyTable& operator=(const FuzzyTable&) = delete;
  ~FuzzyTable();

  // Adds a record: `raw[i]` is the value of Fields()[i].
  void Add(std::span<const std::string_view> raw);
  // Makes room for `rows` more records.
  void Reserve(size_t rows) { offsets_.reserve(offsets_.size() + rows * fields_.size()); }
  // Frees what only Add needs (the lookup of values already held) and the
  // room kept for growth. Add still works after, without sharing the values
  // it adds with those already held.
  void Seal();

  const std::vector<ComparisonField>& Fields() const { return fields_; }
  size_t size() const { return rows_; }
  // The normalised value (empty when missing).
  std::string_view Value(size_t row, size_t field) const {
    return columns_[field].Text(offsets_[row * fields_.size() + field]);
  }
  // Values left out as missing because their field's distinct values would
  // have passed 4 GiB.
  size_t Dropped() const { return dropped_; }

 private:
  // One field's distinct values, each behind its length
  // (util/length_prefixed.h). Offset 0 holds the empty (missing) value.
  struct Column {
    std::vector<char> bytes = {0};

    std::string_view Text(uint32_t offset) const { return ReadLengthPrefixed(bytes.data() + offset); }
  };
  // Finds a column's values by their text while records are added.
  struct ColumnIndex;

  std::vector<ComparisonField> fields_;
  // Never resized after construction: the indexes point at the columns.
  std::vector<Column> columns_;
  std::vector<std::unique_ptr<ColumnIndex>> indexes_;
  // Per record and field, where the value is in its column.
  std::vector<uint32_t> offsets_;
  size_t rows_ = 0;
  size_t dropped_ = 0;
  std::string scratch_;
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
