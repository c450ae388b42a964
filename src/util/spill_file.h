// Scratch files for data that does not fit the memory a step may use, and
// read-only mappings of what was written to them.
//
// SpillFile is an anonymous temporary file: made in the directory named by
// TMPDIR (else /tmp) with no name (O_TMPFILE where the file system offers
// it, otherwise named and unlinked at once), so it is gone when its owner
// closes it or the process ends, however it ends. Writes append through a
// buffer, written a whole buffer at a time (so at offsets that are
// multiples of its size until Flush writes a part of one); the page cache
// keeps a file in pages as large as the writes that brought it in. The
// file's blocks are taken ahead of the writes (fallocate, where the file
// system offers it), so that a write fills blocks the file already has. Reads
// are positioned and may come from any thread once writing is done
// (Flush).
//
// FileMapping maps a SpillFile's bytes read-only and shared: the bytes live
// in the page cache, which the kernel may reclaim, not in the process's own
// memory. Pages read through a mapping stay resident in the process until
// DropResident, which forgets them (reading them again faults them back in
// from the cache); the mapping and every pointer into it stay valid. A read
// that faults maps the whole of the cache's page around it. Mappings (and
// reservations) of 2 MiB or more start on a 2 MiB boundary, so that a file
// written 2 MiB at a time is mapped a large page at a time: walking it then
// faults once per 2 MiB instead of once per 64 KiB, which under a
// hypervisor is what a walk over small pages mostly costs. A mapping can be
// placed at an address reserved before its file was written
// (AddressReservation), so that what is written may already point into it.
//
// Errors are values; no function throws but for std::bad_alloc.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/file_handle.h"

namespace quorvel {

class SpillFile {
 public:
  // A new empty file; `bufferBytes` of appends are gathered before a write.
  static Result<SpillFile> Create(size_t bufferBytes = 64 * 1024);

  SpillFile() = default;
  SpillFile(SpillFile&&) noexcept = default;
  SpillFile& operator=(SpillFile&&) noexcept = default;

  int fd() const { return fd_.get(); }
  // Bytes appended so far, buffered ones included.
  uint64_t size() const { return size_; }

  // Appends `n` bytes. A failed write leaves the file unusable: every later
  // call fails with the same error.
  Status Append(const void* data, size_t n);
  // Writes out what the buffer holds.
  Status Flush();
  // Reads `n` bytes at `offset`, which must be flushed already.
  Status ReadAt(uint64_t offset, void* out, size_t n) const;

 private:
  Status WriteAll(const char* p, size_t n);
  // Takes the file's blocks ahead, up to past `end` (see WriteAll).
  void Reserve(uint64_t end);

  FileHandle fd_;
  std::vector<char> buffer_;
  size_t buffered_ = 0;
  uint64_t size_ = 0;
  // Bytes written to the file, and its blocks taken so far (UINT64_MAX once
  // taking them ahead failed).
  uint64_t written_ = 0;
  uint64_t reserved_ = 0;
  Status failed_;
};

// Address space set aside, not backed, for a mapping made later at that
// address. Released when its owner goes unless a mapping took it over.
class AddressReservation {
 public:
  static Result<AddressReservation> Reserve(size_t bytes);

  AddressReservation() = default;
  AddressReservation(AddressReservation&& other) noexcept
      : at_(std::exchange(other.at_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  AddressReservation& operator=(AddressReservation&& other) noexcept;
  ~AddressReservation();

  char* data() const { return at_; }
  size_t size() const { return bytes_; }

 private:
  friend class FileMapping;
  char* at_ = nullptr;
  size_t bytes_ = 0;
};

class FileMapping {
 public:
  // The first `bytes` bytes of `file` (flushed), read-only. An empty mapping
  // for 0 bytes.
  static Result<FileMapping> Map(const SpillFile& file, size_t bytes);
  // The same, at the start of `place`, which must be at least `bytes` long;
  // the mapping takes over the reservation.
  static Result<FileMapping> MapAt(const SpillFile& file, size_t bytes, AddressReservation place);

  FileMapping() = default;
  FileMapping(FileMapping&& other) noexcept
      : at_(std::exchange(other.at_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  FileMapping& operator=(FileMapping&& other) noexcept;
  ~FileMapping();

  const char* data() const { return at_; }
  size_t size() const { return bytes_; }
  // Forgets the pages this process has read; they are read again from the
  // page cache when next used. Thread-safe.
  void DropResident() const;

 private:
  void Unmap() noexcept;

  char* at_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace quorvel
