// CsvReader: the program's one reader of delimited text. Every file that is
// profiled streams through it, so it is built for throughput: one read buffer
// allocated up front and reused, fields handed out as views, no allocation per
// row or field once the buffers have warmed up.
//
// Format (RFC 4180 with the usual relaxations):
//   - Fields are separated by a single-byte delimiter (',' by default) and
//     rows end with LF, CR LF or a lone CR (old spreadsheet exports); files
//     may mix them. A CR that is the very last byte of the input ends the
//     last row like any other line end.
//   - A field that starts with '"' is quoted: it may contain the delimiter,
//     line breaks and doubled quotes ("" reads as "). CR LF inside a quoted
//     field reads as LF; a lone CR inside one is data. After the closing
//     quote only the delimiter, a line end or the end of the input may
//     follow.
//   - Blanks (' ') between the delimiter (or the start of the row) and an
//     opening quote are dropped: `a, "b, c"` is the two fields `a` and
//     `b, c`. Other leading blanks are part of the value.
//   - A '"' anywhere else in a field that did not start with one is an error.
//   - Blank lines are skipped; a line holding just `""` is a row of one
//     empty field.
//   - "a," is two fields, the second empty. The last row needs no line end;
//     an empty last line is not a row.
//   - Encoding: a UTF-8 byte-order mark at the start of the input is dropped;
//     a UTF-16 mark (either byte order) makes the reader transcode the input
//     to UTF-8 as it reads, so fields are always UTF-8 (unpaired surrogates
//     become U+FFFD). Nothing else is checked or changed: no trimming, no
//     validation of UTF-8.
//
// Malformed rows. A row the format rules reject does not end the reading.
// ReadRow returns the error for that row and has already skipped it: the
// reader re-synchronises at the next line end outside quotes (an opening
// quote counts only at the start of a field), so the next ReadRow carries on
// with the following row. A quoted field that is still open at the end of
// the input makes everything from the row's start a single malformed row.
// The skipped row's fields are not available (fields() is empty). The
// message names the physical line and the 1-based byte column of the fault,
// and the row's first line when that differs:
//   parse error on line 3, column 5: bare " in non-quoted field
//   record on line 2; parse error on line 3, column 2: extraneous or missing " in quoted field
// For a bare quote the column is that quote's; for text after a closing quote
// it is the closing quote's; for a quoted field still open at the end of the
// input it is the end of the input. With FieldCountMode::kFixed a row whose
// width differs from the first row's fails with
//   record on line 4: wrong number of fields
// and that row's fields are still readable. Every such row is counted in
// malformed_rows(). A caller tells a skipped row from a failure by
// parse_error(): set for a row, empty for a failure. Read failures of the
// source and an invalid delimiter end the reading: ReadRow keeps returning
// them.
//
// Lines are counted at LF, CR LF and, outside quoted fields, a lone CR.
// Columns and offset() count bytes of the UTF-8 text read (for UTF-16 input,
// bytes of the transcoded text; a UTF-8 byte-order mark counts in offsets).
//
// Resuming. Between two rows a reader can say where it stands
// (resume_point()); a reader made later over the same UTF-8 input with
// ResumeFromFd or ResumeFromMemory starts there and reads the rows that
// follow with the same lines, columns and offsets, without reading what came
// before. That is how one input is read in stretches, side by side.
//
// Lifetime. The fields of a row are valid until the next ReadRow (or until the
// reader is destroyed). For a memory source, unquoted fields and quoted
// fields without escapes point into the caller's text (unless it is UTF-16),
// which must outlive the reader. A reader is not thread-safe; it may be moved
// but not copied.
#pragma once

#include <array>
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
#include "util/text_encoding.h"

namespace quorvel {

enum class FieldCountMode {
  kVariable,  // rows may have any number of fields
  kFixed,     // every row must have as many fields as the first row
};

// The most bytes one row may take unless QUORVEL_MAX_ROW_BYTES says
// otherwise: far above real rows, low enough that an input without line ends
// (a device, a corrupt file) cannot take the memory of the machine.
inline constexpr size_t kDefaultMaxRowBytes = size_t{64} << 20;
// QUORVEL_MAX_ROW_BYTES when it holds a positive number, else
// kDefaultMaxRowBytes.
size_t MaxRowBytesSetting();
// "the most one row may hold, 64 MiB (setting QUORVEL_MAX_ROW_BYTES)", for
// messages about a row or line over `limit`.
std::string RowLimitText(size_t limit);

// How the reader looks for the bytes that end fields. Every choice reads the
// same rows, lines, columns and faults; they differ only in speed. kAuto
// takes the widest the processor has: AVX2 (32 bytes a compare), else SSE2
// (16), else one byte at a time. A choice the processor or the build lacks
// falls back to the next narrower one. Tests hold each to the same results.
enum class CsvScanner { kAuto, kAvx2, kSse2, kBytes };

struct CsvOptions {
  // Any byte except '"', CR and LF; the program uses ',', '\t', '|', ';'.
  char delimiter = ',';
  FieldCountMode field_count = FieldCountMode::kVariable;
  // Size of the read buffer for file-descriptor and stream sources (ignored
  // for memory). A row longer than the buffer makes it grow to fit, and it
  // keeps that size. 0 counts as 1.
  size_t buffer_size = size_t{1} << 20;
  // File-descriptor and stream sources: a row that would need the buffer to
  // grow beyond this many bytes fails the reading with
  //   row on line 1 is longer than the most one row may hold, 64 MiB (setting QUORVEL_MAX_ROW_BYTES)
  // Memory sources hold their text already and are not checked.
  size_t max_row_bytes = MaxRowBytesSetting();
  // kAuto but in tests and benchmarks that pin one.
  CsvScanner scanner = CsvScanner::kAuto;
};

// Where a reader stands between two rows: the input offset just past the
// line end of the row it read last, and the physical line that starts
// there.
struct CsvResumePoint {
  uint64_t offset = 0;
  int64_t line = 1;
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

// The rows a reader rejected so far.
struct CsvMalformedRows {
  static constexpr size_t kLinesKept = 5;
  int64_t count = 0;
  // First physical line of each of the first min(count, kLinesKept) rows.
  std::array<int64_t, kLinesKept> lines{};
  // The fault of the first one.
  std::optional<CsvParseError> first;

  void Add(const CsvParseError& error);
  // Adds the rows another reader rejected further on in the same input.
  void Append(const CsvMalformedRows& later);
  // "1 malformed row (line 3)", "7 malformed rows (lines 3, 5, 8, 9, 12, ...)".
  std::string Summary() const;
};

class CsvReader {
 public:
  // Reads with ::read from `fd`, which stays open and owned by the caller.
  static CsvReader FromFd(int fd, CsvOptions options = {});
  // Reads from `in`, which must outlive the reader.
  static CsvReader FromStream(std::istream& in, CsvOptions options = {});
  // Reads `data` in place, without copying; `data` must outlive the reader.
  static CsvReader FromMemory(std::string_view data, CsvOptions options = {});
  // Readers of the rows of a UTF-8 input (with or without a byte-order mark)
  // that follow `at`, a point an earlier reader of the same input gave
  // (resume_point()). The input is not sniffed again: it is read as UTF-8.
  // ResumeFromFd moves `fd` to the offset first (the descriptor must be
  // seekable, else the reading fails with "seek CSV input: <reason>"); with
  // FieldCountMode::kFixed the width is the first row's read from there.
  static CsvReader ResumeFromFd(int fd, CsvResumePoint at, CsvOptions options = {});
  static CsvReader ResumeFromMemory(std::string_view data, CsvResumePoint at, CsvOptions options = {});

  CsvReader(CsvReader&&) noexcept;
  CsvReader& operator=(CsvReader&&) noexcept;
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;
  ~CsvReader();

  // Advances to the next row: true when there is one, false at the end of
  // the input, or an error: a malformed row (skipped, see above) or a
  // failure.
  Result<bool> ReadRow();

  // The fields of the current row. Converts to std::span<const std::string_view>.
  const std::vector<std::string_view>& fields() const { return fields_; }

  // The current row's bytes as read: from its first byte to its line end,
  // included. Every field is a view into these bytes except a quoted field
  // that had to be unescaped (doubled quotes, CR LF inside), which lives
  // apart. Valid as long as the fields are.
  std::string_view row_text() const { return std::string_view(data_ + row_start_, pos_ - row_start_); }

  // Physical line (1-based) on which the current row starts.
  int64_t row_line() const { return row_line_; }
  // Bytes of input consumed up to the end of the current row, its line end
  // included; after the last row, the whole input.
  uint64_t offset() const { return base_offset_ + pos_; }
  // Where the reader stands now, once a row has been read: after the
  // current row, before the next. Only meaningful for UTF-8 input (see
  // encoding()): the offsets of UTF-16 input count transcoded bytes.
  CsvResumePoint resume_point() const { return {offset(), line_}; }

  // The fault behind the last error of ReadRow, when it was a malformed row
  // rather than a failure; reading may go on.
  const std::optional<CsvParseError>& parse_error() const { return parse_error_; }

  // Every malformed row met so far.
  const CsvMalformedRows& malformed_rows() const { return malformed_; }

  // The encoding the input announced (known once the first row was read).
  TextEncoding encoding() const { return encoding_; }

  // Reads all remaining rows into owned strings. On an error, a malformed
  // row included, no rows are returned.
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
  // Raw bytes from the fd or stream.
  Result<size_t> ReadSource(char* into, size_t capacity);
  // UTF-8 text from the fd or stream: the byte-order mark is looked at on
  // the first call, UTF-16 is transcoded.
  Result<size_t> ReadInput(char* into, size_t capacity);
  Status SniffEncoding();
  Result<size_t> ReadUtf16(char* into, size_t capacity);

  Result<bool> ParseRow();
  // The fast path of ParseRow, pos_ at a field's first byte: takes the
  // unquoted fields that follow, one 64-byte mask of their stops at a time,
  // up to the row's line end (true: the row is complete, its line end
  // taken) or up to the first field it leaves to the general path (false,
  // pos_ at that field's first byte): one that holds or starts with a quote,
  // one that ends at a CR with no byte after it in the buffer, or one that
  // runs into the last 64 bytes of the buffer.
  template <class Blocks>
  bool TakeUnquotedFields();
  bool TakeUnquotedFieldsSse2();
  bool TakeUnquotedFieldsAvx2();
  // First index in [i, end_) that ends or breaks an unquoted field (the
  // delimiter, a quote, LF or CR); end_ when there is none.
  size_t FindUnquotedStop(size_t i);
  Result<bool> EndRow();
  void AddQuotedField(size_t begin, size_t end, bool unescape);
  // pos_ is at a CR that ends a line: takes it and an LF right after it.
  Status ConsumeCr();
  // Skips the rest of a malformed row from `resume` (not at a field start)
  // to its end, records the fault and returns it.
  [[gnu::cold, gnu::noinline]] Error SkipMalformed(CsvParseError::Kind kind, int64_t line, int64_t column,
                                                  size_t resume);
  void NewLine(size_t next_line_start) {
    ++line_;
    line_start_ = base_offset_ + next_line_start;
  }
  int64_t ColumnOf(size_t index) const { return static_cast<int64_t>(base_offset_ + index - line_start_) + 1; }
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

  // The scanner in use (never kAuto), the fast path that goes with it (none
  // for kBytes) and its mask of the stops in 64 bytes, bit i for p[i].
  CsvScanner scanner_ = CsvScanner::kBytes;
  bool (CsvReader::*take_fields_)() = nullptr;
  uint64_t (*block_stops_of_)(const char* p, char delimiter) = nullptr;
  // The stops in data_[block_at_, block_at_ + 64) not yet passed, one bit
  // per byte: every stop at or after the position that was reached is
  // still set. kNoBlock when there are none to reuse. Moving the row's
  // bytes (Refill) drops it.
  static constexpr size_t kNoBlock = SIZE_MAX / 2;
  size_t block_at_ = kNoBlock;
  uint64_t block_stops_ = 0;

  std::vector<std::string_view> fields_;
  std::string scratch_;  // unescaped quoted fields of the current row
  std::vector<ScratchField> scratch_fields_;
  size_t expected_fields_ = 0;  // width of the first row, for kFixed
  bool have_expected_fields_ = false;

  std::optional<Error> failure_;  // ends the reading once set
  std::optional<CsvParseError> parse_error_;
  CsvMalformedRows malformed_;

  // Encoding, for fd and stream sources: the first bytes, read to look for
  // a byte-order mark and not yet handed out (UTF-8 without a mark), and for
  // UTF-16 the raw bytes not yet decoded plus the UTF-8 bytes of a character
  // that did not fit the caller's room.
  bool sniffed_ = false;
  TextEncoding encoding_ = TextEncoding::kUtf8;
  char head_[3] = {};
  size_t head_size_ = 0;
  size_t head_pos_ = 0;
  std::unique_ptr<unsigned char[]> raw_;
  size_t raw_capacity_ = 0;
  size_t raw_begin_ = 0;
  size_t raw_end_ = 0;
  bool raw_done_ = false;
  char pending_[4] = {};
  size_t pending_size_ = 0;
  size_t pending_pos_ = 0;
};

}  // namespace quorvel
