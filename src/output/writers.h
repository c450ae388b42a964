// Writers that put results into local files: a value as an indented JSON
// document, a list of rows as CSV, and records (parsed JSON objects) as CSV
// under a chosen column list.
//
// Every file is created or truncated with permission bits 0666, which the
// process's file-mode mask then narrows; a replaced JSON document gets the
// same bits. Writers return their failures; none
// of them ends the process, because the server calls them too.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace quorvel::output {

using CsvRows = std::vector<std::vector<std::string>>;

namespace writers_detail {
// A file being written by a streaming encoder. A regular file (or a path
// that does not exist yet) is written to a fresh temporary file in the same
// folder, which Finish renames over the path only when the whole document
// was encoded and written; until then, and on any failure, the path keeps
// whatever it held before. A path that names something else (a device, a
// pipe) cannot be replaced and is written in place. Append keeps the first
// failure; errors name the path.
class EncodedFile {
 public:
  EncodedFile(const EncodedFile&) = delete;
  EncodedFile& operator=(const EncodedFile&) = delete;
  // Removes the temporary file when Finish was never reached.
  ~EncodedFile();

  static Result<std::unique_ptr<EncodedFile>> Create(const std::string& path);
  void Append(std::string_view text);
  Status Finish(const Status& encoding);

 private:
  EncodedFile(std::string path, std::string temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  std::string path_;
  std::string temp_;  // empty when writing in place
  int fd_;
  Status status_;
};
}  // namespace writers_detail

// Writes `value` (anything the JSON writer takes: records, maps, vectors,
// scalars) as one indented JSON document ending in a line feed. The text is
// written as it is made, so a large result never sits whole in memory.
// Fails, naming the path, when the file cannot be created or written, or
// when the value has no JSON form (a NaN or infinite number); the file at
// `path` is then left as it was, and no temporary file remains.
template <class T>
Status WriteJSON(const std::string& path, const T& value) {
  auto file = writers_detail::EncodedFile::Create(path);
  if (!file.ok()) return file.error();
  writers_detail::EncodedFile& out = **file;
  JsonWriter w(true);
  w.SetSink([&out](std::string_view text) { out.Append(text); });
  WriteValue(w, value);
  out.Append(w.str());
  out.Append("\n");
  return out.Finish(w.status());
}

// Writes one indented JSON array to `path` element by element, for lists
// too large to hold whole: the file ends up with the bytes WriteJSON writes
// for the whole list. The file is created at the first element, so an empty
// list touches nothing; Finish closes the array and puts the file in place.
// Failures as WriteJSON's: the first one is kept, later elements are only
// counted, and Finish returns it with the path left as it was.
class JsonArrayFile {
 public:
  explicit JsonArrayFile(std::string path) : path_(std::move(path)) {}

  template <class T>
  void Add(const T& element) {
    ++count_;
    if (!Open()) return;
    WriteValue(writer_, element);
  }
  // Elements added so far.
  size_t size() const { return count_; }
  // Ok when nothing was added.
  Status Finish();

 private:
  bool Open();

  std::string path_;
  JsonWriter writer_{true};
  std::unique_ptr<writers_detail::EncodedFile> file_;
  Status status_;
  size_t count_ = 0;
};

// Writes `rows` in order as comma-separated CSV through a 4096-byte buffer.
// Stops at the first row that cannot be written and returns that error;
// rows before it stay in the file. The buffer is flushed and the file closed
// on every path, and a failing flush or close is reported too.
Status WriteCSV(const std::string& path, const CsvRows& rows);

// Like WriteCSV, but a file that cannot be created is also logged as
// "failed to open file" with the reason before the error is returned.
Status WriteToCSV(const CsvRows& rows, const std::string& path);

// Writes `records` as CSV: a header row of `fields`, then one row per record
// with its value of each field, in field order.
//
// `records` is a JSON array of objects (a data source's Matches). Null or an
// empty array writes nothing and succeeds. Anything else that is not an
// array, or an element that is not an object, fails before any file is
// touched. The first record must have a non-null value for the first field
// (an empty field list never matches), else the call fails with "could not
// find or match datamap fields, when saving file".
//
// Cell text: a string as it is; a missing or null value is an empty cell;
// numbers and booleans in their JSON form ("12", "1.5", "true"); arrays and
// objects as compact JSON.
Status SaveAsCSV(const Json& records, const std::vector<std::string>& fields, const std::string& path);

}  // namespace quorvel::output
