#include "validate/paged_validate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "util/logger.h"
#include "util/text.h"

namespace quorvel::validate {
namespace {

// Distinct values a page dictionary is sized for up front.
constexpr size_t kPageDictionaryReserve = 4096;

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

CsvOptions PagedOptions(char delimiter) {
  return CsvOptions{delimiter, FieldCountMode::kVariable, kPagedValidationBufferSize};
}

// The paged pass's null test: exact lower-case tokens only, so "NULL" and
// "N/A" are validated like any other value.
bool IsPagedNull(std::string_view v) { return v.empty() || v == "null" || v == "n/a" || v == "na"; }

// Storage for the keys of one page dictionary. Blocks are kept from page to
// page, so after the first page counting a new value allocates nothing.
class KeyArena {
 public:
  std::string_view Intern(std::string_view v) {
    if (v.size() > left_) NextBlock(v.size());
    char* at = next_;
    std::memcpy(at, v.data(), v.size());
    next_ += v.size();
    left_ -= v.size();
    return std::string_view(at, v.size());
  }

  // Forgets every key; the blocks are reused.
  void Reset() {
    used_ = 0;
    next_ = nullptr;
    left_ = 0;
  }

 private:
  static constexpr size_t kBlockSize = 256 * 1024;

  void NextBlock(size_t need) {
    // A value longer than a block gets a block of its own size.
    const size_t size = std::max(need, kBlockSize);
    while (used_ < blocks_.size() && blocks_[used_].second < size) ++used_;
    if (used_ == blocks_.size()) blocks_.emplace_back(std::make_unique<char[]>(size), size);
    next_ = blocks_[used_].first.get();
    left_ = blocks_[used_].second;
    ++used_;
  }

  std::vector<std::pair<std::unique_ptr<char[]>, size_t>> blocks_;
  size_t used_ = 0;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// An inexact field with the page dictionary that stands in for its own.
struct PagedField {
  profile::FieldProfile* Profile = nullptr;
  PageDictionary Page;
  KeyArena Keys;
};

class Pager {
 public:
  Pager(config::RuntimeContext& ctx, const ProfileList& profiles, const ValidationPolicy& policy)
      : ctx_(ctx), profiles_(profiles), policy_(policy) {
    for (const auto& fp : profiles) {
      // Every inexact field gets a page, even one no column feeds, so that
      // none is ever validated from its own partial dictionary.
      if (!fp || fp->Exact) continue;
      fields_.emplace_back().Profile = fp.get();
      fields_.back().Page.reserve(kPageDictionaryReserve);
    }
  }

  // Column positions -> paged field, by header name first.
  void MapColumns(const std::vector<std::string>& header) {
    const size_t columns = header.empty() ? profiles_.size() : header.size();
    auto pagedIndex = [&](const profile::FieldProfile* fp) -> int {
      for (size_t k = 0; k < fields_.size(); ++k) {
        if (fields_[k].Profile == fp) return static_cast<int>(k);
      }
      return -1;
    };
    auto named = [&](const std::string& name) -> const profile::FieldProfile* {
      for (const auto& fp : profiles_) {
        if (fp && fp->FieldName == name) return fp.get();
      }
      return nullptr;
    };
    auto inHeader = [&](const std::string& name) {
      for (const std::string& h : header) {
        if (h == name) return true;
      }
      return false;
    };
    for (size_t i = 0; i < columns; ++i) {
      const profile::FieldProfile* fp = header.empty() ? nullptr : named(header[i]);
      if (!fp && i < profiles_.size() && profiles_[i] && (header.empty() || !inHeader(profiles_[i]->FieldName))) {
        fp = profiles_[i].get();
      }
      const int k = fp ? pagedIndex(fp) : -1;
      if (k >= 0) columns_.emplace_back(i, k);
    }
  }

  void AddRow(const std::vector<std::string_view>& row) {
    for (const auto& [column, k] : columns_) {
      if (column >= row.size()) break;
      const std::string_view v = TrimSpace(row[column]);
      if (IsPagedNull(v)) continue;
      PagedField& f = fields_[static_cast<size_t>(k)];
      auto it = f.Page.lazy_emplace(v, [&](const PageDictionary::constructor& make) {
        make(f.Keys.Intern(v), 0u);
      });
      ++it->second;
    }
    ++rows_;
  }

  int Rows() const { return rows_; }

  Status Flush() {
    if (rows_ == 0) return Status::Ok();
    Log("***Processing Paged:", rows_);
    Status st = ValidatePageByValueDict(ctx_, profiles_, policy_, [this](const profile::FieldProfile& fp) {
      for (const PagedField& f : fields_) {
        if (f.Profile == &fp) return &f.Page;
      }
      return static_cast<const PageDictionary*>(nullptr);
    });
    for (PagedField& f : fields_) {
      // The next page is likely to be as varied as this one.
      const size_t distinct = f.Page.size();
      f.Page.clear();
      f.Page.reserve(std::max(distinct, kPageDictionaryReserve));
      f.Keys.Reset();
    }
    rows_ = 0;
    return st;
  }

 private:
  config::RuntimeContext& ctx_;
  const ProfileList& profiles_;
  const ValidationPolicy& policy_;
  std::vector<PagedField> fields_;
  // (column position, index into fields_), ascending by position.
  std::vector<std::pair<size_t, int>> columns_;
  int rows_ = 0;
};

}  // namespace

Status RunPagedValidateOnReader(CsvReader& reader, std::string_view source, int pageSize,
                                const std::vector<std::string>& header, config::RuntimeContext& ctx,
                                const ProfileList& profiles, const ValidationPolicy& policy) {
  Result<bool> headerRow = reader.ReadRow();
  if (!headerRow.ok() || !*headerRow) {
    Error err = headerRow.ok() ? Error("EOF") : headerRow.error();
    Log("***In Paged Validation - Header row", profiles.size(), source, err);
    return Wrap("read header", err);
  }
  Log("Post header");

  Pager pager(ctx, profiles, policy);
  pager.MapColumns(header);
  Log("Stream Rows", profiles.size(), pageSize);
  if (pageSize <= 0) pageSize = kValidationPageSize;

  for (int64_t row = 0;;) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      // A malformed row is skipped, as the profile pass skipped it.
      if (reader.parse_error()) continue;
      // The rows before the failure were profiled; validate them too.
      Status flushed = pager.Flush();
      if (!flushed.ok()) return flushed;
      return Wrap("read row " + std::to_string(row), more.error());
    }
    if (!*more) break;
    ++row;
    pager.AddRow(reader.fields());
    if (pager.Rows() >= pageSize) {
      Status st = pager.Flush();
      if (!st.ok()) return st;
    }
  }
  if (reader.malformed_rows().count > 0) {
    Log("paged validation of", source, "skipped", reader.malformed_rows().Summary());
  }
  return pager.Flush();
}

Status RunPagedValidateByValueDict(const std::string& path, char delimiter, int pageSize,
                                   const std::vector<std::string>& header, config::RuntimeContext& ctx,
                                   const ProfileList& profiles, const ValidationPolicy& policy) {
  Log("***In Paged Validation", profiles.size(), path, delimiter);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error err("open " + path + ": " + std::strerror(errno));
    Log("Error opening file during Paged Validation", err);
    return err;
  }
  FileHandle file(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  CsvReader reader = CsvReader::FromFd(fd, PagedOptions(delimiter));
  return RunPagedValidateOnReader(reader, path, pageSize, header, ctx, profiles, policy);
}

Status RunPagedValidateFromMemory(std::string_view text, std::string_view name, char delimiter, int pageSize,
                                  const std::vector<std::string>& header, config::RuntimeContext& ctx,
                                  const ProfileList& profiles, const ValidationPolicy& policy) {
  Log("***In Paged Validation", profiles.size(), name, delimiter);
  CsvReader reader = CsvReader::FromMemory(text, PagedOptions(delimiter));
  return RunPagedValidateOnReader(reader, name, pageSize, header, ctx, profiles, policy);
}

}  // namespace quorvel::validate
