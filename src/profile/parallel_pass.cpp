#include "profile/parallel_pass.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "util/parallel_for.h"
#include "util/text.h"

namespace quorvel::profile {
namespace {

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
  std::vector<model::CellDigest> digests;  // of the cells, by the column tasks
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
  if (const char* configured = std::getenv("QUORVEL_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(configured, &end, 10);
    if (end != configured && *end == '\0' && n > 0) return static_cast<int>(std::min<long>(n, 256));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Status StreamProfileCSVParallel(CsvReader& reader, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                                model::RecordProfile& record, int checkUnique, int threads,
                                RowCompletionTracker* tracker, ProgressLine* progress,
                                DuplicateRowCounter* duplicates, uint64_t inputBytes,
                                std::vector<model::RowCheckpoint>* checkpoints) {
  const size_t columns = fields.size();
  if (columns < 2) {
    return StreamProfileCSV(reader, fields, record, checkUnique, tracker, progress, duplicates);
  }
  const int64_t malformedBefore = reader.malformed_rows().count;
  BatchReader input(reader, columns, checkUnique, progress, checkpoints);

  // Tasks of a batch: one per column, then reading the next batch, then the
  // row-level figures of the batch before, from the digests its column tasks
  // left (so that no cell is trimmed and hashed twice). Each keeps the time
  // it took on the last batch, and the costliest start first. Three batches
  // turn: the one counted, the one read, and the one whose rows are summed.
  const size_t readTask = columns;
  const size_t rowTask = columns + 1;
  const size_t tasks = columns + 2;
  std::vector<double> cost(tasks, 0.0);
  std::vector<size_t> order(tasks);
  std::iota(order.begin(), order.end(), 0);

  std::vector<bool> nullColumns(columns, false);
  auto countRows = [&](const RowBatch& batch) {
    for (size_t r = 0; r < batch.rows; ++r) {
      const std::span<const model::CellDigest> row(batch.digests.data() + r * columns, columns);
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
  // Dictionary sizes projected at the uniqueness switch, taken by each
  // column in its own task of the batch that starts there: sizing a table of
  // millions clears its memory, which the columns then do side by side.
  std::vector<size_t> reserve(columns, 0);
  auto profileColumn = [&](RowBatch& batch, size_t c) {
    if (reserve[c] > 0) {
      fields[c]->ValuesDict.ExpectSize(reserve[c]);
      reserve[c] = 0;
    }
    fields[c]->AddCells(batch.cells.data() + c, columns, batch.rows, batch.firstRow, batch.digests.data() + c);
  };

  RowBatch batches[3];
  input.Fill(batches[0]);
  // The batch whose rows are summed in this round; none in the first.
  RowBatch* summed = nullptr;
  for (int current = 0; batches[current].rows > 0 || summed != nullptr; current = (current + 1) % 3) {
    RowBatch& batch = batches[current];
    RowBatch& next = batches[(current + 1) % 3];
    next.rows = 0;
    batch.digests.resize(batch.rows * columns);
    if (batch.rows > 0 && batch.firstRow == checkUnique) {
      ApplyUniquenessSwitch(fields);
      // The rows to come, judged from the bytes the rows so far took.
      const uint64_t before = input.OffsetAtSwitch();
      if (inputBytes > before && before > 0) {
        const auto rows = static_cast<uint64_t>(checkUnique);
        reserve = NearUniqueDictionarySizes(
            fields, rows, static_cast<uint64_t>(static_cast<double>(rows) * static_cast<double>(inputBytes) /
                                                static_cast<double>(before)));
      }
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
    ParallelFor(tasks, static_cast<size_t>(threads), [&](size_t i) {
      const size_t task = order[i];
      const auto start = std::chrono::steady_clock::now();
      if (task == readTask) {
        if (batch.rows > 0 && !input.done()) input.Fill(next);
      } else if (task == rowTask) {
        if (summed != nullptr) countRows(*summed);
      } else if (batch.rows > 0) {
        profileColumn(batch, task);
      }
      cost[task] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    summed = batch.rows > 0 ? &batch : nullptr;
  }
  record.MalformedRows += reader.malformed_rows().count - malformedBefore;
  return input.status();
}

}  // namespace quorvel::profile
