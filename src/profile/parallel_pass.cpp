#include "profile/parallel_pass.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "profile/dictionary_shares.h"
#include "util/cache_lines.h"
#include "util/cpu_limit.h"
#include "util/logger.h"
#include "util/memory_limit.h"
#include "util/numbers.h"
#include "util/text.h"

namespace quorvel::profile {
namespace {

// What a dictionary entry costs, roughly: the entry, its share of the table
// and of the row list.
constexpr size_t kBytesPerEntry = 32;

// A growing column whose dictionary holds at least this share of its
// non-null cells at the uniqueness switch is near-unique: a table in memory
// would find few of its values again before writing them out. Two thirds:
// a value seen on average less than one and a half times costs a table in
// memory a miss for nearly every cell, and a column expected to outgrow its
// share writes those values out anyway. At 5 million rows of the
// generator's customers, dates of birth (70 % distinct at the switch) and
// balances (74 %) written through took 0.975 of the time and 168 MiB
// instead of 211 at the peak; postcodes (59 %) too took 1.04 of that.
constexpr double kNearUniqueShare = 2.0 / 3.0;

// A batch ends after this many rows or once its cells hold this many bytes,
// whichever comes first: small enough to stay in cache between the read and
// the column tasks, large enough that starting the tasks costs nothing.
constexpr size_t kBatchRows = 4096;
constexpr size_t kBatchBytes = 4u << 20;

// Rows copied out of the reader: exactly `columns` cells a row (cells beyond
// the header dropped, missing ones empty, as the single pass counts them).
struct RowBatch {
  int32_t firstRow = 0;
  size_t rows = 0;
  std::string bytes;
  std::vector<std::string_view> cells;     // into bytes, row-major, rows * columns
  // Of the cells, by the column tasks: column-major (column c's from
  // c * rows), so that no two tasks write into one cache line.
  std::vector<model::CellDigest> digests;
};

// Fills batches from the reader, keeping the single pass's row numbering and
// error handling: malformed rows are skipped (the reader counts them) and a
// failure of the input ends the reading with "read row <n>: <cause>".
class BatchReader {
 public:
  BatchReader(CsvReader& reader, size_t columns, int checkUnique, ProgressLine* progress,
              std::vector<model::RowCheckpoint>* checkpoints)
      : reader_(reader), columns_(columns), checkUnique_(checkUnique), progress_(progress), checkpoints_(checkpoints) {}

  bool done() const { return done_; }
  const Status& status() const { return status_; }
  // The reader's offset before the row of the uniqueness switch; 0 until
  // that row is read.
  uint64_t OffsetAtSwitch() const { return offsetAtSwitch_; }

  // Reads the next rows into `batch`. A batch never spans the row where the
  // uniqueness switch applies: that row starts a batch of its own.
  void Fill(RowBatch& batch) {
    batch.firstRow = nextRow_;
    batch.rows = 0;
    batch.bytes.clear();
    batch.cells.clear();
    // The offsets of UTF-16 input count transcoded bytes: no later reader
    // could start from them.
    if (checkpoints_ && !done_ && reader_.encoding() != TextEncoding::kUtf16Le &&
        reader_.encoding() != TextEncoding::kUtf16Be) {
      checkpoints_->push_back({static_cast<uint32_t>(nextRow_), reader_.resume_point()});
    }
    while (!done_ && batch.rows < kBatchRows && batch.bytes.size() < kBatchBytes) {
      if (nextRow_ == checkUnique_ && batch.rows > 0) break;
      if (nextRow_ == checkUnique_) offsetAtSwitch_ = reader_.offset();
      Result<bool> more = reader_.ReadRow();
      if (!more.ok()) {
        if (reader_.parse_error()) continue;
        status_ = Wrap("read row " + std::to_string(nextRow_), more.error());
        done_ = true;
        break;
      }
      if (!*more) {
        done_ = true;
        break;
      }
      if (progress_) progress_->Update(reader_.offset(), nextRow_);
      // The row's bytes are copied at once and its cells made views into
      // the copy; a cell that was unescaped apart from them is copied on
      // its own.
      const std::vector<std::string_view>& row = reader_.fields();
      const std::string_view text = reader_.row_text();
      const size_t rowAt = Append(batch, text);
      for (size_t c = 0; c < columns_; ++c) {
        const std::string_view cell = c < row.size() ? row[c] : std::string_view();
        // Unsigned: a cell before the row's bytes is far past their end.
        const uintptr_t inText = reinterpret_cast<uintptr_t>(cell.data()) - reinterpret_cast<uintptr_t>(text.data());
        if (cell.empty() || (inText <= text.size() && cell.size() <= text.size() - inText)) {
          batch.cells.emplace_back(batch.bytes.data() + rowAt + (cell.empty() ? 0 : inText), cell.size());
        } else {
          const size_t at = Append(batch, cell);
          batch.cells.emplace_back(batch.bytes.data() + at, cell.size());
        }
      }
      ++batch.rows;
      ++nextRow_;
    }
  }

 private:
  // Appends `bytes` to the batch's bytes and returns where they start. The
  // bytes move when they outgrow their buffer, which a reused batch does
  // only until it has held its largest rows; the views move with them.
  static size_t Append(RowBatch& batch, std::string_view bytes) {
    const size_t at = batch.bytes.size();
    const char* before = batch.bytes.data();
    batch.bytes.append(bytes);
    if (batch.bytes.data() != before) Rebase(batch, before);
    return at;
  }

  // Points the batch's views, made into the buffer that started at `old`
  // before the bytes moved, at the same places in the new one. The old
  // buffer is gone: only its address is used.
  static void Rebase(RowBatch& batch, const char* old) {
    const auto from = reinterpret_cast<uintptr_t>(old);
    for (std::string_view& cell : batch.cells) {
      const size_t offset = reinterpret_cast<uintptr_t>(cell.data()) - from;
      cell = std::string_view(batch.bytes.data() + offset, cell.size());
    }
  }

  CsvReader& reader_;
  const size_t columns_;
  const int checkUnique_;
  ProgressLine* const progress_;
  std::vector<model::RowCheckpoint>* const checkpoints_;
  int32_t nextRow_ = 0;
  bool done_ = false;
  uint64_t offsetAtSwitch_ = 0;
  Status status_ = Status::Ok();
};

}  // namespace

int ProfileThreads() {
  if (const auto n = WholeNumberSetting("QUORVEL_THREADS"); n && *n > 0) {
    return static_cast<int>(std::min<uint64_t>(*n, 256));
  }
  return UsableCores();
}

size_t DictionaryMemoryBudget() {
  constexpr size_t kMiB = size_t{1} << 20;
  if (const auto n = WholeNumberSetting("QUORVEL_DICTIONARY_MB")) {
    return static_cast<size_t>(std::min<uint64_t>(*n, uint64_t{1} << 30)) * kMiB;
  }
  constexpr uint64_t kDefaultBytes = 192 * kMiB;
  const uint64_t usable = UsableMemoryBytes();
  return static_cast<size_t>(usable == 0 ? kDefaultBytes : std::min(kDefaultBytes, usable / 4));
}

Status StreamProfileCSVParallel(CsvReader& reader, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                                model::RecordProfile& record, int checkUnique, int threads,
                                RowCompletionTracker* tracker, ProgressLine* progress,
                                DuplicateRowCounter* duplicates, uint64_t inputBytes,
                                std::vector<model::RowCheckpoint>* checkpoints, size_t dictionaryBytes) {
  const size_t columns = fields.size();
  if (columns < 2) {
    return StreamProfileCSV(reader, fields, record, checkUnique, tracker, progress, duplicates);
  }
  const int64_t malformedBefore = reader.malformed_rows().count;
  BatchReader input(reader, columns, checkUnique, progress, checkpoints);

  // The work is a stream of tasks: reading batch b, profiling column c of
  // batch b, and summing the rows of batch b (null cells, completion,
  // duplicate fingerprints) from the digests its column tasks left, so that
  // no cell is trimmed and hashed twice. Their order is what keeps the
  // single pass's result:
  //  - batches are read one after the other, into three slots, so batch b
  //    is read once the rows of batch b - 3 are summed;
  //  - each column takes its batches in order, one at a time;
  //  - the rows of a batch are summed in batch order, once every column of
  //    the batch is done;
  //  - the uniqueness switch is applied once every column has done the
  //    batches before the batch that starts at its row, and before any
  //    column starts that batch.
  // Nothing else waits: a thread done with its part of one batch takes on
  // the next, so the cores do not idle at the end of each batch while the
  // costliest column finishes. Threads take the read first (it feeds every
  // other task), then the sum, then the column of the earliest batch, the
  // costliest by its time on its last batch first.
  constexpr size_t kSlots = 3;
  RowBatch slots[kSlots];
  std::vector<double> cost(columns, 0.0);
  std::vector<size_t> order(columns);
  std::iota(order.begin(), order.end(), 0);
  // Dictionary sizes projected at the uniqueness switch, taken by each
  // column in its own task of the batch that starts there: sizing a table of
  // millions clears its memory, which the columns then do side by side.
  std::vector<size_t> reserve(columns, 0);
  std::vector<bool> nullColumns(columns, false);
  std::vector<uint64_t> nullMasks;
  // Each growing dictionary's share of `dictionaryBytes`, set at the
  // uniqueness switch (0: none; see DictionaryShares), and the columns that
  // could not write theirs out. The shares are fixed once set, since a
  // dictionary written out keeps the memory it had for the values to come.
  // Each column's dictionary size after the batch that passes half way to
  // the switch, which the shares use to judge its growth. A column's entry
  // in these is touched only by its own tasks and by the switch.
  std::vector<size_t> spillShares(columns, 0);
  std::vector<char> spillFailed(columns, 0);
  // The growing columns whose values were nearly all distinct at the
  // switch, and those of them expected to outgrow their shares: these write
  // their values through (ValueDictionary::WriteThrough) from the switch on,
  // and the rest share the budget. A near-unique column that outgrows its
  // share later (the input's size was not known) writes through from then.
  std::vector<char> nearUnique(columns, 0);
  std::vector<char> writeThrough(columns, 0);
  std::vector<DictionaryGrowth> growth(columns);
  const int32_t halfway = checkUnique / 2;

  std::mutex mu;
  std::condition_variable changed;
  // All below under `mu`; a slot's contents belong to the task that owns it.
  size_t read = 0;    // batches read
  size_t summed = 0;  // batches whose rows are summed
  bool reading = false, summing = false, ended = false;
  std::vector<size_t> nextBatch(columns, 0);  // by column: the batch it takes next
  std::vector<bool> busy(columns, false);
  std::vector<size_t> lastThread(columns, SIZE_MAX);
  size_t columnsDone[kSlots] = {};
  constexpr size_t kNoSwitch = SIZE_MAX;
  size_t switchBatch = kNoSwitch;
  bool switched = false;
  std::exception_ptr failure;

  enum class Kind { kNone, kRead, kSum, kColumn };
  struct Task {
    Kind kind = Kind::kNone;
    size_t batch = 0, column = 0;
    // A column task's dictionary share; 0 before the switch or without one.
    size_t spillShare = 0;
    // Whether the batch comes at or after the uniqueness switch.
    bool afterSwitch = false;
  };
  // The next task that may start, marked as started; kNone when there is
  // none yet. Applies the uniqueness switch when its turn has come.
  auto pick = [&](size_t me) -> Task {
    if (!reading && !ended && read < summed + kSlots) {
      reading = true;
      return {Kind::kRead, read, 0};
    }
    if (!summing && summed < read && columnsDone[summed % kSlots] == columns) {
      summing = true;
      return {Kind::kSum, summed, 0};
    }
    if (switchBatch != kNoSwitch && !switched) {
      bool ready = true;
      for (size_t c = 0; c < columns && ready; ++c) ready = nextBatch[c] == switchBatch && !busy[c];
      if (ready) {
        ApplyUniquenessSwitch(fields);
        // The rows the input should hold, judged from the bytes the rows so
        // far took (0: not known).
        const uint64_t before = input.OffsetAtSwitch();
        const auto rows = static_cast<uint64_t>(checkUnique);
        const uint64_t expectedRows =
            inputBytes > before && before > 0
                ? static_cast<uint64_t>(static_cast<double>(rows) * static_cast<double>(inputBytes) /
                                        static_cast<double>(before))
                : 0;
        if (expectedRows > 0) reserve = NearUniqueDictionarySizes(fields, rows, expectedRows);
        if (dictionaryBytes > 0) {
          for (size_t c = 0; c < columns; ++c) {
            growth[c].growing = fields[c]->Exact;
            growth[c].bytes = fields[c]->ValuesDict.MemoryBytes();
            growth[c].entries = fields[c]->ValuesDict.size();
            growth[c].rows = rows;
          }
          spillShares = DictionaryShares(growth, expectedRows, dictionaryBytes);
          bool through = false;
          for (size_t c = 0; c < columns; ++c) {
            const uint64_t valued = fields[c]->TotalCount - fields[c]->NullCount;
            nearUnique[c] = growth[c].growing && valued > 0 &&
                            static_cast<double>(growth[c].entries) >= kNearUniqueShare * static_cast<double>(valued);
            if (nearUnique[c] && ExpectedDictionaryBytes(growth[c], expectedRows) > static_cast<double>(spillShares[c])) {
              writeThrough[c] = 1;
              growth[c].growing = false;
              through = true;
              LogDebug("values of", fields[c]->FieldName, "are written out as they come from row", checkUnique);
            }
          }
          if (through) spillShares = DictionaryShares(growth, expectedRows, dictionaryBytes);
          for (size_t c = 0; c < columns; ++c) {
            // A table sized for more than fits the share would be written
            // out long before it filled.
            reserve[c] = std::min(reserve[c], spillShares[c] / kBytesPerEntry);
            if (growth[c].growing) {
              LogDebug("dictionary share of", fields[c]->FieldName, "(MiB):", spillShares[c] >> 20, "expected:",
                       static_cast<uint64_t>(ExpectedDictionaryBytes(growth[c], expectedRows)) >> 20,
                       "values at the switch:", growth[c].entries);
            }
          }
        }
        switched = true;
      }
    }
    // The earliest batch first; within it, a thread keeps to the columns it
    // had last, whose dictionaries are in its core's cache.
    size_t best = columns;
    bool bestMine = false;
    for (const size_t c : order) {
      const size_t b = nextBatch[c];
      if (busy[c] || b >= read || (b == switchBatch && !switched)) continue;
      const bool mine = lastThread[c] == me || lastThread[c] == SIZE_MAX;
      if (best == columns || b < nextBatch[best] || (b == nextBatch[best] && mine && !bestMine)) {
        best = c;
        bestMine = mine;
      }
    }
    if (best == columns) return {};
    busy[best] = true;
    lastThread[best] = me;
    const bool afterSwitch = switched && nextBatch[best] >= switchBatch;
    return {Kind::kColumn, nextBatch[best]++, best, afterSwitch ? spillShares[best] : 0, afterSwitch};
  };
  auto finished = [&] { return failure || (ended && !reading && summed == read); };
  // A batch's row-level figures (null cells, completion, duplicate
  // fingerprints), from the digests its column tasks left.
  std::vector<model::CellDigest> rowDigests(columns);
  auto sumRows = [&](const RowBatch& batch) {
    // Row r's digests, gathered from the columns'.
    auto digestsOf = [&](size_t r) {
      for (size_t c = 0; c < columns; ++c) rowDigests[c] = batch.digests[c * batch.rows + r];
      return std::span<const model::CellDigest>(rowDigests);
    };
    if (columns <= 64 && record.NumberOfFields == static_cast<int64_t>(columns)) {
      // The null cells of a row as the bits of a mask.
      nullMasks.resize(batch.rows);
      for (size_t r = 0; r < batch.rows; ++r) {
        const std::span<const model::CellDigest> row = digestsOf(r);
        uint64_t mask = 0;
        for (size_t c = 0; c < columns; ++c) mask |= static_cast<uint64_t>(row[c].Null) << c;
        nullMasks[r] = mask;
        if (duplicates) duplicates->AddDigests(row);
      }
      CountRowCompletions(record, nullMasks, tracker);
      return;
    }
    for (size_t r = 0; r < batch.rows; ++r) {
      const std::span<const model::CellDigest> row = digestsOf(r);
      // The cells AddToProfile counts as null; it fails none.
      int empty = 0;
      for (size_t c = 0; c < columns; ++c) {
        nullColumns[c] = row[c].Null;
        empty += row[c].Null;
      }
      CountRowCompletion(record, empty, 0, nullColumns, tracker);
      if (duplicates) duplicates->AddDigests(row);
    }
  };
  // Runs a task without the lock; returns what it learnt for the book-keeping.
  auto run = [&](const Task& task) -> double {
    RowBatch& batch = slots[task.batch % kSlots];
    const auto start = std::chrono::steady_clock::now();
    switch (task.kind) {
      case Kind::kRead:
        input.Fill(batch);
        batch.digests.resize(batch.rows * columns);
        break;
      case Kind::kSum:
        sumRows(batch);
        // The batch's last reader is done: its lines go back to memory
        // rather than stay in this core's cache and the column tasks'
        // cores, where the read task and the column tasks filling the slot
        // again would have to take each one back (at 5 million rows,
        // about a tenth of the pass's time on two cores).
        EvictLines(batch.bytes.data(), batch.bytes.size());
        EvictLines(batch.cells.data(), batch.cells.size() * sizeof(batch.cells[0]));
        EvictLines(batch.digests.data(), batch.digests.size() * sizeof(batch.digests[0]));
        break;
      case Kind::kColumn: {
        const size_t c = task.column;
        if (reserve[c] > 0) {
          fields[c]->ValuesDict.ExpectSize(reserve[c]);
          reserve[c] = 0;
        }
        model::FieldProfile& fp = *fields[c];
        if (task.afterSwitch && writeThrough[c] && !spillFailed[c] && !fp.ValuesDict.WritesThrough()) {
          if (Status s = fp.ValuesDict.WriteThrough(); !s.ok()) {
            spillFailed[c] = 1;
            Log("Warning: cannot write the values of", fp.FieldName, "out:", s.error());
          }
        }
        fp.AddCells(batch.cells.data() + c, columns, batch.rows, batch.firstRow,
                    batch.digests.data() + c * batch.rows);
        const auto end = static_cast<int32_t>(batch.firstRow + batch.rows);
        if (growth[c].earlierRows == 0 && batch.firstRow < halfway && end >= halfway && end < checkUnique) {
          growth[c].earlierRows = static_cast<uint64_t>(end);
          growth[c].earlierEntries = fp.ValuesDict.size();
        }
        if (task.spillShare > 0 && fp.Exact && !spillFailed[c] && fp.ValuesDict.MemoryBytes() > task.spillShare) {
          if (Status s = nearUnique[c] ? fp.ValuesDict.WriteThrough() : fp.ValuesDict.Spill(); !s.ok()) {
            // The column goes on in memory; when parts of it were written
            // out already, merging them back reports the failure.
            spillFailed[c] = 1;
            Log("Warning: cannot write the values of", fp.FieldName, "out:", s.error());
          }
        }
        break;
      }
      case Kind::kNone:
        break;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto done = [&](const Task& task, double seconds) {
    const RowBatch& batch = slots[task.batch % kSlots];
    switch (task.kind) {
      case Kind::kRead:
        reading = false;
        if (batch.rows > 0) {
          columnsDone[task.batch % kSlots] = 0;
          if (batch.firstRow == checkUnique) switchBatch = task.batch;
          ++read;
        }
        if (batch.rows == 0 || input.done()) ended = true;
        break;
      case Kind::kSum:
        summing = false;
        ++summed;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
        break;
      case Kind::kColumn:
        busy[task.column] = false;
        cost[task.column] = seconds;
        ++columnsDone[task.batch % kSlots];
        break;
      case Kind::kNone:
        break;
    }
  };
  auto work = [&](size_t me) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      Task task;
      while (!finished() && (task = pick(me)).kind == Kind::kNone) changed.wait(lock);
      if (finished()) break;
      lock.unlock();
      double seconds = 0;
      try {
        seconds = run(task);
      } catch (...) {
        lock.lock();
        if (!failure) failure = std::current_exception();
        changed.notify_all();
        break;
      }
      lock.lock();
      done(task, seconds);
      changed.notify_all();
    }
  };
  {
    std::vector<std::jthread> helpers;
    // No more tasks than this are ever under way at once.
    const size_t useful = std::min(static_cast<size_t>(std::max(threads, 1)), columns + 2);
    for (size_t t = 1; t < useful; ++t) helpers.emplace_back(work, t);
    work(0);
  }
  if (failure) std::rethrow_exception(failure);
  record.MalformedRows += reader.malformed_rows().count - malformedBefore;
  return input.status();
}

}  // namespace quorvel::profile
