// The profile step: one streaming pass over a data source that builds every
// column's FieldProfile and the source's RecordProfile, followed by type
// inference over the collected value dictionaries.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "model/field_profile.h"
#include "profile/duplicate_rows.h"
#include "util/csv_reader.h"
#include "util/error.h"
#include "util/progress.h"

namespace quorvel::profile {

// Rows after which near-unique columns stop growing their dictionaries.
inline constexpr int kUniquenessCheckRows = 100000;
// Most frequent values typed per column.
inline constexpr int kTypeInferenceTopN = 500;

// Step handler of step type "profile": reads the step's data source (its
// attached stream, its pasted text, or the file its connection string names)
// and leaves behind its delimiter, field names, field profiles, record
// profile and run counters.
Status ProfileHandler(config::FlowStep& step, run::RuntimeContext& ctx);

struct ProfileSet {
  // In column order.
  std::vector<std::shared_ptr<model::FieldProfile>> Fields;
  std::shared_ptr<model::RecordProfile> Record;
};

// Fresh profiles for one run over `ds` (increments its run counter).
ProfileSet FieldProfileMapInit(const std::vector<std::string>& header, config::DataSource& ds);

// Completion figures that need the whole pass: the per-row completion share's
// spread and which rows would be complete if sparse columns were ignored.
class RowCompletionTracker {
 public:
  explicit RowCompletionTracker(size_t columns);
  // Records the null columns of one row (`nullColumns` marks them).
  void AddRow(const std::vector<bool>& nullColumns, int nullCount);
  // The same for up to 64 columns, column i being bit i of `nullMask`.
  void AddRow(uint64_t nullMask, int nullCount);
  // Fills SparseColumnsCount, AdjustedCompletionRatio, AdjustedFailedRatio
  // and StdDevCompletion once the pass is over.
  void Finish(const std::vector<std::shared_ptr<model::FieldProfile>>& fields, model::RecordProfile& record) const;

 private:
  // Adds a row's share of filled cells to the sums.
  void AddShare(int nullCount);

  size_t columns_;
  double sumShare_ = 0;
  double sumShareSq_ = 0;
  // Null-column pattern (one bit per column) -> rows with that pattern, for
  // incomplete rows. Bounded: rows with a new pattern past the bound count
  // as incomplete whatever columns turn out sparse.
  std::map<std::string, int64_t> patterns_;
  // The same keyed by the pattern's bits, for rows given as masks.
  absl::flat_hash_map<uint64_t, int64_t> masks_;
  int64_t untrackedRows_ = 0;
};

// Counts one row: cells beyond the header are ignored, missing cells count
// as null.
void AddEntityToProfile(std::span<const std::string_view> row, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                        model::RecordProfile& record, int32_t rowNum, RowCompletionTracker* tracker = nullptr);

// The row-level figures of one counted row (its total, completion and
// population counts, and the tracker's share): `empty` of its cells are
// null, marked in `nullColumns` (read only when `tracker` is given), and
// `failed` failed.
void CountRowCompletion(model::RecordProfile& record, int empty, int failed, const std::vector<bool>& nullColumns,
                        RowCompletionTracker* tracker);
// CountRowCompletion for rows of `record.NumberOfFields` cells (at most 64)
// with no failed cells, one after the other: column i of a row is null when
// bit i of its mask is set.
void CountRowCompletions(model::RecordProfile& record, std::span<const uint64_t> nullMasks,
                         RowCompletionTracker* tracker);

// Reads every remaining row of `reader` into the profiles; after
// `checkUnique` rows, columns whose dictionaries hold more than 99.5 % of
// their values stop collecting values. Malformed rows are skipped, take no
// row number, and are added to the record's MalformedRows. A failure of the
// input ends the pass with "read row <n>: <cause>"; the rows before it are
// counted. `progress`, when given, is told the bytes read and rows counted
// after every row; `duplicates`, when given, sees every counted row.
Status StreamProfileCSV(CsvReader& reader, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                        model::RecordProfile& record, int checkUnique, RowCompletionTracker* tracker = nullptr,
                        ProgressLine* progress = nullptr, DuplicateRowCounter* duplicates = nullptr);

// Freezes the dictionaries of near-unique columns.
void ApplyUniquenessSwitch(const std::vector<std::shared_ptr<model::FieldProfile>>& fields);

// After the switch at row `rowsSoFar`, the number of values each column's
// dictionary should reach by `expectedRows` rows at the same rate: for a
// column still counted exactly that is at least 90 % distinct, which grows
// about as the rows do, so that its table is made once instead of doubling
// and rehashing every value on the way; 0 for every other column. The
// caller gives them to the dictionaries (ValueDictionary::ExpectSize), on
// any thread (each column's own). Nothing counted changes.
std::vector<size_t> NearUniqueDictionarySizes(const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                                              uint64_t rowsSoFar, uint64_t expectedRows);

// Applies the run's type and structure overrides to the profiles of `ds`,
// locking what they set. Returns the number of fields that received one.
int ApplyRerunOverrides(const run::RuntimeContext& ctx, const config::DataSource& ds,
                        const std::vector<std::shared_ptr<model::FieldProfile>>& fields);

}  // namespace quorvel::profile
