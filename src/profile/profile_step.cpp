/*
 * Profiles one delimited data source and leaves the result in its runtime. ProfileHandler drives
 * the run: it opens and sniffs the input, creates empty profiles, streams the rows into them,
 * merges dictionaries written out on the way, infers types, and publishes the profiles last.
 * During the pass each row feeds the column profiles, the record's counters and the completion
 * tracker, and the tracker's Finish later reads all three. The order matters: dictionaries are
 * settled before inference walks them, and Finish needs the final row and null counts.
 * StreamProfileCSV is the row-by-row form of the pass, built from the same row helpers.
 */
#include "profile/profile_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "infer/type_inference.h"
#include "ingest/delimiter.h"
#include "ingest/records.h"
#include "ingest/source_input.h"
#include "profile/parallel_pass.h"
#include "util/local_time.h"
#include "util/logger.h"
#include "util/parallel_for.h"
#include "util/progress.h"

namespace quorvel::profile {
namespace {

// Bound on distinct null-column patterns kept for the adjusted completion.
constexpr size_t kMaxCompletionPatterns = 1 << 16;

std::string JoinHeader(const std::vector<std::string>& header) {
  std::string out = "[";
  for (size_t i = 0; i < header.size(); ++i) {
    if (i) out += ' ';
    out += header[i];
  }
  return out + "]";
}

// Size of the input in bytes; 0 when unknown (a pipe).
uint64_t InputSize(const ingest::SourceInput& input) {
  if (input.InMemory()) return input.Memory().size();
  struct stat st {};
  // A failed fstat gives 0 too, as does anything that is not a regular file, such as a device.
  if (::fstat(input.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Text never holds a NUL byte; UTF-16 does, but opens with its byte-order
// mark. Looks at the first 64 KB without moving the file's offset (a pipe is
// not looked at).
bool LooksBinary(const ingest::SourceInput& input) {
  constexpr size_t kSample = 64 * 1024;
  std::string sample;
  if (input.InMemory()) {
    sample.assign(input.Memory().substr(0, kSample));
  } else {
    sample.resize(kSample);
    // pread takes its own position, so the real read still starts where the descriptor stood. On a
    // pipe it fails with a negative count, the sample becomes empty, and the input passes as text.
    const ssize_t n = ::pread(input.Fd(), sample.data(), kSample, 0);
    sample.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  // Checked before the search for NUL, because plain ASCII in UTF-16 has a zero in every second
  // byte and would otherwise be refused as binary.
  const bool utf16 = sample.size() >= 2 && ((sample[0] == '\xFF' && sample[1] == '\xFE') ||
                                             (sample[0] == '\xFE' && sample[1] == '\xFF'));
  if (utf16) return false;
  return sample.find('\0') != std::string::npos;
}

}  // namespace

// Starts a new run on the source: the run number goes up and the time is stamped first, so the
// record and every field profile carry the same pair. Fields keep the header's order, and
// SourceOrder equals the index in the returned vector.
ProfileSet FieldProfileMapInit(const std::vector<std::string>& header, config::DataSource& ds) {
  auto& runtime = *ds.Runtime;
  ++runtime.LastRunID;
  runtime.LastRunTS = UnixMillis();
  LogDebug("ds profile:", ds.ID, runtime.LastRunID, runtime.LastRunTS);

  ProfileSet set;
  set.Record = std::make_shared<model::RecordProfile>();
  set.Record->NumberOfFields = static_cast<int64_t>(header.size());
  set.Record->DataSource = ds.ID;
  // A delimiter of 0 means none is set and is recorded as a comma.
  set.Record->Delimiter = std::string(1, static_cast<char>(ds.Config.Delimiter ? ds.Config.Delimiter : ','));
  set.Record->RunTS = runtime.LastRunTS;
  set.Record->RunID = runtime.LastRunID;
  for (size_t i = 0; i < header.size(); ++i) {
    auto fp = std::make_shared<model::FieldProfile>();
    fp->FieldName = header[i];
    fp->SourceOrder = static_cast<int>(i);
    fp->DataSource = ds.ID;
    fp->RunID = runtime.LastRunID;
    fp->RunTS = runtime.LastRunTS;
    set.Fields.push_back(std::move(fp));
  }
  return set;
}

RowCompletionTracker::RowCompletionTracker(size_t columns) : columns_(columns) {}

// Adds the row's filled share and its square, from which Finish gets mean and variance without
// keeping the rows. With 4 columns and 1 null the share is 0.75 and the square 0.5625. Both AddRow
// forms return early on zero columns, which keeps this division valid.
void RowCompletionTracker::AddShare(int nullCount) {
  const double share = static_cast<double>(columns_ - static_cast<size_t>(nullCount)) / static_cast<double>(columns_);
  sumShare_ += share;
  sumShareSq_ += share * share;
}

void RowCompletionTracker::AddRow(const std::vector<bool>& nullColumns, int nullCount) {
  if (columns_ == 0) return;
  AddShare(nullCount);
  // Full rows need no pattern: Finish starts from the record's CompleteCount, which already holds
  // them.
  if (nullCount == 0) return;
  // One bit per column, rounded up to whole bytes: 10 columns take 2 bytes, and column 9 is bit 1
  // of byte 1.
  std::string pattern((columns_ + 7) / 8, '\0');
  for (size_t i = 0; i < columns_; ++i) {
    if (nullColumns[i]) pattern[i / 8] = static_cast<char>(pattern[i / 8] | (1 << (i % 8)));
  }
  auto it = patterns_.find(pattern);
  if (it != patterns_.end()) {
    // Once the bound is reached, patterns already known go on counting. Rows with a new pattern go
    // to untrackedRows_ and so do not enter the adjusted completion in Finish.
    ++it->second;
  } else if (patterns_.size() < kMaxCompletionPatterns) {
    patterns_.emplace(std::move(pattern), 1);
  } else {
    ++untrackedRows_;
  }
}

// The same bookkeeping for a row whose null columns come as one word, bit i for column i, which
// holds for at most 64 columns. It saves building a string per row. The bound is shared with the
// string patterns, so the two maps together stay within it.
void RowCompletionTracker::AddRow(uint64_t nullMask, int nullCount) {
  if (columns_ == 0) return;
  AddShare(nullCount);
  if (nullCount == 0) return;
  if (auto it = masks_.find(nullMask); it != masks_.end()) {
    ++it->second;
  } else if (patterns_.size() + masks_.size() < kMaxCompletionPatterns) {
    masks_.emplace(nullMask, 1);
  } else {
    ++untrackedRows_;
  }
}

// Turns the collected sums and patterns into the record's completion figures. Call it when all
// rows are counted, since it divides by the record's TotalCount and reads each field's final null
// count. With no rows or no columns the record is left untouched.
void RowCompletionTracker::Finish(const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                                  model::RecordProfile& record) const {
  const int64_t rows = record.TotalCount;
  if (rows == 0 || columns_ == 0) return;
  double mean = sumShare_ / static_cast<double>(rows);
  // Rounding can push the difference slightly below zero when all rows have the same share, and
  // the square root would then be NaN. For shares 1 and 0.5 the mean is 0.75, the variance 0.625 -
  // 0.5625 = 0.0625 and the deviation 0.25.
  double variance = std::max(0.0, sumShareSq_ / static_cast<double>(rows) - mean * mean);
  record.StdDevCompletion = std::sqrt(variance);

  // A column is sparse when fewer than half of the rows fill it.
  std::vector<bool> sparse(columns_, false);
  int sparseCount = 0;
  for (size_t i = 0; i < columns_ && i < fields.size(); ++i) {
    double filled = static_cast<double>(fields[i]->TotalCount - fields[i]->NullCount) / static_cast<double>(rows);
    // Exactly half filled is not sparse: 5 of 10 rows keeps the column, 4 of 10 makes it sparse.
    if (filled < 0.5) {
      sparse[i] = true;
      ++sparseCount;
    }
  }
  record.SparseColumnsCount = sparseCount;

  // Rows whose empty cells all sit in sparse columns count as complete.
  int64_t adjustedComplete = record.CompleteCount;
  // `isNull(i)`: whether column i is null in the pattern.
  auto onlySparse = [&](const auto& isNull) {
    for (size_t i = 0; i < columns_; ++i) {
      if (isNull(i) && !sparse[i]) return false;
    }
    return true;
  };
  // Named references rather than structured bindings: clang before 16,
  // which the fuzz build uses, cannot capture a binding in a lambda.
  for (const auto& entry : patterns_) {
    const auto& pattern = entry.first;
    const auto isNull = [&](size_t i) { return ((static_cast<unsigned char>(pattern[i / 8]) >> (i % 8)) & 1) != 0; };
    // A pattern stands for all rows that share it, so one test settles its whole count.
    if (onlySparse(isNull)) adjustedComplete += entry.second;
  }
  for (const auto& entry : masks_) {
    const auto mask = entry.first;
    if (onlySparse([&](size_t i) { return ((mask >> i) & 1) != 0; })) adjustedComplete += entry.second;
  }
  record.AdjustedCompletionRatio = static_cast<double>(adjustedComplete) / static_cast<double>(rows);
  // Copies FailedRatio as it stands now, so anything that sets it has to run before Finish.
  record.AdjustedFailedRatio = record.FailedRatio;
}

// Adds one row to every column and to the row figures. The columns are walked by the field list,
// not by the row.
void AddEntityToProfile(std::span<const std::string_view> row, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                        model::RecordProfile& record, int32_t rowNum, RowCompletionTracker* tracker) {
  int empty = 0;
  int failed = 0;
  // Reused across rows: only touched when the tracker is on.
  thread_local std::vector<bool> nullColumns;
  if (tracker) nullColumns.assign(fields.size(), false);
  for (size_t i = 0; i < fields.size(); ++i) {
    // A row shorter than the header is filled up with empty cells; cells beyond the last field are
    // ignored.
    std::string_view cell = i < row.size() ? row[i] : std::string_view();
    int before = empty;
    fields[i]->AddToProfile(cell, rowNum, failed, empty);
    // AddToProfile decides what counts as null; a rise in the running count tells that this cell
    // was one.
    if (tracker && empty != before) nullColumns[i] = true;
  }
  CountRowCompletion(record, empty, failed, nullColumns, tracker);
}

// Books one row under its number of filled cells: with 5 fields and 2 empty, PopulationDist[3]
// goes up by one and the row is not complete. nullColumns is read only when there is a tracker, so
// without one its content does not matter.
void CountRowCompletion(model::RecordProfile& record, int empty, int failed, const std::vector<bool>& nullColumns,
                        RowCompletionTracker* tracker) {
  ++record.TotalCount;
  const int64_t completed = record.NumberOfFields - empty;
  ++record.PopulationDist[completed];
  if (completed == record.NumberOfFields) ++record.CompleteCount;
  record.FieldCompleteCount += completed;
  record.FieldFailedCount += failed;
  if (tracker) tracker->AddRow(nullColumns, empty);
}

// Does CountRowCompletion's work for many rows, each given as a mask of its null cells. Failed
// cells are not counted here. The masks may set bits only for existing fields, and there may be at
// most 64 fields: the number of filled cells indexes an array with slots 0 to 64.
void CountRowCompletions(model::RecordProfile& record, std::span<const uint64_t> nullMasks,
                         RowCompletionTracker* tracker) {
  // Rows by their completed cells, added to the record's map once.
  int64_t completedRows[65] = {};
  const int64_t fields = record.NumberOfFields;
  for (const uint64_t mask : nullMasks) {
    const int empty = std::popcount(mask);
    const int64_t completed = fields - empty;
    ++completedRows[completed];
    if (completed == fields) ++record.CompleteCount;
    record.FieldCompleteCount += completed;
    if (tracker) tracker->AddRow(mask, empty);
  }
  record.TotalCount += static_cast<int64_t>(nullMasks.size());
  for (int64_t completed = 0; completed <= fields && completed < 65; ++completed) {
    // Zero counts are skipped so that the map gets no keys for populations that no row had, just
    // as when rows are booked one at a time.
    if (completedRows[completed] > 0) record.PopulationDist[completed] += completedRows[completed];
  }
}

// Ends exact counting for columns whose values are almost all distinct so far. Of 1000 filled
// cells, 996 distinct values (0.996) switch the column, 995 (exactly 0.995) do not. A column with
// only nulls is skipped, which also avoids dividing by zero, and stays exact.
void ApplyUniquenessSwitch(const std::vector<std::shared_ptr<model::FieldProfile>>& fields) {
  for (const auto& fp : fields) {
    if (fp->TotalCount <= fp->NullCount) continue;
    double ratio = static_cast<double>(fp->ValuesDict.size()) / static_cast<double>(fp->TotalCount - fp->NullCount);
    if (ratio > 0.995) fp->Exact = false;
  }
}

// Estimates how many entries the dictionaries of nearly unique columns will hold at the end of the
// input; 0 means no estimate for that column. It scales by rows, not filled cells, so the present
// share of nulls is carried forward. For 950 distinct values in 1000 rows without nulls and 10000
// rows expected, the result is 9500.
std::vector<size_t> NearUniqueDictionarySizes(const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                                              uint64_t rowsSoFar, uint64_t expectedRows) {
  std::vector<size_t> sizes(fields.size(), 0);
  if (rowsSoFar == 0 || expectedRows <= rowsSoFar) return sizes;
  for (size_t i = 0; i < fields.size(); ++i) {
    const model::FieldProfile& fp = *fields[i];
    // Columns already taken off exact counting get no estimate, so the uniqueness switch has to be
    // applied first for its effect to show here.
    if (!fp.Exact || fp.TotalCount <= fp.NullCount) continue;
    const double distinct = static_cast<double>(fp.ValuesDict.size());
    if (distinct < 0.9 * static_cast<double>(fp.TotalCount - fp.NullCount)) continue;
    sizes[i] = static_cast<size_t>(distinct * static_cast<double>(expectedRows) / static_cast<double>(rowsSoFar));
  }
  return sizes;
}

// Reads to the end of the input or to the first failure that is not a malformed row. On such a
// failure the rows before it stay in the profiles and the error is returned with the row number.
Status StreamProfileCSV(CsvReader& reader, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                        model::RecordProfile& record, int checkUnique, RowCompletionTracker* tracker,
                        ProgressLine* progress, DuplicateRowCounter* duplicates) {
  // The reader's count may already include rows skipped before this pass, so only the difference
  // is added at the end.
  const int64_t malformedBefore = reader.malformed_rows().count;
  Status result = Status::Ok();
  for (int32_t rowNum = 0;;) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      // A malformed row was skipped by the reader, which counts it.
      if (reader.parse_error()) continue;
      result = Wrap("read row " + std::to_string(rowNum), more.error());
      break;
    }
    if (!*more) break;
    if (progress) progress->Update(reader.offset(), rowNum);
    // Applied before the row is added, so it judges exactly rows 0 to checkUnique - 1. Input with
    // no more rows than that never reaches the switch.
    if (rowNum == checkUnique) ApplyUniquenessSwitch(fields);
    AddEntityToProfile(reader.fields(), fields, record, rowNum, tracker);
    if (duplicates) duplicates->AddRow(reader.fields());
    // Only rows that were added advance the number; malformed ones leave no gap in it.
    ++rowNum;
  }
  record.MalformedRows += reader.malformed_rows().count - malformedBefore;
  return result;
}

// Applies the global overrides and those for this source, matched by field name, and returns how
// many fields were changed. The locks set here are what ProfileHandler checks to keep these values
// through inference.
int ApplyRerunOverrides(const run::RuntimeContext& ctx, const config::DataSource& ds,
                        const std::vector<std::shared_ptr<model::FieldProfile>>& fields) {
  std::map<std::string, config::FieldOverride> effective = ctx.GlobalOverrides;
  if (auto file = ctx.OverrideIndex.find(ds.Config.Name); file != ctx.OverrideIndex.end()) {
    // The source's entry replaces the global one as a whole: if the global entry sets a type and
    // this one only a structure, the field gets only the structure.
    for (const auto& [name, override] : file->second) effective[name] = override;
  }
  if (effective.empty()) return 0;
  int applied = 0;
  for (const auto& fp : fields) {
    auto it = effective.find(fp->FieldName);
    if (it == effective.end()) continue;
    bool any = false;
    if (it->second.DataType) {
      fp->InferredDataType = *it->second.DataType;
      fp->LockedType = true;
      any = true;
    }
    if (it->second.Structure) {
      fp->InferredStructure = *it->second.Structure;
      fp->LockedStructure = true;
      any = true;
    }
    if (any) {
      fp->OverrideSource = "client";
      ++applied;
    }
  }
  LogDebugLine("[rerun=" + std::string(ctx.RerunEnabled ? "true" : "false") + "][rigidity=" + ctx.OverrideRigidity +
          "] applied overrides: " + std::to_string(applied) + " fields for " + ds.Config.Name);
  return applied;
}

// Runs the whole profile for one step. Failing to open, prepare or merge returns an error before
// DataProfile and DSProfile are replaced, so they keep what they held; the run number may have
// moved on by then.
Status ProfileHandler(config::FlowStep& step, run::RuntimeContext& ctx) {
  if (!step.DataSource) return Error("profile step has no data source");
  config::DataSource& ds = *step.DataSource;

  // A stream attached for this run replaces the bytes kept from an earlier
  // one; once read, the kept bytes stand in for it.
  if (ds.Stream) ds.Runtime->StreamBytes.reset();
  Result<ingest::SourceInput> input = ingest::SourceInput::Open(ds);
  ds.Stream.reset();
  if (!input.ok()) return input.error();
  if (LooksBinary(*input)) return Error("binary data, not delimited text");
  // The reader drops a UTF-8 byte-order mark and transcodes UTF-16 itself,
  // in this pass and every later one, so all of them see the same text.
  const ingest::InputFormat format = input->Sniff();
  const char delimiter = format.Delimiter;
  LogDebug("input format of", ds.ID + ":", EncodingName(format.Encoding) + std::string(","), format.LineEnds,
           "line ends, delimiter", static_cast<int>(delimiter));
  // Stored before FieldProfileMapInit, which copies it into the record.
  ds.Config.Delimiter = static_cast<unsigned char>(delimiter);

  Result<ingest::PreparedCsv> prepared =
      input->InMemory() ? ingest::PrepareCSV(input->Memory(), delimiter) : ingest::PrepareCSV(input->Fd(), delimiter);
  if (!prepared.ok()) return prepared.error();
  const std::vector<std::string>& header = prepared->Header;
  ds.Runtime->Fields = header;

  ProfileSet set = FieldProfileMapInit(header, ds);
  Log("Profiling", ds.ID + ":", static_cast<int>(header.size()), "fields");
  LogDebug("Getting profile...", ds.ID, static_cast<int>(header.size()), LogExcerpt(JoinHeader(header)));

  RowCompletionTracker tracker(header.size());
  DuplicateRowCounter duplicates(header.size());
  // Malformed rows are skipped and counted; a failure of the input ends the
  // pass, and the rows before it make the profile.
  Status streamed;
  // The pass appends its checkpoints, so those of an earlier run have to go first.
  ds.Runtime->RowCheckpoints.clear();
  {
    const uint64_t inputBytes = InputSize(*input);
    ProgressLine progress(ds.Config.Name.empty() ? ds.ID : ds.Config.Name, inputBytes);
    streamed = StreamProfileCSVParallel(prepared->Reader, set.Fields, *set.Record, kUniquenessCheckRows,
                                        ProfileThreads(), &tracker, &progress, &duplicates, inputBytes,
                                        &ds.Runtime->RowCheckpoints, DictionaryMemoryBudget());
  }
  set.Record->DuplicateRows = duplicates.CountDuplicates(ProfileThreads());
  // From here on the dictionaries are only walked: their hash tables (a
  // sixth of a large run's memory) go before the analyses that need more.
  for (const auto& fp : set.Fields) fp->ValuesDict.ReleaseIndex();
  // Dictionaries written out during the pass are merged back, side by side.
  {
    std::vector<model::FieldProfile*> spilled;
    for (const auto& fp : set.Fields) {
      if (fp->ValuesDict.Unsettled()) spilled.push_back(fp.get());
    }
    // The largest first, so that the threads finish together.
    std::stable_sort(spilled.begin(), spilled.end(), [](const model::FieldProfile* a, const model::FieldProfile* b) {
      return a->ValuesDict.SpilledBytes() > b->ValuesDict.SpilledBytes();
    });
    // One slot per dictionary, so the threads write their results without a lock.
    std::vector<Status> settled(spilled.size());
    const auto start = std::chrono::steady_clock::now();
    ParallelFor(spilled.size(), static_cast<size_t>(ProfileThreads()),
                [&](size_t i) { settled[i] = spilled[i]->ValuesDict.Settle(); });
    if (!spilled.empty()) {
      LogDebug("merged the values written out during the pass in",
               std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()), "s");
    }
    for (size_t i = 0; i < spilled.size(); ++i) {
      if (!settled[i].ok()) {
        return Wrap("cannot merge the values of " + spilled[i]->FieldName + " written out during the pass",
                    settled[i].error());
      }
      LogDebug("values of", spilled[i]->FieldName, "written out during the pass and merged back:",
               static_cast<int>(spilled[i]->ValuesDict.size()));
    }
  }
  // An early stop is logged, not returned: the step goes on with the rows read so far and can
  // still succeed.
  if (!streamed.ok()) Log("profile pass stopped early for", ds.ID + ":", streamed.error());
  ingest::ReportMalformedRows(ds, prepared->Reader.malformed_rows());

  const bool overridesOn = ctx.RerunEnabled && ctx.OverrideRigidity == "hard";
  if (overridesOn) ApplyRerunOverrides(ctx, ds, set.Fields);

  // Fields whose type and structure are both locked keep them and skip
  // inference; a single lock survives inference.
  std::vector<model::FieldProfile*> chosen;
  // Copies of the locked values, taken because inference may overwrite the field's own; they are
  // put back right after it.
  struct Locked {
    model::FieldProfile* fp;
    std::optional<std::string> type, structure;
  };
  std::vector<Locked> locked;
  for (const auto& fp : set.Fields) {
    if (overridesOn && fp->LockedType && fp->LockedStructure) continue;
    chosen.push_back(fp.get());
    if (overridesOn && (fp->LockedType || fp->LockedStructure)) {
      locked.push_back({fp.get(), fp->LockedType ? std::optional(fp->InferredDataType) : std::nullopt,
                        fp->LockedStructure ? std::optional(fp->InferredStructure) : std::nullopt});
    }
  }
  // Settings that were never loaded (all zero) leave the built-in bands.
  const config::PurityConfig& purity = ctx.UserConfig->ProfileConfig.Purity;
  infer::InferTypeFromCollection(chosen, kTypeInferenceTopN, kUniquenessCheckRows,
                                 purity.PureCutoff > 0 ? &purity : nullptr, ProfileThreads());
  for (const auto& l : locked) {
    if (l.type) l.fp->InferredDataType = *l.type;
    if (l.structure) l.fp->InferredStructure = *l.structure;
  }
  {
    // A numeric column parses its whole dictionary: the columns go side by
    // side, largest dictionary first.
    std::vector<model::FieldProfile*> bySize;
    for (const auto& fp : set.Fields) bySize.push_back(fp.get());
    std::stable_sort(bySize.begin(), bySize.end(), [](const model::FieldProfile* a, const model::FieldProfile* b) {
      return a->ValuesDict.size() > b->ValuesDict.size();
    });
    ParallelFor(bySize.size(), static_cast<size_t>(ProfileThreads()),
                [&](size_t i) { bySize[i]->FinishNumericStats(); });
  }

  // Before Finish, which copies the record's FailedRatio.
  if (ctx.StagePlan.ScanStats) set.Record->CalcStats();
  tracker.Finish(set.Fields, *set.Record);

  // Cleared so that columns of an earlier run do not linger. The map is keyed by name: when two
  // columns share a header name, the later one is kept here.
  ds.Runtime->DataProfile.clear();
  for (const auto& fp : set.Fields) ds.Runtime->DataProfile[fp->FieldName] = fp;
  ds.Runtime->DSProfile = set.Record;
  return Status::Ok();
}

}  // namespace quorvel::profile
