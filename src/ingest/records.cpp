/*
 * Reads delimited text into records in two ways. ProcessCSVFile collects all rows in memory, with
 * a reader that wants a fixed width, and then has CreateDataMap turn them into a record set. The
 * profiled path streams instead: it reads the input again with the options PrepareCSV uses and
 * hands each row to a visitor, over the whole input or one stretch of it. Both paths meet in the
 * data source, whose Runtime->Fields and Config.Delimiter must be set before a profiled read,
 * since these decide the columns and how rows are split.
 */
#include "ingest/records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "ingest/delimiter.h"
#include "ingest/header.h"
#include "ingest/source_input.h"
#include "model/field_profile.h"
#include "util/logger.h"
#include "util/text_format.h"

namespace quorvel::ingest {
namespace {

// Far smaller than kProfileBufferSize, which is 1 MiB.
constexpr size_t kRecordBufferSize = 4096;

// Takes the reader by value and moves it into the result, so the caller goes on at the first row
// after the header. Input without any row fails with "EOF" as the cause, not with an empty header.
Result<PreparedCsv> ReadHeader(CsvReader reader) {
  Result<bool> row = reader.ReadRow();
  if (!row.ok()) return Wrap("read header", row.error());
  if (!*row) return Wrap("read header", Error("EOF"));
  std::vector<std::string> cells(reader.fields().begin(), reader.fields().end());
  std::vector<std::string> header = normalizeHeader(cells);
  dedupeHeader(header);
  return PreparedCsv{std::move(reader), std::move(header)};
}

// Shared by PrepareCSV and ReadProfiledRecords: both must accept the same rows, or the row numbers
// of a later read would drift from those of the profile.
CsvOptions ProfileOptions(char delimiter) {
  return CsvOptions{delimiter, FieldCountMode::kVariable, kProfileBufferSize};
}

// With a fixed field count, a row of another width counts as malformed and is left out, where the
// profile options would keep it.
CsvOptions RecordOptions(char delimiter) { return CsvOptions{delimiter, FieldCountMode::kFixed, kRecordBufferSize}; }

// Strips spaces only; tabs and other white space stay part of the value.
std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// Field names of a column template: one entry per template entry, each name
// at the column index its key gives.
std::vector<std::string> TemplateFields(const config::Config* cfg, const std::string& name) {
  if (cfg == nullptr) return {};
  auto it = cfg->MapTemplates.find(name);
  if (it == cfg->MapTemplates.end()) {
    // No exact match: look again without regard to case. The loop does not stop at a hit, so of
    // several such names the last in map order is taken.
    for (auto t = cfg->MapTemplates.begin(); t != cfg->MapTemplates.end(); ++t) {
      if (EqualsIgnoreCase(t->first, name)) it = t;
    }
  }
  if (it == cfg->MapTemplates.end()) return {};
  std::vector<std::string> fields(it->second.size());
  for (const auto& [key, field] : it->second) {
    char* end = nullptr;
    long index = std::strtol(key.c_str(), &end, 10);
    // The key must be a number to its last character, which rules out "" and "3x". The index must
    // also be below the number of entries: with keys "0", "1" and "5" there are three slots, "5"
    // is ignored and slot 2 stays empty.
    if (end != key.c_str() && *end == '\0' && index >= 0 && static_cast<size_t>(index) < fields.size()) {
      fields[static_cast<size_t>(index)] = field;
    }
  }
  return fields;
}

}  // namespace

Result<PreparedCsv> PrepareCSV(int fd, char delimiter) {
  return ReadHeader(CsvReader::FromFd(fd, ProfileOptions(delimiter)));
}
Result<PreparedCsv> PrepareCSV(std::string_view text, char delimiter) {
  return ReadHeader(CsvReader::FromMemory(text, ProfileOptions(delimiter)));
}

Result<CsvRows> GetRecordsFromReader(CsvReader& reader, char delimiter) {
  LogDebug("Getting records", static_cast<int>(delimiter));
  CsvRows out;
  out.Delimiter = delimiter;
  for (;;) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      // A malformed row (or one of another width) is skipped and counted by
      // the reader; a failure of the input ends the read.
      if (reader.parse_error()) continue;
      Log("Error reading CSV data:", more.error());
      return more.error();
    }
    if (!*more) break;
    // Copied into strings of their own, so the rows outlive the reader and its input.
    out.Rows.emplace_back(reader.fields().begin(), reader.fields().end());
  }
  // Taken after the loop, when the count covers the whole read.
  out.Malformed = reader.malformed_rows();
  LogDebug("record count in GetRecords:", static_cast<int>(out.Rows.size()), static_cast<int>(delimiter));
  return out;
}

// Still names a stream by its display name after GetCSVRecords has dropped ds.Stream, because the
// kept StreamBytes mark it as one. An empty display name falls back to the ID.
std::string SourceLabel(const config::DataSource& ds) {
  if (ds.Config.Type == "text") return "pasted text";
  // A file source is named by its path; a stream (its bytes kept, or read
  // by the record builder) by its display name.
  if (ds.Config.Type == "csv" && !ds.Runtime->StreamBytes && !ds.Stream && !ds.Config.ConnectionString.empty()) {
    return ds.Config.ConnectionString;
  }
  return ds.Config.Name.empty() ? ds.ID : ds.Config.Name;
}

void ReportMalformedRows(const config::DataSource& ds, const CsvMalformedRows& malformed) {
  if (malformed.count == 0) return;
  std::string message = SourceLabel(ds) + ": skipped " + malformed.Summary();
  if (malformed.first) message += "; the first: " + malformed.first->ToString();
  Warn(message);
}

Result<CsvRows> GetCSVRecords(config::DataSource& ds) {
  Result<SourceInput> input = SourceInput::Open(ds);
  ds.Stream.reset();  // read whole; the kept bytes stand in for it
  if (!input.ok()) {
    Log("Error opening CSV file:", input.error());
    return input.error();
  }
  char delimiter = input->InferDelimiter();
  // The reader runs over `input`, which must stay in scope until the rows are copied out.
  CsvReader reader = input->Reader(RecordOptions(delimiter));
  return GetRecordsFromReader(reader, delimiter);
}

Result<CsvRows> ProcessText(std::string_view text) {
  char delimiter = InferDelimiter(DelimiterSample(text));
  CsvReader reader = CsvReader::FromMemory(text, RecordOptions(delimiter));
  return GetRecordsFromReader(reader, delimiter);
}

std::shared_ptr<model::RecordSet> CreateDataMap(const std::vector<std::vector<std::string>>& rows,
                                                 const std::vector<std::string>& fields,
                                                 const config::DataSource& ds) {
  // Distinct names in column order; each takes the last column of its name.
  std::vector<std::string> names;
  // For each entry of `names`, the column its value is read from. Fields "a, b, a" give names "a,
  // b" and columns 2 and 1: the name keeps its first place but takes its last column.
  std::vector<size_t> source_column;
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t at = 0;
    while (at < names.size() && names[at] != fields[i]) ++at;
    if (at == names.size()) {
      names.push_back(fields[i]);
      source_column.push_back(i);
    } else {
      source_column[at] = i;
    }
  }
  auto records = std::make_shared<model::RecordSet>(names);
  // Counts from the first row read, the header included, so 1 leaves out just the header. A
  // negative value acts as 0.
  size_t start = ds.Config.Skip > 0 ? static_cast<size_t>(ds.Config.Skip) : 0;
  // `trimmed` owns the text and `values` points into it. Both are reused, so the views hold only
  // until the next row is trimmed.
  std::vector<std::string> trimmed(names.size());
  std::vector<std::string_view> values(names.size());
  for (size_t r = start; r < rows.size(); ++r) {
    const auto& row = rows[r];
    for (size_t f = 0; f < names.size(); ++f) {
      size_t col = source_column[f];
      trimmed[f] = col < row.size() ? TrimBlanks(row[col]) : std::string();
      values[f] = trimmed[f];
    }
    records->AddRow(values);
  }
  return records;
}

Result<LoadedRecords> ProcessCSVFile(config::DataSource& ds, run::RuntimeContext& ctx) {
  // Any type other than "csv" is read as text held in the connection string itself.
  Result<CsvRows> rows = ds.Config.Type == "csv" ? GetCSVRecords(ds) : ProcessText(ds.Config.ConnectionString);
  if (!rows.ok()) {
    Log("Error processing csv or text", rows.error());
    return Wrap("load records of " + ds.ID, rows.error());
  }
  ReportMalformedRows(ds, rows->Malformed);
  // Kept for later passes: ReadProfiledRecords splits rows with this delimiter.
  ds.Config.Delimiter = rows->Delimiter;
  LoadedRecords out;
  out.Delimiter = rows->Delimiter;
  out.MalformedRows = rows->Malformed.count;
  // Without rows there is no header to name fields from; Runtime->Fields keeps what it held.
  if (rows->Rows.empty()) {
    out.Records = std::make_shared<model::RecordSet>();
    return out;
  }
  if (ds.Config.HasDynamicTemplate) {
    // The names come from the first row whatever Config.Skip says; Skip only decides which rows
    // become records.
    ds.Runtime->Fields = CreateDynamicFieldNames(rows->Rows.front());
    std::string list;
    for (const auto& f : ds.Runtime->Fields) list += (list.empty() ? "" : " ") + f;
    LogDebug("in dynamic template field creation", static_cast<int>(ds.Runtime->Fields.size()), "[" + list + "]");
  } else {
    LogDebug("Using static fields");
    ds.Runtime->Fields = TemplateFields(ctx.TenantConfig.get(), ds.Config.MapTemplate);
  }
  out.Records = CreateDataMap(rows->Rows, ds.Runtime->Fields, ds);
  return out;
}

namespace {

// Visits the records `reader` reads until the input offset `end`, the
// first numbered `row`; the header first when `header` is set. True when
// `done` stopped the reading.
bool VisitProfiledRecords(const config::DataSource& ds, CsvReader& reader, bool header, uint32_t row, uint64_t end,
                          const RecordVisitor& visit, const std::function<bool()>& done, Status& result) {
  const size_t width = ds.Runtime->Fields.size();
  std::vector<std::string_view> values(width);
  // Checked before each read, so a row that starts before `end` is read whole and one that starts
  // at `end` is left to the next stretch. With UINT64_MAX the end of the input stops the loop.
  while (reader.offset() < end) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      // As in the profile pass, a malformed row is skipped (the reader counts
      // it) and takes no row number, so the numbers match the profile's.
      if (reader.parse_error() && !header) continue;
      // A header that cannot be parsed is an error, unlike a later malformed row: skipping it
      // would make the first record pass for the header.
      result = Wrap(std::string(header ? "read header of " : "load records of ") + ds.ID, more.error());
      Log("Error reading CSV data:", result.error());
      return false;
    }
    if (!*more) return false;
    if (header) {
      header = false;
      continue;
    }
    const auto& cells = reader.fields();
    for (size_t i = 0; i < width; ++i) {
      std::string_view v = i < cells.size() ? cells[i] : std::string_view();
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      // A view into the reader's current row, trimmed without a copy, hence valid only during the
      // visit.
      values[i] = v;
    }
    // Only visited records take a number: for a header, row A, a malformed row and row B, A is 0
    // and B is 1.
    visit(row++, values);
    // Asked after the visit, so the record that satisfies `done` has already been delivered.
    if (done && done()) return true;
  }
  return false;
}

// The records of `ds` from the start of its input, header first, or those of
// `stretch` alone. The malformed rows skipped are logged when `logSkipped`
// is set and the reading went to its end (rather than `done` stopping it).
Status ReadProfiledRecords(const config::DataSource& ds, const RecordStretch* stretch, const RecordVisitor& visit,
                           CsvMalformedRows* malformed, const std::function<bool()>& done, bool logSkipped) {
  // An unset delimiter (0) falls back to a comma.
  const char delimiter = ds.Config.Delimiter ? static_cast<char>(ds.Config.Delimiter) : ',';
  Result<SourceInput> input = SourceInput::Open(ds);
  if (!input.ok()) return input.error();
  const CsvOptions options = ProfileOptions(delimiter);
  // Declared after `input` and so destroyed before it, as the reader needs. A stretch resumes at
  // its checkpoint, past the header, so no header is expected there.
  CsvReader reader = stretch ? input->ReaderFrom(stretch->From.At, options) : input->Reader(options);
  Status result = Status::Ok();
  const bool stopped = stretch
                           ? VisitProfiledRecords(ds, reader, false, stretch->From.Row, stretch->End, visit, done, result)
                           : VisitProfiledRecords(ds, reader, true, 0, UINT64_MAX, visit, done, result);
  // A read ended by an input failure did not stop through `done`, so its skipped rows are logged
  // too.
  if (logSkipped && !stopped) LogSkippedRecords(ds, reader.malformed_rows());
  // Filled in after an early stop or a failure as well, but left untouched when the input could
  // not be opened.
  if (malformed) *malformed = reader.malformed_rows();
  return result;
}

}  // namespace

void LogSkippedRecords(const config::DataSource& ds, const CsvMalformedRows& malformed) {
  if (malformed.count > 0) Log("skipped in the records of", ds.ID + ":", malformed.Summary());
}

Status ForEachProfiledRecord(const config::DataSource& ds, const RecordVisitor& visit, CsvMalformedRows* malformed,
                             const std::function<bool()>& done) {
  return ReadProfiledRecords(ds, nullptr, visit, malformed, done, true);
}

std::vector<RecordStretch> RecordStretches(const config::DataSource& ds, uint64_t bytes) {
  std::vector<RecordStretch> stretches;
  for (const model::RowCheckpoint& at : ds.Runtime->RowCheckpoints) {
    // Checkpoints too close to the start of the current stretch are passed over. With `bytes` 100
    // and checkpoints at 0, 40, 100 and 130, the stretches are 0 to 100 and 100 to the end. The
    // subtraction is unsigned and relies on ascending offsets.
    if (!stretches.empty() && at.At.offset - stretches.back().From.At.offset < bytes) continue;
    if (!stretches.empty()) stretches.back().End = at.At.offset;
    // Open-ended until a later checkpoint closes it, so the last stretch runs to the end of the
    // input.
    stretches.push_back({at, UINT64_MAX});
  }
  return stretches;
}

Status ForEachProfiledRecordIn(const config::DataSource& ds, const RecordStretch& stretch, const RecordVisitor& visit,
                               CsvMalformedRows* malformed, const std::function<bool()>& done) {
  return ReadProfiledRecords(ds, &stretch, visit, malformed, done, false);
}

Result<std::shared_ptr<model::RecordSet>> LoadProfiledRecords(const config::DataSource& ds) {
  auto records = std::make_shared<model::RecordSet>(ds.Runtime->Fields);
  // The profile counted the rows already; sizing once spares the copies of
  // a growing table.
  if (ds.Runtime->DSProfile && ds.Runtime->DSProfile->TotalCount > 0) {
    records->Reserve(static_cast<size_t>(ds.Runtime->DSProfile->TotalCount));
  }
  Status st = ForEachProfiledRecord(ds, [&](uint32_t, std::span<const std::string_view> values) {
    records->AddRow(values);
  });
  // A failure part way through discards the records read so far; callers get all of them or an
  // error.
  if (!st.ok()) return st.error();
  return records;
}

}  // namespace quorvel::ingest
