#include "validate/paged_validate.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "util/arena.h"
#include "util/logger.h"
#include "util/text.h"

namespace quorvel::validate {
namespace {

// Distinct values a page dictionary is sized for up front.
constexpr size_t kPageDictionaryReserve = 4096;


// An inexact field with the page dictionary that stands in for its own.
struct PagedField {
  model::FieldProfile* Profile = nullptr;
  PageDictionary Page;
  // Its keys; the blocks are kept from page to page, so after the first page
  // counting a new value allocates nothing.
  ByteArena Keys{256 * 1024};
};

class Pager {
 public:
  Pager(run::RuntimeContext& ctx, const ProfileList& profiles, const ValidationPolicy& policy)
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
    auto pagedIndex = [&](const model::FieldProfile* fp) -> int {
      for (size_t k = 0; k < fields_.size(); ++k) {
        if (fields_[k].Profile == fp) return static_cast<int>(k);
      }
      return -1;
    };
    auto named = [&](const std::string& name) -> const model::FieldProfile* {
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
      const model::FieldProfile* fp = header.empty() ? nullptr : named(header[i]);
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
      if (model::IsNullToken(v)) continue;  // the profile pass's own null test
      PagedField& f = fields_[static_cast<size_t>(k)];
      auto it = f.Page.lazy_emplace(v, [&](const PageDictionary::constructor& make) {
        make(f.Keys.Copy(v), 0u);
      });
      ++it->second;
    }
    ++rows_;
  }

  int Rows() const { return rows_; }

  Status Flush() {
    if (rows_ == 0) return Status::Ok();
    LogDebug("***Processing Paged:", rows_);
    Status st = ValidatePageByValueDict(ctx_, profiles_, policy_, [this](const model::FieldProfile& fp) {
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
  run::RuntimeContext& ctx_;
  const ProfileList& profiles_;
  const ValidationPolicy& policy_;
  std::vector<PagedField> fields_;
  // (column position, index into fields_), ascending by position.
  std::vector<std::pair<size_t, int>> columns_;
  int rows_ = 0;
};

}  // namespace

Status RunPagedValidateOnReader(CsvReader& reader, std::string_view source, int pageSize,
                                const std::vector<std::string>& header, run::RuntimeContext& ctx,
                                const ProfileList& profiles, const ValidationPolicy& policy) {
  Result<bool> headerRow = reader.ReadRow();
  if (!headerRow.ok() || !*headerRow) {
    Error err = headerRow.ok() ? Error("EOF") : headerRow.error();
    LogDebug("***In Paged Validation - Header row", profiles.size(), source, err);
    return Wrap("read header", err);
  }
  LogDebug("Post header");

  Pager pager(ctx, profiles, policy);
  pager.MapColumns(header);
  LogDebug("Stream Rows", profiles.size(), pageSize);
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

CsvOptions PagedReaderOptions(char delimiter) {
  return CsvOptions{delimiter, FieldCountMode::kVariable, kPagedValidationBufferSize};
}

}  // namespace quorvel::validate
