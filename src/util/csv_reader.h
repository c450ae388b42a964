// CsvReader: the program's one reader of delimited text. Every file that is
// profiled streams through it, so it is built for throughput: one read buffer
// allocated up front and reused, fields handed out as views, no allocation per
// row or field once the buffers have warmed up.
//
// Format (RFC 4180 with the usual relaxations):
//   - Fields are separated by a single-byte delimiter (',' by default) and
//     rows end with LF or CR LF. A CR immediately before the LF is dropped;
//     any other CR is data. A CR that is the very last byte of the input is
//     dropped as well.
//   - A field that starts with '"' is quoted: it may contain the delimiter,
//     line breaks and doubled quotes ("" reads as "). CR LF inside a quoted
//     field reads as LF. After the closing quote only the delimiter, a line
//     end or the end of the input may follow.
//   - A '"' anywhere in a field that did not start with one is an error.
//   - Blank lines (nothing but LF or CR LF) are skipped; a line holding just
//     `""` is a row of one empty field. Leading blanks are part of the value.
//   - "a," is two fields, the second empty. The last row needs no line end;
//     an empty last line is not a row.
//   - No other processing: no trimming, no byte-order-mark removal, no
//     encoding checks.
//
// Errors. A malformed field ends the reading: ReadRow returns the error and
// keeps returning it. The message names the physical line and the 1-based
// byte column of the fault, and the record's first line when that differs:
//   parse error on line 3, column 5: bare " in non-quoted field
//   record on line 2; parse error on line 3, column 2: extraneous or missing " in quoted field
// For a bare quote the column is that quote's; for text after a closing quote
// it is the closing quote's; for a quoted field still open at the end of the
// input it is the end of the input. With FieldCountMode::kFixed a row whose
// width differs from the first row's fails with
//   record on line 4: wrong number of fields
// but that row is consumed, its fields are still readable and the next
// ReadRow carries on after it. Read failures of the source are returned as
// errors too (and also end the reading).
//
// Lifetime. The fields of a row are valid until the next ReadRow (or until the
// reader is destroyed). For a memory source, unquoted fields and quoted
// fields without escapes point into the caller's text, which must outlive the
// reader. A reader is not thread-safe; it may be moved but not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quorvel {

enum class FieldCountMode {
  kVariable,  // rows may have any number of fields
  kFixed,     // every row must have as many fields as the first row
};

struct CsvOptions {
  // Any byte except '"', CR and LF; the program uses ',', '\t', '|', ';'.
  char delimiter = ',';
  FieldCountMode field_count = FieldCountMode::kVariable;
  // Size of the read buffer for file-descriptor and stream sources (ignored
  // for memory). A row longer than the buffer makes it grow to fit, and it
  // keeps that size. 0 counts as 1.
  size_t buffer_size = size_t{1} << 20;
};

// Where and why parsing failed; see the header comment for the positions.
struct CsvParseError {
  enum class Kind {
    kBareQuote,   // '"' inside a field that is not quoted
    kQuote,       // text after a closing quote, or no closing quote at all
    kFieldCount,  // row width differs from the first row's (kFixed only)
  };
  Kind kind;
  int64_t record_line;  // first physical line of the record
  int64_t line;         // physical line of the fault (record_line for kFieldCount)
  int64_t column;       // 1-based byte column on `line` (1 for kFieldCount)

  std::string ToString() const;
};

class CsvReader {
 public:
  // Reads with ::read from `fd`, which stays open and owned by the caller.
  static CsvReader FromFd(int fd, CsvOptions options = {});
  // Reads from `in`, which must outlive the reader.
  static CsvReader FromStream(std::istream& in, CsvOptions options = {});
  // Reads `data` in place, without copying; `data` must outlive the reader.
  static CsvReader FromMemory(std::string_view data, CsvOptions options = {});

  CsvReader(CsvReader&&) noexcept;
  CsvReader& operator=(CsvReader&&) noexcept;
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;
  ~CsvReader();

  // Advances to the next row: true when there is one, false at the end of
  // the input, or an error (see above).
  Result<bool> ReadRow();

  // The fields of the current row. Converts to std::span<const std::string_view>.
  const std::vector<std::string_view>& fields() const { return fields_; }

  // Physical line (1-based) on which the current row starts.
  int64_t row_line() const { return row_line_; }
  // Bytes of input consumed up to the end of the current row, its line end
  // included; after the last row, the whole input.
  uint64_t offset() const { return base_offset_ + pos_; }

  // The fault behind the last error of ReadRow, when it was a parse error
  // rather than a read failure.
  const std::optional<CsvParseError>& parse_error() const { return parse_error_; }

  // Reads all remaining rows into owned strings. On an error no rows are
  // returned.
  Result<std::vector<std::vector<std::string>>> ReadAllRows();

 private:
  enum class Source { kMemory, kFd, kStream };
  struct ScratchField {
    size_t index;   // position in fields_
    size_t offset;  // start in scratch_
    size_t size;
  };

  CsvReader(Source source, CsvOptions options);

  // Makes more input available after end_, keeping the current row (from
  // row_start_) in the buffer. Moving or growing the buffer shifts indices
  // down by last_shift_ (pos_ and row_start_ are adjusted here, the caller
  // adjusts its own) and re-points the row's fields. Returns the number of
  // bytes added; 0 at the end of the input.
  Result<size_t> Refill();
  Result<size_t> ReadSource(char* into, size_t capacity);

  Result<bool> ParseRow();
  Result<bool> EndRow();
  void AddQuotedField(size_t begin, size_t end, bool unescape);
  void NewLine(size_t next_line_start) {
    ++line_;
    line_start_ = base_offset_ + next_line_start;
  }
  int64_t ColumnOf(size_t index) const { return static_cast<int64_t>(base_offset_ + index - line_start_) + 1; }
  Error Fail(CsvParseError::Kind kind, int64_t line, int64_t column);
  Error Fail(Error error);

  Source source_;
  CsvOptions options_;
  int fd_ = -1;
  std::istream* in_ = nullptr;

  std::unique_ptr<char[]> buffer_;  // owned input, unless the source is memory
  size_t capacity_ = 0;
  const char* data_ = nullptr;  // buffer_ or the caller's text
  size_t end_ = 0;              // data_[0, end_) holds input
  size_t pos_ = 0;              // next byte to parse
  size_t row_start_ = 0;        // first byte of the row being parsed
  size_t last_shift_ = 0;
  bool source_done_ = false;
  uint64_t base_offset_ = 0;  // input offset of data_[0]

  int64_t line_ = 1;         // physical line at pos_
  uint64_t line_start_ = 0;  // input offset where line_ starts
  int64_t row_line_ = 0;

  std::vector<std::string_view> fields_;
  std::string scratch_;  // unescaped quoted fields of the current row
  std::vector<ScratchField> scratch_fields_;
  size_t expected_fields_ = 0;  // width of the first row, for kFixed
  bool have_expected_fields_ = false;

  std::optional<Error> failure_;  // ends the reading once set
  std::optional<CsvParseError> parse_error_;
};

}  // namespace quorvel
