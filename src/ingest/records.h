// Reading delimited text: the header preparation the profile step streams
// behind, and the record builder the flow engine's input loader uses.
#pragma once

#include <istream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/data_source_runtime.h"
#include "model/record_set.h"
#include "run/runtime_context.h"
#include "config/tenant_config.h"
#include "util/csv_reader.h"
#include "util/error.h"

namespace quorvel::ingest {

// A reader positioned after the header row, and the header normalised
// (byte-order mark removed, trimmed, empty cells named "col_<n>") and made
// distinct ("id, id, id" -> "id, id_2, id_3").
struct PreparedCsv {
  CsvReader Reader;
  std::vector<std::string> Header;
};

// Size of the read buffer of the profile path.
inline constexpr size_t kProfileBufferSize = size_t{1} << 20;

// Prepares a reader that accepts any field count over an open file
// descriptor, a stream or text in memory. Fails with "read header: <cause>".
Result<PreparedCsv> PrepareCSV(int fd, char delimiter);
Result<PreparedCsv> PrepareCSV(std::string_view text, char delimiter);

// All rows of a delimited text, the delimiter they were read with, and the
// rows left out as malformed.
struct CsvRows {
  std::vector<std::vector<std::string>> Rows;
  char Delimiter = ',';
  CsvMalformedRows Malformed;
};

// Reads all remaining rows. A malformed row, and with a reader that wants a
// fixed field count a row of another width, is skipped and counted in
// `Malformed`; the other rows are kept. A failure of the input is logged
// ("Error reading CSV data:") and returned.
Result<CsvRows> GetRecordsFromReader(CsvReader& reader, char delimiter);

// All rows of a data source's input (see SourceInput: kept bytes, an
// attached stream, which is dropped once read, or its file); rows whose
// width differs from the first row's are skipped and counted.
Result<CsvRows> GetCSVRecords(config::DataSource& ds);

// All rows of a text, with its inferred delimiter.
Result<CsvRows> ProcessText(std::string_view text);

// How the messages name a data source: the file path for a file, "pasted
// text" for text, the display name for a stream.
std::string SourceLabel(const config::DataSource& ds);

// Tells the user about the rows skipped while reading `ds`, when there are
// any: a warning on standard output naming the source, the count, the first
// lines and the first fault (see Warn).
void ReportMalformedRows(const config::DataSource& ds, const CsvMalformedRows& malformed);

// Records from `rows`, starting at row `Config.Skip`: every row is a record,
// a one-column row included; values are trimmed of blanks; values beyond
// `fields` are dropped and missing ones are empty; a later column of the same
// name wins over an earlier one.
std::shared_ptr<model::RecordSet> CreateDataMap(const std::vector<std::vector<std::string>>& rows,
                                                 const std::vector<std::string>& fields,
                                                 const config::DataSource& ds);

struct LoadedRecords {
  std::shared_ptr<model::RecordSet> Records;
  char Delimiter = ',';
  int64_t MalformedRows = 0;  // rows skipped (and reported) while reading
};

// Loads a "csv" (file or stream) or "text" data source's records: sets its
// delimiter and field names (from the header row, or from its column
// template) and returns the records. Skipped rows are reported
// (ReportMalformedRows) and counted.
Result<LoadedRecords> ProcessCSVFile(config::DataSource& ds, run::RuntimeContext& ctx);

// Loads a profiled data source's records for the steps that need rows
// (matching, relationships): the input is read again (file, pasted text, or
// the stream bytes the profile step kept), the header row is skipped, and
// each row becomes a record keyed by the profile's field names
// (`Runtime.Fields`). Rows of any width are kept: missing cells are empty,
// extra cells are dropped; values are trimmed of blanks. Malformed rows are
// skipped as in the profile pass, which reported them, and take no record
// number; a failure of the input is returned.
Result<std::shared_ptr<model::RecordSet>> LoadProfiledRecords(const config::DataSource& ds);

// Reads a profiled data source's records as LoadProfiledRecords does, but
// keeps none of them: `visit` gets each record's row number (from 0, the
// header not counted) and its values, one per profile field, valid only
// during the call. A source that cannot be opened, an unreadable header and a
// failure of the input are errors; malformed rows are skipped as above (and
// logged), and counted in `*malformed` when given. When `done` is given and
// returns true after a record, reading stops there: the rest of the input is
// not read, and its malformed rows are neither counted nor logged (the
// profile pass reported them).
using RecordVisitor = std::function<void(uint32_t row, std::span<const std::string_view> values)>;
Status ForEachProfiledRecord(const config::DataSource& ds, const RecordVisitor& visit,
                             CsvMalformedRows* malformed = nullptr, const std::function<bool()>& done = {});

// A stretch of a profiled source's records that can be read apart from the
// rest: the rows from the checkpoint `From` up to the input offset `End`,
// where the next stretch starts (the last one reads to the end of the
// input).
struct RecordStretch {
  model::RowCheckpoint From;
  uint64_t End = UINT64_MAX;
};

// The source's records cut, at the checkpoints its profile pass left
// (Runtime.RowCheckpoints), into stretches of at least `bytes` of input each
// (the last may be shorter), in row order. Empty when the pass left none:
// the input can then only be read from its start.
std::vector<RecordStretch> RecordStretches(const config::DataSource& ds, uint64_t bytes);

// ForEachProfiledRecord over one stretch: its own reader over its own
// opening of the input, so stretches can be read side by side; row numbers
// are the profile's. Malformed rows are skipped and counted in `*malformed`
// but not logged: whoever reads every stretch logs them all at once
// (LogSkippedRecords).
Status ForEachProfiledRecordIn(const config::DataSource& ds, const RecordStretch& stretch,
                               const RecordVisitor& visit, CsvMalformedRows* malformed = nullptr,
                               const std::function<bool()>& done = {});

// The log line about the malformed rows skipped in a whole reading of the
// records of `ds` (none: nothing is logged).
void LogSkippedRecords(const config::DataSource& ds, const CsvMalformedRows& malformed);

}  // namespace quorvel::ingest
