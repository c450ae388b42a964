// CsvWriter: the program's one writer of CSV. Rows are written with a
// single-byte delimiter (',' by default) and LF line ends. A field is put in
// double quotes when
//   - it contains the delimiter, a double quote, CR or LF,
//   - it begins with a white-space character (the Unicode White_Space set:
//     tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
//     U+2028, U+2029, U+202F, U+205F, U+3000; text is taken as UTF-8), or
//   - it is exactly `\.` (which some bulk loaders read as end of data);
// an empty field is never quoted. Inside quotes a double quote is doubled;
// CR and LF are written as they are.
//
// Consequences a reader of the output sees: a row of one empty field (or of
// no fields) is an empty line, which CsvReader skips; CR LF inside a value
// reads back as LF.
//
// Output goes through a buffer of the caller's size; nothing reaches the
// sink until the buffer fills or Flush is called. The first write failure is
// kept and returned by every later call. The destructor flushes but cannot
// report a failure, so call Flush before it when the outcome matters.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quorvel {

struct CsvWriterOptions {
  // Any byte except '"', CR and LF.
  char delimiter = ',';
  // 0 counts as 1.
  size_t buffer_size = 4096;
};

class CsvWriter {
 public:
  // Writes to `out` / `file`, which must outlive the writer and stay owned by
  // the caller (the writer neither closes them nor flushes them beyond its
  // own Flush).
  explicit CsvWriter(std::ostream& out, CsvWriterOptions options = {});
  explicit CsvWriter(std::FILE* file, CsvWriterOptions options = {});
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  ~CsvWriter();

  Status WriteRow(std::span<const std::string_view> row);
  Status WriteRow(const std::vector<std::string>& row);
  Status WriteRow(std::initializer_list<std::string_view> row);
  // Hands the buffered bytes to the sink and flushes the sink.
  Status Flush();

 private:
  struct BufferOut;  // lets the row formatter append to the buffer

  template <class Row>
  Status WriteFields(const Row& row);
  void Append(const char* data, size_t size);
  void Append(char c) {
    if (used_ == capacity_) FlushBuffer();
    buffer_[used_++] = c;
  }
  // Writes out the buffer; a failure is recorded in status_.
  void FlushBuffer();
  void WriteOut(const char* data, size_t size);

  std::ostream* out_ = nullptr;
  std::FILE* file_ = nullptr;
  char delimiter_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
  Status status_;
};

// Whether `field` must be quoted under the rules above.
bool CsvFieldNeedsQuotes(std::string_view field, char delimiter = ',');

// One row formatted as the writer would, LF included.
std::string CsvLine(const std::vector<std::string>& row, char delimiter = ',');

}  // namespace quorvel
