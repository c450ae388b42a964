// The profile pass on several cores, column by column.
//
// The rows of a source are read in batches (their cells copied out of the
// reader's buffer). The work on a batch is split into tasks: one per column
// (every cell of that column, in row order, into its FieldProfile) and one
// for the row-level figures (completion, population, duplicate
// fingerprints); reading a batch is a task too. Each column takes the
// batches in order, and the row-level figures are summed batch after batch,
// so every column and the row-level figures see their input in exactly the
// order of the single pass (StreamProfileCSV): the result is the same, byte
// for byte, on any number of threads, with no merging of partial results and
// no extra copy of any dictionary. The uniqueness switch falls between two
// batches, at the row where the single pass applies it, with every column
// stopped there.
//
// Threads take tasks as they become free (up to three batches are in
// flight), not batch by batch, so no core waits for the costliest column of
// a batch before starting on the next; columns start costliest first (as
// measured on their last batch), which keeps two cores busy on files of a
// dozen columns or more. Among the columns of the earliest batch a thread
// takes those it had last, whose dictionaries are in its core's cache.
#pragma once

#include <memory>
#include <vector>

#include "model/data_source_runtime.h"
#include "model/field_profile.h"
#include "profile/duplicate_rows.h"
#include "profile/profile_step.h"
#include "util/csv_reader.h"
#include "util/error.h"
#include "util/progress.h"

namespace quorvel::profile {

// Threads for one profile pass: QUORVEL_THREADS when set to a positive
// number, else one per core the process may use (UsableCores: the CPUs of
// its affinity mask, held to its control groups' CPU quota).
int ProfileThreads();

// Memory the value dictionaries of one profile pass may hold together, in
// bytes: QUORVEL_DICTIONARY_MB mebibytes when set (0 for no limit), else
// 192 MiB, or a quarter of the memory the process may use when that is less
// (UsableMemoryBytes: the machine's, or its control group's limit). The
// dictionaries of a million rows of a dozen columns fit 192 MiB and are
// never written out; at 5 million rows they would take 700 MiB, and writing
// them out keeps the run near 225 MiB for about a twentieth more time (set 0
// to trade the memory for that time).
size_t DictionaryMemoryBudget();

// StreamProfileCSV's contract, on up to `threads` threads (the caller's
// among them; with one, the batches are done on the caller's thread alone).
// With one column it is StreamProfileCSV. When `checkpoints` is given, the
// place where each batch starts is appended to it (UTF-8 input of two
// columns or more; see model::RowCheckpoint).
//
// `dictionaryBytes` (0: no limit) bounds the memory of the dictionaries
// that keep growing after the uniqueness switch: each such column gets a
// share, after what it is expected to need by the end of the input
// (DictionaryShares; `inputBytes` tells how many rows are still to come), and
// a column whose dictionary outgrows it writes it out
// (ValueDictionary::Spill) after a batch. A column of nearly unique values
// that would outgrow its share writes its values through instead
// (ValueDictionary::WriteThrough) and takes no share: from the switch when
// the input's size tells, else from when it outgrows its share. The caller
// settles the dictionaries (ValueDictionary::Settle) before reading them;
// settled, they are what they would have been without the limit. A column
// whose dictionary cannot be written out goes on in memory, with a warning
// (and a failure to settle when it had written parts out before).
Status StreamProfileCSVParallel(CsvReader& reader, const std::vector<std::shared_ptr<model::FieldProfile>>& fields,
                                model::RecordProfile& record, int checkUnique, int threads,
                                RowCompletionTracker* tracker = nullptr, ProgressLine* progress = nullptr,
                                DuplicateRowCounter* duplicates = nullptr, uint64_t inputBytes = 0,
                                std::vector<model::RowCheckpoint>* checkpoints = nullptr,
                                size_t dictionaryBytes = 0);

}  // namespace quorvel::profile
