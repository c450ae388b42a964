#include "util/csv_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {
namespace {

// The scanners below are the inner loop of the reader. On x86-64 they test 16
// bytes per step; elsewhere they fall back to a plain byte loop.

// First byte in [p, end) that ends or breaks an unquoted field: the
// delimiter, a quote or LF. `end` when there is none.
inline const char* FindUnquotedStop(const char* p, const char* end, char delimiter) {
#if defined(__SSE2__)
  const __m128i delimiters = _mm_set1_epi8(delimiter);
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i newlines = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, delimiters), _mm_cmpeq_epi8(block, quotes)),
                                      _mm_cmpeq_epi8(block, newlines));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const char c = *p;
    if (c == delimiter || c == '"' || c == '\n') return p;
  }
  return end;
}

// First quote or LF in [p, end): inside a quoted field only these matter
// (LF for line numbering). `end` when there is none.
inline const char* FindQuotedStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i newlines = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, quotes), _mm_cmpeq_epi8(block, newlines));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '"' || *p == '\n') return p;
  }
  return end;
}

bool ValidDelimiter(char c) { return c != '"' && c != '\r' && c != '\n'; }

}  // namespace

std::string CsvParseError::ToString() const {
  if (kind == Kind::kFieldCount) {
    return "record on line " + std::to_string(record_line) + ": wrong number of fields";
  }
  std::string text;
  if (record_line != line) text = "record on line " + std::to_string(record_line) + "; ";
  text += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  text += kind == Kind::kBareQuote ? "bare \" in non-quoted field" : "extraneous or missing \" in quoted field";
  return text;
}

CsvReader::CsvReader(Source source, CsvOptions options) : source_(source), options_(options) {
  if (!ValidDelimiter(options_.delimiter)) {
    failure_ =
        Error("invalid CSV delimiter (byte " + std::to_string(static_cast<unsigned char>(options_.delimiter)) + ")");
  }
  if (source_ != Source::kMemory) {
    capacity_ = std::max<size_t>(options_.buffer_size, 1);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    data_ = buffer_.get();
  }
}

CsvReader CsvReader::FromFd(int fd, CsvOptions options) {
  CsvReader reader(Source::kFd, options);
  reader.fd_ = fd;
  return reader;
}

CsvReader CsvReader::FromStream(std::istream& in, CsvOptions options) {
  CsvReader reader(Source::kStream, options);
  reader.in_ = &in;
  return reader;
}

CsvReader CsvReader::FromMemory(std::string_view data, CsvOptions options) {
  CsvReader reader(Source::kMemory, options);
  reader.data_ = data.data();
  reader.end_ = data.size();
  reader.source_done_ = true;
  return reader;
}

CsvReader::CsvReader(CsvReader&&) noexcept = default;
CsvReader& CsvReader::operator=(CsvReader&&) noexcept = default;
CsvReader::~CsvReader() = default;

Result<bool> CsvReader::ReadRow() {
  if (failure_) return *failure_;
  fields_.clear();
  scratch_.clear();
  scratch_fields_.clear();
  parse_error_.reset();
  return ParseRow();
}

Result<std::vector<std::vector<std::string>>> CsvReader::ReadAllRows() {
  std::vector<std::vector<std::string>> rows;
  for (;;) {
    Result<bool> more = ReadRow();
    if (!more.ok()) return more.error();
    if (!*more) return rows;
    rows.emplace_back(fields_.begin(), fields_.end());
  }
}

Error CsvReader::Fail(CsvParseError::Kind kind, int64_t line, int64_t column) {
  parse_error_ = CsvParseError{kind, row_line_, line, column};
  failure_ = Error(parse_error_->ToString());
  return *failure_;
}

Error CsvReader::Fail(Error error) {
  failure_ = std::move(error);
  return *failure_;
}

Result<size_t> CsvReader::ReadSource(char* into, size_t capacity) {
  switch (source_) {
    case Source::kMemory:
      return size_t{0};
    case Source::kFd:
      for (;;) {
        const ssize_t n = ::read(fd_, into, capacity);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Wrap("read CSV input", Error(std::strerror(errno)));
      }
    case Source::kStream:
      if (in_->fail() && !in_->eof()) return Error("read CSV input: stream is in a failed state");
      in_->read(into, static_cast<std::streamsize>(capacity));
      if (in_->bad()) return Error("read CSV input: stream error");
      return static_cast<size_t>(in_->gcount());
  }
  return size_t{0};
}

Result<size_t> CsvReader::Refill() {
  last_shift_ = 0;
  if (source_done_) return size_t{0};

  // Drop what earlier rows used, or, when the current row already fills the
  // buffer, double the buffer. Either way the row's bytes move, so its
  // fields are re-pointed.
  const size_t shift = row_start_;
  const size_t keep = end_ - row_start_;
  const char* old_data = data_;
  std::unique_ptr<char[]> bigger;
  if (shift > 0) {
    std::memmove(buffer_.get(), buffer_.get() + shift, keep);
  } else if (end_ == capacity_) {
    bigger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    data_ = bigger.get();
  }
  if (data_ != old_data || shift > 0) {
    for (std::string_view& field : fields_) {
      // Unescaped fields are still placeholders (no data) at this point.
      if (field.data() != nullptr) field = std::string_view(data_ + (field.data() - old_data) - shift, field.size());
    }
    base_offset_ += shift;
    end_ = keep;
    pos_ -= shift;
    row_start_ = 0;
    last_shift_ = shift;
  }
  if (bigger) {
    buffer_ = std::move(bigger);
    capacity_ *= 2;
  }

  Result<size_t> got = ReadSource(buffer_.get() + end_, capacity_ - end_);
  if (!got.ok()) return got.error();
  if (*got == 0) source_done_ = true;
  end_ += *got;
  return *got;
}

Result<bool> CsvReader::ParseRow() {
  const char delimiter = options_.delimiter;

  // Skip blank lines: LF alone, CR LF, or a CR that ends the input.
  for (;;) {
    row_start_ = pos_;
    if (pos_ == end_) {
      Result<size_t> added = Refill();
      if (!added.ok()) return Fail(added.error());
      if (*added == 0) return false;
      continue;
    }
    const char c = data_[pos_];
    if (c == '\n') {
      ++pos_;
      NewLine(pos_);
      continue;
    }
    if (c != '\r') break;
    if (pos_ + 1 == end_) {
      Result<size_t> added = Refill();
      if (!added.ok()) return Fail(added.error());
      if (*added == 0) {
        ++pos_;
        return false;
      }
      continue;
    }
    if (data_[pos_ + 1] != '\n') break;
    pos_ += 2;
    NewLine(pos_);
  }
  row_line_ = line_;

  for (;;) {  // one field per turn; pos_ is at the field's first byte
    if (pos_ == end_) {
      Result<size_t> added = Refill();
      if (!added.ok()) return Fail(added.error());
      if (*added == 0) {
        // A delimiter was the last byte of the input: one more, empty, field.
        fields_.emplace_back(data_ + pos_, 0);
        return EndRow();
      }
    }

    if (data_[pos_] != '"') {
      size_t begin = pos_;
      size_t scan = pos_;
      for (;;) {
        const size_t i = static_cast<size_t>(FindUnquotedStop(data_ + scan, data_ + end_, delimiter) - data_);
        if (i == end_) {
          Result<size_t> added = Refill();
          if (!added.ok()) return Fail(added.error());
          begin -= last_shift_;
          scan = i - last_shift_;
          if (*added > 0) continue;
          size_t stop = end_;
          if (stop > begin && data_[stop - 1] == '\r') --stop;
          fields_.emplace_back(data_ + begin, stop - begin);
          pos_ = end_;
          return EndRow();
        }
        const char c = data_[i];
        if (c == delimiter) {
          fields_.emplace_back(data_ + begin, i - begin);
          pos_ = i + 1;
          break;
        }
        if (c == '\n') {
          size_t stop = i;
          if (stop > begin && data_[stop - 1] == '\r') --stop;
          fields_.emplace_back(data_ + begin, stop - begin);
          pos_ = i + 1;
          NewLine(pos_);
          return EndRow();
        }
        return Fail(CsvParseError::Kind::kBareQuote, line_, ColumnOf(i));
      }
      continue;
    }

    // Quoted field. It stays a view into the input unless it holds "" or
    // CR LF, which have to be rewritten.
    size_t begin = pos_ + 1;
    size_t scan = begin;
    bool unescape = false;
    for (;;) {
      const size_t i = static_cast<size_t>(FindQuotedStop(data_ + scan, data_ + end_) - data_);
      if (i == end_) {
        Result<size_t> added = Refill();
        if (!added.ok()) return Fail(added.error());
        begin -= last_shift_;
        scan = i - last_shift_;
        if (*added > 0) continue;
        return Fail(CsvParseError::Kind::kQuote, line_, ColumnOf(end_));
      }
      if (data_[i] == '\n') {
        if (i > begin && data_[i - 1] == '\r') unescape = true;
        NewLine(i + 1);
        scan = i + 1;
        continue;
      }
      // A quote at i: the byte after it decides what it is. When that byte
      // is not in the buffer yet, refill and look at the quote again.
      const size_t lookahead = i + 1 < end_ && data_[i + 1] == '\r' ? 2 : 1;
      if (i + lookahead >= end_) {
        Result<size_t> added = Refill();
        if (!added.ok()) return Fail(added.error());
        begin -= last_shift_;
        scan = i - last_shift_;
        if (*added > 0) continue;
        // The input ends at the closing quote (or at a CR after it).
        AddQuotedField(begin, scan, unescape);
        pos_ = end_;
        return EndRow();
      }
      const char next = data_[i + 1];
      if (next == '"') {
        unescape = true;
        scan = i + 2;
        continue;
      }
      if (next == delimiter) {
        AddQuotedField(begin, i, unescape);
        pos_ = i + 2;
        break;
      }
      if (next == '\n' || (next == '\r' && data_[i + 2] == '\n')) {
        AddQuotedField(begin, i, unescape);
        pos_ = i + (next == '\n' ? 2 : 3);
        NewLine(pos_);
        return EndRow();
      }
      return Fail(CsvParseError::Kind::kQuote, line_, ColumnOf(i));
    }
  }
}

void CsvReader::AddQuotedField(size_t begin, size_t end, bool unescape) {
  if (!unescape) {
    fields_.emplace_back(data_ + begin, end - begin);
    return;
  }
  // Every quote in [begin, end) is the first of a doubled pair, since the
  // closing quote is at `end`.
  const size_t offset = scratch_.size();
  const char* p = data_ + begin;
  const char* const stop = data_ + end;
  while (p < stop) {
    const char* q = p;
    while (q < stop && *q != '"' && *q != '\r') ++q;
    scratch_.append(p, q);
    if (q == stop) break;
    if (*q == '"') {
      scratch_.push_back('"');
      p = q + 2;
    } else if (q + 1 < stop && q[1] == '\n') {
      p = q + 1;  // CR LF reads as LF
    } else {
      scratch_.push_back('\r');
      p = q + 1;
    }
  }
  scratch_fields_.push_back({fields_.size(), offset, scratch_.size() - offset});
  fields_.emplace_back();  // filled in by EndRow, once scratch_ stops growing
}

Result<bool> CsvReader::EndRow() {
  for (const ScratchField& field : scratch_fields_) {
    fields_[field.index] = std::string_view(scratch_.data() + field.offset, field.size);
  }
  if (options_.field_count == FieldCountMode::kFixed) {
    if (!have_expected_fields_) {
      expected_fields_ = fields_.size();
      have_expected_fields_ = true;
    } else if (fields_.size() != expected_fields_) {
      // Not sticky: the row is consumed and reading may go on.
      parse_error_ = CsvParseError{CsvParseError::Kind::kFieldCount, row_line_, row_line_, 1};
      return Error(parse_error_->ToString());
    }
  }
  return true;
}

}  // namespace quorvel
