#include "ingest/source_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ingest/delimiter.h"

namespace quorvel::ingest {
namespace {

// The whole of a pipe or device. Refused once a line runs past the row
// limit: an endless source without line ends (/dev/zero) is not delimited
// text and would otherwise take all memory.
Result<std::string> ReadAll(int fd, const std::string& path) {
  const size_t limit = MaxRowBytesSetting();
  std::string out;
  char buffer[1 << 16];
  size_t lineBytes = 0;  // since the last line end
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("read " + path + ": " + std::strerror(errno));
    }
    const std::string_view chunk(buffer, static_cast<size_t>(n));
    const size_t lastEnd = chunk.find_last_of("\r\n");
    lineBytes = lastEnd == std::string_view::npos ? lineBytes + chunk.size() : chunk.size() - lastEnd - 1;
    if (lineBytes > limit) {
      return Error("read " + path + ": a line is longer than " + RowLimitText(limit));
    }
    out.append(chunk);
  }
}

}  // namespace

Result<SourceInput> SourceInput::Open(const config::DataSource& ds) {
  SourceInput in;
  const std::string name = ds.Config.Name.empty() ? ds.ID : ds.Config.Name;
  model::DataSourceRuntime& runtime = *ds.Runtime;

  if (!runtime.StreamBytes && ds.Stream) {
    std::string bytes((std::istreambuf_iterator<char>(*ds.Stream)), std::istreambuf_iterator<char>());
    if (ds.Stream->bad()) return Error("read stream " + name);
    runtime.StreamBytes = std::make_shared<const std::string>(std::move(bytes));
  }
  if (runtime.StreamBytes) {
    in.bytes_ = runtime.StreamBytes;
    in.text_ = *in.bytes_;
    return in;
  }
  if (ds.Config.Type == "text") {
    in.text_ = ds.Config.ConnectionString;
    return in;
  }

  in.path_ = ds.Config.ConnectionString;
  // Opened without blocking: a FIFO nobody writes to would otherwise hold
  // the open forever; this way it reads as empty. Reads block as usual.
  const int fd = ::open(in.path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error("open " + in.path_ + ": " + std::strerror(errno));
  in.file_ = FileHandle(fd);
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    // A pipe or device gives its bytes once; keep them for the later passes.
    Result<std::string> bytes = ReadAll(fd, in.path_);
    if (!bytes.ok()) return bytes.error();
    in.file_ = FileHandle();
    runtime.StreamBytes = std::make_shared<const std::string>(std::move(*bytes));
    in.bytes_ = runtime.StreamBytes;
    in.text_ = *in.bytes_;
    return in;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return in;
}

InputFormat SourceInput::Sniff() const {
  if (InMemory()) return SniffInput(text_);
  std::ifstream sample(path_, std::ios::binary);
  return SniffFile(sample);
}

CsvReader SourceInput::Reader(const CsvOptions& options) const {
  if (InMemory()) return CsvReader::FromMemory(text_, options);
  return CsvReader::FromFd(file_.get(), options);
}

CsvReader SourceInput::ReaderFrom(CsvResumePoint at, const CsvOptions& options) const {
  if (InMemory()) return CsvReader::ResumeFromMemory(text_, at, options);
  return CsvReader::ResumeFromFd(file_.get(), at, options);
}

}  // namespace quorvel::ingest
