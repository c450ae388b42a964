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

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string out;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("read " + path + ": " + std::strerror(errno));
    }
    out.append(buffer, static_cast<size_t>(n));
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
  const int fd = ::open(in.path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + in.path_ + ": " + std::strerror(errno));
  in.file_ = FileHandle(fd);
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

}  // namespace quorvel::ingest
