/*
 * Turns results into local files along two paths. JSON text goes through EncodedFile: Create opens
 * a temporary file beside the target, Append writes text to it, and Finish closes it and renames
 * it into place; JsonArrayFile feeds it one element at a time from a streaming writer. CSV rows go
 * through CreateFile, which truncates the target at once, and then WriteRowsAndClose, so a failure
 * there leaves the rows written so far. SaveAsCSV checks and converts its records completely
 * before that second path begins.
 */
#include "output/writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "util/csv_writer.h"
#include "util/logger.h"

namespace quorvel::output {
namespace {

constexpr size_t kCsvBufferSize = 4096;
constexpr const char* kNoDatamapFields = "could not find or match datamap fields, when saving file";

Error SystemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

// Creates or truncates `path` for writing with mode 0666 (before umask).
Result<int> CreateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SystemError("open", path, errno);
  return fd;
}

// One write call may take just part of the data, so the view is shortened by the accepted count
// until it is empty: with 10 bytes and a call that takes 6, the next call gets the last 4.
Status WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Writes the rows to an open descriptor, which it takes over and closes.
// Only CsvWriter buffers: the stdio stream is unbuffered, so what the writer
// hands over reaches the file (or fails) at once.
Status WriteRowsAndClose(int fd, const std::string& path, const CsvRows& rows) {
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    // Built before the close below, which may overwrite errno.
    Error err = SystemError("open", path, errno);
    ::close(fd);
    return err;
  }
  // Must come before the first output on the stream; setvbuf has no defined effect after that.
  std::setvbuf(file, nullptr, _IONBF, 0);

  Status result;
  {
    // The inner scope ends the writer's life before fclose, so it never outlives its stream.
    CsvWriter writer(file, CsvWriterOptions{.delimiter = ',', .buffer_size = kCsvBufferSize});
    for (const auto& row : rows) {
      result = writer.WriteRow(row);
      if (!result.ok()) break;
    }
    // Flush even after a failed row: the rows before it belong in the file.
    Status flushed = writer.Flush();
    // The first failure wins: a flush error is kept only when the rows themselves were accepted.
    if (result.ok()) result = flushed;
  }
  // fclose comes first in the condition, so the descriptor is released even when an earlier error
  // is the one returned.
  if (std::fclose(file) != 0 && result.ok()) result = SystemError("close", path, errno);
  return result;
}

// The text of one cell of SaveAsCSV.
Result<std::string> CellText(const Json* value) {
  if (value == nullptr || value->is_null()) return std::string();
  // Taken as it is, because the JSON form would add quotes and escapes.
  if (value->is_string()) return value->get<std::string>();
  return ToJsonCompact(*value);
}

}  // namespace

namespace writers_detail {

Result<std::unique_ptr<EncodedFile>> EncodedFile::Create(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or pipe: nothing to rename over, so write through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return SystemError("open", path, errno);
    // The empty temporary name marks writing in place: Finish then skips the rename and the
    // destructor has nothing to unlink.
    return std::unique_ptr<EncodedFile>(new EncodedFile(path, std::string(), fd));
  }
  // The temporary file sits next to the target so that the rename stays on
  // one file system; O_EXCL with a per-process sequence makes it fresh.
  static std::atomic<uint64_t> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(sequence++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<EncodedFile>(new EncodedFile(path, std::move(temp), fd));
    // Only a taken name is worth another attempt; a missing folder, for example, would fail the
    // same way under the next name.
    if (errno != EEXIST) return SystemError("create a temporary file for", path, errno);
  }
  return Error("create a temporary file for " + path + ": every name tried is taken");
}

EncodedFile::~EncodedFile() {
  // A descriptor still open here means Finish was not reached, since Finish sets it to -1.
  if (fd_ >= 0) ::close(fd_);
  if (fd_ >= 0 && !temp_.empty()) ::unlink(temp_.c_str());
}

void EncodedFile::Append(std::string_view text) {
  // After a failed write the remaining text is dropped; the kept status makes Finish discard the
  // temporary file instead of installing a document with a gap.
  if (!status_.ok() || text.empty()) return;
  status_ = WriteAll(fd_, path_, text);
}

Status EncodedFile::Finish(const Status& encoding) {
  Status result = status_;
  // An encoding failure takes the place of a stored write failure in the returned error.
  if (!encoding.ok()) result = Wrap("encode " + path_, encoding.error());
  const int fd = fd_;
  // Cleared before the close, so that the destructor does not close the same descriptor number
  // again. Finish is therefore a one-time call.
  fd_ = -1;
  if (::close(fd) != 0 && result.ok()) result = SystemError("close", path_, errno);
  if (temp_.empty()) return result;
  // Runs only after a successful close, because close can report a late write error. The rename
  // swaps the file in one step, so a reader opening the path gets the old document or the complete
  // new one.
  if (result.ok() && ::rename(temp_.c_str(), path_.c_str()) != 0) result = SystemError("replace", path_, errno);
  if (!result.ok()) ::unlink(temp_.c_str());
  return result;
}

}  // namespace writers_detail

bool JsonArrayFile::Open() {
  if (file_) return true;
  // A failed creation is remembered and not retried; otherwise a later element could start a file
  // that lacks the earlier ones.
  if (!status_.ok()) return false;
  auto file = writers_detail::EncodedFile::Create(path_);
  if (!file.ok()) {
    status_ = file.error();
    return false;
  }
  file_ = std::move(*file);
  // The sink captures this, so the object must stay at the same address once the first element has
  // been added.
  writer_.SetSink([this](std::string_view text) { file_->Append(text); });
  writer_.BeginArray();
  return true;
}

Status JsonArrayFile::Finish() {
  // Having no file means that nothing was added (status Ok) or that creation failed (the kept
  // error).
  if (!file_) return status_;
  writer_.EndArray();
  file_->Append(writer_.str());
  file_->Append("\n");
  Status st = file_->Finish(writer_.status());
  file_.reset();
  return st;
}

Status WriteCSV(const std::string& path, const CsvRows& rows) {
  Result<int> fd = CreateFile(path);
  if (!fd.ok()) return fd.error();
  return WriteRowsAndClose(*fd, path, rows);
}

Status WriteToCSV(const CsvRows& rows, const std::string& path) {
  Result<int> fd = CreateFile(path);
  if (!fd.ok()) {
    Log("failed to open file", fd.error());
    return fd.error();
  }
  return WriteRowsAndClose(*fd, path, rows);
}

Status SaveAsCSV(const Json& records, const std::vector<std::string>& fields, const std::string& path) {
  if (records.is_null()) return Status::Ok();
  if (!records.is_array()) {
    return Error(std::string("records to save must be a list of objects, not ") + records.type_name());
  }
  if (records.empty()) return Status::Ok();
  // The whole list is checked up front, so a bad last record fails before the existing file is
  // truncated.
  for (size_t i = 0; i < records.size(); ++i) {
    if (!records[i].is_object()) {
      return Error("record " + std::to_string(i) + " to save is not an object but " + records[i].type_name());
    }
  }

  const Json& first = records.front();
  LogDebug("datamap", records.size(), fields.size(), first.size());
  if (fields.empty()) return Error(kNoDatamapFields);
  // Only the first record is tested for the first field; a later record without it just gets an
  // empty cell.
  auto firstValue = first.find(fields.front());
  if (firstValue == first.end() || firstValue->is_null()) return Error(kNoDatamapFields);

  CsvRows rows;
  rows.reserve(records.size() + 1);
  rows.push_back(fields);
  for (const Json& record : records) {
    std::vector<std::string>& row = rows.emplace_back();
    row.reserve(fields.size());
    for (const std::string& field : fields) {
      auto it = record.find(field);
      Result<std::string> cell = CellText(it == record.end() ? nullptr : &*it);
      // Returning here leaves the disk untouched, since the file is opened after the last row has
      // been built.
      if (!cell.ok()) return Wrap("field " + field + " of a record to save", cell.error());
      row.push_back(std::move(*cell));
    }
  }

  LogDebug("csvmap", rows.size());
  return WriteToCSV(rows, path);
}

}  // namespace quorvel::output
