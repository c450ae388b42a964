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

// All rows of a delimited text, and the delimiter they were read with.
struct CsvRows {
  std::vector<std::vector<std::string>> Rows;
  char Delimiter = ',';
};

// Reads all remaining rows. A malformed input (including, for a reader of
// fixed width, a row whose width differs from the first) is an error, never
// a short or empty result.
Result<CsvRows> GetRecordsFromReader(CsvReader& reader, char delimiter);

// All rows of a data source's input (see SourceInput: kept bytes, an
// attached stream, which is dropped once read, or its file); every row must
// have the first row's width. Fails when the input cannot be opened or read
// or is malformed.
Result<CsvRows> GetCSVRecords(config::DataSource& ds);

// All rows of a text, with its inferred delimiter; fails as
// GetRecordsFromReader does.
Result<CsvRows> ProcessText(std::string_view text);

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
};

// Loads a "csv" (file or stream) or "text" data source's records: sets its
// delimiter and field names (from the header row, or from its column
// template) and returns the records. An input that cannot be opened or is
// malformed is an error naming the data source; no partial records are
// returned.
Result<LoadedRecords> ProcessCSVFile(config::DataSource& ds, run::RuntimeContext& ctx);

// Loads a profiled data source's records for the steps that need rows
// (matching, relationships): the input is read again (file, pasted text, or
// the stream bytes the profile step kept), the header row is skipped, and
// each row becomes a record keyed by the profile's field names
// (`Runtime.Fields`). Rows of any width are kept: missing cells are empty,
// extra cells are dropped; values are trimmed of blanks. A malformed row ends
// the read (logged); the records before it are kept.
Result<std::shared_ptr<model::RecordSet>> LoadProfiledRecords(const config::DataSource& ds);

// Reads a profiled data source's records as LoadProfiledRecords does, but
// keeps none of them: `visit` gets each record's row number (from 0, the
// header not counted) and its values, one per profile field, valid only
// during the call. A source that cannot be opened is an error; a malformed
// row ends the read as above.
using RecordVisitor = std::function<void(uint32_t row, std::span<const std::string_view> values)>;
Status ForEachProfiledRecord(const config::DataSource& ds, const RecordVisitor& visit);

}  // namespace quorvel::ingest
