// Opening a data source's bytes. Every pass over a data source (the profile
// pass, the record builder, paged validation, the match record load) opens
// its input here, so that all of them read the same bytes:
//  - bytes kept by an earlier pass (StreamBytes) are read again;
//  - an attached stream is read whole and its bytes kept in the runtime;
//  - pasted text (data source type "text") is its connection string;
//  - a file is read through its descriptor. An input that is not a regular
//    file (a named pipe, a process substitution, standard input) can be read
//    only once, so its bytes are read whole and kept like a stream's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/tenant_config.h"
#include "ingest/delimiter.h"
#include "util/csv_reader.h"
#include "util/error.h"
#include "util/file_handle.h"

namespace quorvel::ingest {

class SourceInput {
 public:
  // Opens the input of `ds` as above. Fails with "open <path>: <reason>" or
  // "read <name>: <reason>". A stream, once read, is left at its end; a
  // caller that owns the data source drops it (the kept bytes stand in).
  static Result<SourceInput> Open(const config::DataSource& ds);

  SourceInput(SourceInput&&) = default;
  SourceInput& operator=(SourceInput&&) = default;

  // True when the input is in memory (kept bytes or pasted text).
  bool InMemory() const { return !file_; }
  // The bytes of an in-memory input; empty for a file.
  std::string_view Memory() const { return text_; }
  // The descriptor of a file input; -1 for an in-memory one.
  int Fd() const { return file_.get(); }

  // What the first bytes of the input show: encoding, line ends and the
  // delimiter (a file is sampled and left at its start).
  InputFormat Sniff() const;
  // Sniff().Delimiter.
  char InferDelimiter() const { return Sniff().Delimiter; }

  // A reader over the whole input. The input must outlive the reader.
  CsvReader Reader(const CsvOptions& options) const;
  // A reader of the rows after `at`, a point an earlier reader of this
  // UTF-8 input gave (see CsvReader::ResumeFromFd). The input must outlive
  // the reader.
  CsvReader ReaderFrom(CsvResumePoint at, const CsvOptions& options) const;

 private:
  SourceInput() = default;

  // Keeps kept bytes alive while a reader runs over them.
  std::shared_ptr<const std::string> bytes_;
  std::string_view text_;
  FileHandle file_;
  std::string path_;
};

}  // namespace quorvel::ingest
