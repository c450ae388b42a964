#include "util/csv_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_CSV_AVX2 1
#endif

#include "util/numbers.h"

namespace quorvel {
namespace {

// The scanners below are the inner loop of the reader. The fast path reads
// 64 bytes per step into one mask of the bytes that end or break an
// unquoted field (the delimiter, a quote, LF, CR), built from four SSE2 or
// two AVX2 compares; AVX2 is used when the processor has it, so the program
// still runs on plain x86-64. Without SSE2 (or with CsvScanner::kBytes)
// plain byte loops do the work.

#if defined(__SSE2__)
// Bit i set when p[i] is a stop.
inline unsigned Stops16(const char* p, __m128i delimiters) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, delimiters), _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
                   _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The stops in 64 bytes, four SSE2 blocks.
struct Sse2Blocks {
  __m128i delimiters;
  explicit Sse2Blocks(char delimiter) : delimiters(_mm_set1_epi8(delimiter)) {}
  [[gnu::always_inline]] uint64_t operator()(const char* p) const {
    return uint64_t{Stops16(p, delimiters)} | uint64_t{Stops16(p + 16, delimiters)} << 16 |
           uint64_t{Stops16(p + 32, delimiters)} << 32 | uint64_t{Stops16(p + 48, delimiters)} << 48;
  }
};

uint64_t BlockStopsSse2(const char* p, char delimiter) { return Sse2Blocks(delimiter)(p); }
#endif

#if defined(QUORVEL_CSV_AVX2)
// The stops in 64 bytes, two AVX2 blocks. Only called once the processor
// is known to have AVX2.
struct Avx2Blocks {
  __m256i delimiters, quotes, newlines, returns;
  [[gnu::target("avx2")]] explicit Avx2Blocks(char delimiter)
      : delimiters(_mm256_set1_epi8(delimiter)),
        quotes(_mm256_set1_epi8('"')),
        newlines(_mm256_set1_epi8('\n')),
        returns(_mm256_set1_epi8('\r')) {}
  [[gnu::target("avx2")]] uint32_t Half(const char* p) const {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hits =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, delimiters), _mm256_cmpeq_epi8(block, quotes)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(block, newlines), _mm256_cmpeq_epi8(block, returns)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
  }
  [[gnu::target("avx2")]] uint64_t operator()(const char* p) const {
    return uint64_t{Half(p)} | uint64_t{Half(p + 32)} << 32;
  }
};

[[gnu::target("avx2")]] uint64_t BlockStopsAvx2(const char* p, char delimiter) { return Avx2Blocks(delimiter)(p); }

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

// The scanner `asked` for, or the next narrower one this build and
// processor have.
CsvScanner ScannerFor(CsvScanner asked) {
  switch (asked) {
    case CsvScanner::kAuto:
    case CsvScanner::kAvx2:
#if defined(QUORVEL_CSV_AVX2)
      if (HaveAvx2()) return CsvScanner::kAvx2;
#endif
      [[fallthrough]];
    case CsvScanner::kSse2:
#if defined(__SSE2__)
      return CsvScanner::kSse2;
#endif
      [[fallthrough]];
    case CsvScanner::kBytes:
      break;
  }
  return CsvScanner::kBytes;
}

// First quote or `other` in [p, end), `end` when there is none; 16 bytes at
// a time when `wide`.
inline const char* FindQuoteOr(char other, const char* p, const char* end, bool wide) {
#if defined(__SSE2__)
  if (wide) {
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i others = _mm_set1_epi8(other);
    while (end - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, quotes), _mm_cmpeq_epi8(block, others));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) return p + __builtin_ctz(mask);
      p += 16;
    }
  }
#else
  (void)wide;
#endif
  while (p < end && *p != '"' && *p != other) ++p;
  return p;
}

// Inside a quoted field only quotes and LF matter (LF for line numbering).
inline const char* FindQuotedStop(const char* p, const char* end, bool wide) {
  return FindQuoteOr('\n', p, end, wide);
}

// The bytes an escaped quoted field rewrites: quotes and CR.
inline const char* FindQuoteOrCr(const char* p, const char* end, bool wide) {
  return FindQuoteOr('\r', p, end, wide);
}

bool ValidDelimiter(char c) { return c != '"' && c != '\r' && c != '\n'; }

// Whether [p, end) holds nothing but blanks (' '). Off the hot path: only a
// quote inside an unquoted field asks.
[[gnu::noinline]] bool OnlyBlanks(const char* p, const char* end) {
  return std::all_of(p, end, [](char b) { return b == ' '; });
}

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

void CsvMalformedRows::Add(const CsvParseError& error) {
  if (count < static_cast<int64_t>(kLinesKept)) lines[static_cast<size_t>(count)] = error.record_line;
  if (!first) first = error;
  ++count;
}

void CsvMalformedRows::Append(const CsvMalformedRows& later) {
  const auto kept = static_cast<int64_t>(kLinesKept);
  for (int64_t i = 0; i < later.count && count + i < kept; ++i) {
    lines[static_cast<size_t>(count + i)] = later.lines[static_cast<size_t>(i)];
  }
  if (!first) first = later.first;
  count += later.count;
}

std::string CsvMalformedRows::Summary() const {
  std::string text = std::to_string(count) + (count == 1 ? " malformed row" : " malformed rows");
  if (count == 0) return text;
  const size_t shown = std::min(static_cast<size_t>(count), kLinesKept);
  text += shown == 1 ? " (line " : " (lines ";
  for (size_t i = 0; i < shown; ++i) {
    if (i) text += ", ";
    text += std::to_string(lines[i]);
  }
  if (static_cast<size_t>(count) > shown) text += ", ...";
  return text + ")";
}

CsvReader::CsvReader(Source source, CsvOptions options) : source_(source), options_(options) {
  if (!ValidDelimiter(options_.delimiter)) {
    failure_ =
        Error("invalid CSV delimiter (byte " + std::to_string(static_cast<unsigned char>(options_.delimiter)) + ")");
  }
  scanner_ = ScannerFor(options_.scanner);
  switch (scanner_) {
#if defined(QUORVEL_CSV_AVX2)
    case CsvScanner::kAvx2:
      take_fields_ = &CsvReader::TakeUnquotedFieldsAvx2;
      block_stops_of_ = BlockStopsAvx2;
      break;
#endif
#if defined(__SSE2__)
    case CsvScanner::kSse2:
      take_fields_ = &CsvReader::TakeUnquotedFieldsSse2;
      block_stops_of_ = BlockStopsSse2;
      break;
#endif
    default:
      break;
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
  reader.sniffed_ = true;
  reader.encoding_ = DetectEncoding(data);
  reader.source_done_ = true;
  if (reader.encoding_ == TextEncoding::kUtf16Le || reader.encoding_ == TextEncoding::kUtf16Be) {
    // The text has to be rewritten, so the reader owns it.
    const std::string text = ToUtf8(data);
    reader.capacity_ = std::max<size_t>(text.size(), 1);
    reader.buffer_ = std::make_unique_for_overwrite<char[]>(reader.capacity_);
    std::memcpy(reader.buffer_.get(), text.data(), text.size());
    reader.data_ = reader.buffer_.get();
    reader.end_ = text.size();
    return reader;
  }
  const size_t mark = ByteOrderMarkSize(reader.encoding_);
  reader.data_ = data.data() + mark;
  reader.end_ = data.size() - mark;
  reader.base_offset_ = mark;
  reader.line_start_ = mark;
  return reader;
}

CsvReader CsvReader::ResumeFromFd(int fd, CsvResumePoint at, CsvOptions options) {
  CsvReader reader(Source::kFd, options);
  reader.fd_ = fd;
  reader.sniffed_ = true;
  reader.base_offset_ = at.offset;
  reader.line_ = at.line;
  reader.line_start_ = at.offset;
  if (::lseek(fd, static_cast<off_t>(at.offset), SEEK_SET) < 0) {
    reader.failure_ = Wrap("seek CSV input", Error(std::strerror(errno)));
  }
  return reader;
}

CsvReader CsvReader::ResumeFromMemory(std::string_view data, CsvResumePoint at, CsvOptions options) {
  CsvReader reader(Source::kMemory, options);
  reader.sniffed_ = true;
  reader.source_done_ = true;
  const size_t from = static_cast<size_t>(std::min<uint64_t>(at.offset, data.size()));
  reader.data_ = data.data() + from;
  reader.end_ = data.size() - from;
  reader.base_offset_ = from;
  reader.line_ = at.line;
  reader.line_start_ = from;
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

Error CsvReader::Fail(Error error) {
  parse_error_.reset();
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

Status CsvReader::SniffEncoding() {
  sniffed_ = true;
  while (head_size_ < sizeof head_) {
    Result<size_t> got = ReadSource(head_ + head_size_, sizeof head_ - head_size_);
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    head_size_ += *got;
  }
  encoding_ = DetectEncoding(std::string_view(head_, head_size_));
  head_pos_ = ByteOrderMarkSize(encoding_);
  if (encoding_ == TextEncoding::kUtf8Bom) {
    // Nothing has been read into the buffer yet, so offsets simply start
    // after the mark.
    base_offset_ += head_pos_;
    line_start_ += head_pos_;
  } else if (encoding_ == TextEncoding::kUtf16Le || encoding_ == TextEncoding::kUtf16Be) {
    raw_capacity_ = std::max<size_t>(capacity_, 16);
    raw_ = std::make_unique_for_overwrite<unsigned char[]>(raw_capacity_);
    for (; head_pos_ < head_size_; ++head_pos_) raw_[raw_end_++] = static_cast<unsigned char>(head_[head_pos_]);
  }
  return Status::Ok();
}

Result<size_t> CsvReader::ReadInput(char* into, size_t capacity) {
  if (!sniffed_) {
    Status sniffed = SniffEncoding();
    if (!sniffed.ok()) return sniffed.error();
  }
  if (head_pos_ < head_size_) {
    const size_t n = std::min(capacity, head_size_ - head_pos_);
    std::memcpy(into, head_ + head_pos_, n);
    head_pos_ += n;
    return n;
  }
  if (raw_) return ReadUtf16(into, capacity);
  return ReadSource(into, capacity);
}

Result<size_t> CsvReader::ReadUtf16(char* into, size_t capacity) {
  const bool big_endian = encoding_ == TextEncoding::kUtf16Be;
  size_t n = 0;
  while (n < capacity && pending_pos_ < pending_size_) into[n++] = pending_[pending_pos_++];
  while (n < capacity) {
    char utf8[4];
    size_t written = 0;
    const size_t taken =
        DecodeUtf16Char(raw_.get() + raw_begin_, raw_end_ - raw_begin_, big_endian, raw_done_, utf8, &written);
    if (taken == 0) {
      // Everything read is decoded: hand out what there is, or read on.
      if (raw_done_ || n > 0) break;
      const size_t left = raw_end_ - raw_begin_;
      std::memmove(raw_.get(), raw_.get() + raw_begin_, left);
      raw_begin_ = 0;
      raw_end_ = left;
      Result<size_t> got = ReadSource(reinterpret_cast<char*>(raw_.get()) + raw_end_, raw_capacity_ - raw_end_);
      if (!got.ok()) return got.error();
      if (*got == 0) raw_done_ = true;
      raw_end_ += *got;
      continue;
    }
    raw_begin_ += taken;
    const size_t fit = std::min(written, capacity - n);
    std::memcpy(into + n, utf8, fit);
    n += fit;
    if (fit < written) {
      std::memcpy(pending_, utf8 + fit, written - fit);
      pending_size_ = written - fit;
      pending_pos_ = 0;
    }
  }
  return n;
}

size_t MaxRowBytesSetting() {
  if (const auto n = WholeNumberSetting("QUORVEL_MAX_ROW_BYTES"); n && *n > 0) return static_cast<size_t>(*n);
  return kDefaultMaxRowBytes;
}

std::string RowLimitText(size_t limit) {
  const std::string size = limit % (size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                          : std::to_string(limit) + " bytes";
  return "the most one row may hold, " + size + " (setting QUORVEL_MAX_ROW_BYTES)";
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
    if (keep >= options_.max_row_bytes) {
      return Error("row on line " + std::to_string(row_line_) + " is longer than " +
                   RowLimitText(options_.max_row_bytes));
    }
    bigger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    data_ = bigger.get();
  }
  if (data_ != old_data || shift > 0) {
    block_at_ = kNoBlock;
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

  Result<size_t> got = ReadInput(buffer_.get() + end_, capacity_ - end_);
  if (!got.ok()) return got.error();
  if (*got == 0) source_done_ = true;
  end_ += *got;
  return *got;
}

size_t CsvReader::FindUnquotedStop(size_t i) {
  // Fields are short, so several start in the same 64 bytes: the stops of
  // the last block looked at are kept and reused.
  if (i - block_at_ < 64) {
    const uint64_t rest = block_stops_ >> (i - block_at_);
    if (rest != 0) return i + static_cast<size_t>(__builtin_ctzll(rest));
    i = block_at_ + 64;
  }
  const char delimiter = options_.delimiter;
  if (block_stops_of_ != nullptr) {
    while (end_ - i >= 64) {
      const uint64_t stops = block_stops_of_(data_ + i, delimiter);
      block_at_ = i;
      block_stops_ = stops;
      if (stops != 0) return i + static_cast<size_t>(__builtin_ctzll(stops));
      i += 64;
    }
#if defined(__SSE2__)
    // The last bytes of the buffer, 16 at a time; not kept.
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    while (end_ - i >= 16) {
      const unsigned stops = Stops16(data_ + i, delimiters);
      if (stops != 0) return i + static_cast<size_t>(__builtin_ctz(stops));
      i += 16;
    }
#endif
  }
  for (; i < end_; ++i) {
    const char c = data_[i];
    if (c == delimiter || c == '"' || c == '\n' || c == '\r') return i;
  }
  return end_;
}

template <class Blocks>
[[gnu::always_inline]] inline bool CsvReader::TakeUnquotedFields() {
  const char delimiter = options_.delimiter;
  const Blocks blocks(delimiter);
  const char* const data = data_;
  const size_t end = end_;
  size_t begin = pos_;  // first byte of the field being read
  size_t at = block_at_;
  uint64_t stops;
  if (begin - at < 64) {
    stops = block_stops_ & (~uint64_t{0} << (begin - at));
  } else {
    if (end - begin < 64) return false;
    at = begin;
    stops = blocks(data + at);
  }
  for (;;) {
    while (stops == 0) {
      at += 64;
      if (end - at < 64) {
        block_at_ = kNoBlock;
        pos_ = begin;
        return false;
      }
      stops = blocks(data + at);
    }
    const size_t i = at + static_cast<size_t>(__builtin_ctzll(stops));
    const char c = data[i];
    if (c == delimiter) {
      fields_.emplace_back(data + begin, i - begin);
      begin = i + 1;
      stops &= stops - 1;
      continue;
    }
    if (c == '\n' || (c == '\r' && i + 1 < end)) {
      fields_.emplace_back(data + begin, i - begin);
      size_t next = i + 1;
      if (c == '\r' && data[next] == '\n') ++next;
      pos_ = next;
      NewLine(next);
      block_at_ = at;
      block_stops_ = next - at < 64 ? stops & (~uint64_t{0} << (next - at)) : 0;
      return true;
    }
    // A quote, or a CR whose next byte is not in yet.
    block_at_ = at;
    block_stops_ = stops;
    pos_ = begin;
    return false;
  }
}

#if defined(__SSE2__)
bool CsvReader::TakeUnquotedFieldsSse2() { return TakeUnquotedFields<Sse2Blocks>(); }
#else
bool CsvReader::TakeUnquotedFieldsSse2() { return false; }
#endif

#if defined(QUORVEL_CSV_AVX2)
[[gnu::target("avx2")]] bool CsvReader::TakeUnquotedFieldsAvx2() { return TakeUnquotedFields<Avx2Blocks>(); }
#else
bool CsvReader::TakeUnquotedFieldsAvx2() { return false; }
#endif

Status CsvReader::ConsumeCr() {
  if (pos_ + 1 == end_) {
    Result<size_t> added = Refill();
    if (!added.ok()) return Fail(added.error());
  }
  ++pos_;
  if (pos_ < end_ && data_[pos_] == '\n') ++pos_;
  NewLine(pos_);
  return Status::Ok();
}

Result<bool> CsvReader::ParseRow() {
  const char delimiter = options_.delimiter;

  // Skip blank lines: LF, CR LF or a lone CR.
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
    } else if (c == '\r') {
      Status taken = ConsumeCr();
      if (!taken.ok()) return taken.error();
    } else {
      break;
    }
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
    if (take_fields_ != nullptr) {
      if ((this->*take_fields_)()) {
        // Nothing was unescaped and no width is checked: the row is done.
        if (scratch_fields_.empty() && options_.field_count == FieldCountMode::kVariable) return true;
        return EndRow();
      }
      if (pos_ == end_) continue;
    }

    if (data_[pos_] != '"') {
      size_t begin = pos_;
      size_t scan = pos_;
      bool opens_quote = false;
      for (;;) {
        const size_t i = FindUnquotedStop(scan);
        if (i == end_) {
          Result<size_t> added = Refill();
          if (!added.ok()) return Fail(added.error());
          begin -= last_shift_;
          scan = i - last_shift_;
          if (*added > 0) continue;
          fields_.emplace_back(data_ + begin, end_ - begin);
          pos_ = end_;
          return EndRow();
        }
        const char c = data_[i];
        if (c != '"') {  // the delimiter or a line end: the field ends
          fields_.emplace_back(data_ + begin, i - begin);
          pos_ = i + 1;
          if (c == delimiter) break;
          if (c == '\n') {
            NewLine(pos_);
          } else if (i + 1 < end_) {  // CR, with the byte after it at hand
            if (data_[pos_] == '\n') ++pos_;
            NewLine(pos_);
          } else {
            pos_ = i;
            Status taken = ConsumeCr();
            if (!taken.ok()) return taken.error();
          }
          return EndRow();
        }
        // A quote. After nothing but blanks it opens a quoted field.
        if (OnlyBlanks(data_ + begin, data_ + i)) {
          pos_ = i;
          opens_quote = true;
          break;
        }
        return SkipMalformed(CsvParseError::Kind::kBareQuote, line_, ColumnOf(i), i + 1);
      }
      if (!opens_quote) continue;
    }

    // Quoted field. It stays a view into the input unless it holds "" or
    // CR LF, which have to be rewritten.
    size_t begin = pos_ + 1;
    size_t scan = begin;
    bool unescape = false;
    for (;;) {
      const size_t i =
          static_cast<size_t>(FindQuotedStop(data_ + scan, data_ + end_, scanner_ != CsvScanner::kBytes) - data_);
      if (i == end_) {
        Result<size_t> added = Refill();
        if (!added.ok()) return Fail(added.error());
        begin -= last_shift_;
        scan = i - last_shift_;
        if (*added > 0) continue;
        return SkipMalformed(CsvParseError::Kind::kQuote, line_, ColumnOf(end_), end_);
      }
      if (data_[i] == '\n') {
        if (i > begin && data_[i - 1] == '\r') unescape = true;
        NewLine(i + 1);
        scan = i + 1;
        continue;
      }
      // A quote at i: the byte after it decides what it is. When that byte
      // is not in the buffer yet, refill and look at the quote again.
      if (i + 1 == end_) {
        Result<size_t> added = Refill();
        if (!added.ok()) return Fail(added.error());
        begin -= last_shift_;
        scan = i - last_shift_;
        if (*added > 0) continue;
        // The input ends at the closing quote.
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
      if (next == '\n') {
        AddQuotedField(begin, i, unescape);
        pos_ = i + 2;
        NewLine(pos_);
        return EndRow();
      }
      if (next == '\r') {
        AddQuotedField(begin, i, unescape);
        pos_ = i + 1;
        Status taken = ConsumeCr();
        if (!taken.ok()) return taken.error();
        return EndRow();
      }
      return SkipMalformed(CsvParseError::Kind::kQuote, line_, ColumnOf(i), i + 1);
    }
  }
}

Error CsvReader::SkipMalformed(CsvParseError::Kind kind, int64_t line, int64_t column, size_t resume) {
  parse_error_ = CsvParseError{kind, row_line_, line, column};
  malformed_.Add(*parse_error_);
  fields_.clear();
  scratch_.clear();
  scratch_fields_.clear();

  // Scan on to the next line end outside quotes. Nothing of the row is kept,
  // so each refill may drop what was scanned: a long bad row needs no room.
  const char delimiter = options_.delimiter;
  size_t i = resume;
  bool field_start = false;  // only blanks since the last delimiter
  bool quoted = false;
  for (;;) {
    if (i == end_) {
      row_start_ = pos_ = i;
      Result<size_t> added = Refill();
      if (!added.ok()) return Fail(added.error());
      i = pos_;
      if (*added == 0) break;
      continue;
    }
    const char c = data_[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 == end_) {
          row_start_ = pos_ = i;
          Result<size_t> added = Refill();
          if (!added.ok()) return Fail(added.error());
          i = pos_;
        }
        if (i + 1 < end_ && data_[i + 1] == '"') {
          i += 2;
          continue;
        }
        quoted = false;  // closed; whatever follows is skipped alike
      } else if (c == '\n') {
        NewLine(i + 1);
      }
      ++i;
      continue;
    }
    if (c == '\n') {
      pos_ = i + 1;
      NewLine(pos_);
      break;
    }
    if (c == '\r') {
      row_start_ = pos_ = i;
      Status taken = ConsumeCr();
      if (!taken.ok()) return taken.error();
      break;
    }
    if (c == delimiter) {
      field_start = true;
    } else if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
    } else if (c != ' ') {
      field_start = false;
    }
    ++i;
  }
  row_start_ = pos_;
  return Error(parse_error_->ToString());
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
    const char* q = FindQuoteOrCr(p, stop, scanner_ != CsvScanner::kBytes);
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
      // The row is consumed and stays readable; reading goes on.
      parse_error_ = CsvParseError{CsvParseError::Kind::kFieldCount, row_line_, row_line_, 1};
      malformed_.Add(*parse_error_);
      return Error(parse_error_->ToString());
    }
  }
  return true;
}

}  // namespace quorvel
