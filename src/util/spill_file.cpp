#include "util/spill_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvel {

namespace {

Error SystemError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays as it is.
size_t PageRounded(size_t bytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

Result<SpillFile> SpillFile::Create(size_t bufferBytes) {
  const char* configured = std::getenv("TMPDIR");
  const std::string dir = configured != nullptr && *configured != '\0' ? configured : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = dir + "/quorvel-spill-XXXXXX";
    // mkostemp replaces the X characters in place, so name holds the real path for the unlink
    // below.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return SystemError("cannot make a scratch file in " + dir, errno);
    ::unlink(name.c_str());
  }
  SpillFile file;
  file.fd_ = FileHandle(fd);
  file.buffer_.resize(bufferBytes);
  return file;
}

Status SpillFile::Append(const void* data, size_t n) {
  if (!failed_.ok()) return failed_;
  const char* p = static_cast<const char*>(data);
  size_ += n;
  // A file created with bufferBytes 0 has no buffer, and each append is written directly.
  if (buffer_.empty()) return WriteAll(p, n);
  // Writes are whole buffers, at offsets that are multiples of the buffer's
  // size, but for the last: the page cache then keeps the file in pages as
  // large as a buffer, aligned as a mapping can take them whole.
  while (n > 0) {
    // With nothing buffered, whole buffers go straight from the caller's memory without a copy.
    // For a 64 KiB buffer and 150 KiB of data, 128 KiB are written here and 22 KiB are buffered
    // below.
    if (buffered_ == 0 && n >= buffer_.size()) {
      const size_t whole = n - n % buffer_.size();
      if (Status s = WriteAll(p, whole); !s.ok()) return s;
      p += whole;
      n -= whole;
      continue;
    }
    const size_t take = std::min(n, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    if (buffered_ == buffer_.size()) {
      if (Status s = Flush(); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status SpillFile::WriteAll(const char* p, size_t n) {
  // At most a buffer's worth at a time, and at least 64 KiB.
  const size_t kMaxWrite = std::max<size_t>(64 * 1024, buffer_.size());
  if (written_ + n > reserved_) Reserve(written_ + n);
  written_ += n;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_.get(), p + done, std::min(n - done, kMaxWrite));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = SystemError("cannot write a scratch file", w < 0 ? errno : ENOSPC);
      return failed_;
    }
    done += static_cast<size_t>(w);
  }
  return Status::Ok();
}

void SpillFile::Reserve(uint64_t end) {
  // The file's blocks are taken ahead of its writes, as much again as it
  // holds (at least 4 MiB, at most 64 MiB more at a time), and the writes
  // then fill blocks the file already has. Without that, the file system
  // reserves and maps every 4 KiB block as a write first reaches it (at 5
  // million rows, 0.1 s of the profile's system time). The file's size
  // stays that of what was written; the blocks taken beyond it go with the
  // file. Advice only: where the file system cannot, or has no room, the
  // writes go on as before and report a full disk themselves.
  const uint64_t step = std::clamp<uint64_t>(written_, uint64_t{4} << 20, uint64_t{64} << 20);
  const uint64_t want = end + step;
  if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                  static_cast<off_t>(want - reserved_)) == 0) {
    reserved_ = want;
  } else {
    reserved_ = UINT64_MAX;
  }
}

Status SpillFile::Flush() {
  if (!failed_.ok()) return failed_;
  if (buffered_ == 0) return Status::Ok();
  const size_t n = std::exchange(buffered_, 0);
  return WriteAll(buffer_.data(), n);
}

Status SpillFile::ReadAt(uint64_t offset, void* out, size_t n) const {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    // pread leaves the file's own position alone, so reads neither disturb appends nor each other.
    const ssize_t r = ::pread(fd_.get(), p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return SystemError("cannot read a scratch file", errno);
    if (r == 0) return Error("cannot read a scratch file: it ends early");
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return Status::Ok();
}

Result<AddressReservation> AddressReservation::Reserve(size_t bytes) {
  AddressReservation r;
  if (bytes == 0) return r;
  const size_t rounded = PageRounded(bytes);
  // Starting on a 2 MiB boundary, so that the kernel can map a file's large
  // pages whole (one table entry for 2 MiB instead of 512).
  constexpr size_t kAlign = size_t{2} << 20;
  // mmap promises only page alignment, so 2 MiB extra is reserved to leave room for moving the
  // start up to a boundary. Smaller requests are not aligned and need no spare.
  const size_t spare = rounded >= kAlign ? kAlign : 0;
  // PROT_NONE with MAP_NORESERVE claims addresses only; touching them before a mapping is placed
  // there faults.
  void* at = ::mmap(nullptr, rounded + spare, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return SystemError("cannot reserve address space", errno);
  char* start = static_cast<char*>(at);
  if (spare > 0) {
    // Rounds up to a multiple of 2 MiB: a start at 5 MiB moves to 6 MiB. The 1 MiB in front and
    // the 1 MiB left at the end are then unmapped, leaving exactly the rounded size.
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kAlign - 1) & ~(kAlign - 1));
    if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
    if (aligned < start + spare) ::munmap(aligned + rounded, static_cast<size_t>(start + spare - aligned));
    start = aligned;
  }
  r.at_ = start;
  r.bytes_ = rounded;
  return r;
}

AddressReservation& AddressReservation::operator=(AddressReservation&& other) noexcept {
  if (this != &other) {
    if (at_ != nullptr) ::munmap(at_, bytes_);
    at_ = std::exchange(other.at_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

AddressReservation::~AddressReservation() {
  if (at_ != nullptr) ::munmap(at_, bytes_);
}

Result<FileMapping> FileMapping::Map(const SpillFile& file, size_t bytes) {
  Result<AddressReservation> place = AddressReservation::Reserve(bytes);
  if (!place.ok()) return place.error();
  return MapAt(file, bytes, std::move(*place));
}

// Takes the reservation by value, so on an error return its destructor releases the address space.
Result<FileMapping> FileMapping::MapAt(const SpillFile& file, size_t bytes, AddressReservation place) {
  FileMapping m;
  if (bytes == 0) return m;
  const size_t rounded = PageRounded(bytes);
  if (place.data() != nullptr && place.size() < rounded) return Error("reserved address space too small");
  // MAP_FIXED replaces whatever is mapped at the address, which is why the size check above must
  // come first. Without a reservation the kernel picks the place.
  const int flags = MAP_SHARED | (place.data() != nullptr ? MAP_FIXED : 0);
  void* at = ::mmap(place.data(), rounded, PROT_READ, flags, file.fd(), 0);
  if (at == MAP_FAILED) return SystemError("cannot map a scratch file", errno);
  m.at_ = static_cast<char*>(at);
  m.bytes_ = rounded;
  if (place.data() != nullptr) {
    // The mapping replaced the reservation's first pages; what is left of
    // it is given back, and the reservation forgets it all.
    if (place.size() > rounded) ::munmap(place.data() + rounded, place.size() - rounded);
    // Without this, the destructor of place would unmap the range that m now owns.
    place.at_ = nullptr;
    place.bytes_ = 0;
  }
  return m;
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    at_ = std::exchange(other.at_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

FileMapping::~FileMapping() { Unmap(); }

void FileMapping::Unmap() noexcept {
  if (at_ == nullptr) return;
  ::munmap(at_, bytes_);
  at_ = nullptr;
  bytes_ = 0;
}

void FileMapping::DropResident() const {
  // The mapping is read-only and shared, so dropping its pages loses no data.
  if (at_ != nullptr) ::madvise(at_, bytes_, MADV_DONTNEED);
}

}  // namespace quorvel
