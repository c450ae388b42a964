/*
 * Decides per field whether quotes are needed, formats rows and passes the bytes through a fixed
 * buffer to a stream or a C file. WriteRow leads through WriteFields to FormatRow, whose output
 * returns through BufferOut to Append, and from there to WriteOut when the buffer has no room.
 * CsvLine runs the same FormatRow into a string, so both give the same bytes. The shared status_
 * gates the path: once it holds an error, rows are refused and nothing more reaches the sink.
 */
#include "util/csv_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

// Whether `text` starts with a character of the Unicode White_Space set,
// decoding UTF-8 by hand for the few multi-byte members.
bool StartsWithWhiteSpace(std::string_view text) {
  // Positions past the end read as 0, which matches no case below, so empty text or a cut-off
  // multi-byte sequence gives false without reading out of bounds.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned b0 = byte(0);
  switch (b0) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
      return true;
    case 0xC2:  // U+0085, U+00A0
      return byte(1) == 0x85 || byte(1) == 0xA0;
    case 0xE1:  // U+1680
      return byte(1) == 0x9A && byte(2) == 0x80;
    case 0xE2:
      if (byte(1) == 0x80) {  // U+2000-U+200A, U+2028, U+2029, U+202F
        const unsigned b2 = byte(2);
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      }
      return byte(1) == 0x81 && byte(2) == 0x9F;  // U+205F
    case 0xE3:                                    // U+3000
      return byte(1) == 0x80 && byte(2) == 0x80;
    default:
      return false;
  }
}

bool ValidDelimiter(char c) { return c != '"' && c != '\r' && c != '\n'; }

// The byte is given as a number because a control character would be unreadable in the message: LF
// reports as byte 10. The cast keeps bytes above 127 from printing as negative.
Error InvalidDelimiter(char c) {
  return Error("invalid CSV delimiter (byte " + std::to_string(static_cast<unsigned char>(c)) + ")");
}

// Formats one row into `out`, which offers Append(const char*, size_t) and
// Append(char); shared by the writer and CsvLine.
template <class Out, class Row>
void FormatRow(Out& out, const Row& row, char delimiter) {
  bool first = true;
  for (const auto& value : row) {
    const std::string_view field(value);
    if (!first) out.Append(delimiter);
    first = false;
    if (!CsvFieldNeedsQuotes(field, delimiter)) {
      out.Append(field.data(), field.size());
      continue;
    }
    out.Append('"');
    // Each pass copies up to and including the next quote, then adds a second one. For a"b the
    // first pass emits a"" and sets start to 2, the second emits b and stops, giving "a""b" with
    // the outer quotes.
    for (size_t start = 0;;) {
      const size_t quote = field.find('"', start);
      if (quote == std::string_view::npos) {
        out.Append(field.data() + start, field.size() - start);
        break;
      }
      out.Append(field.data() + start, quote + 1 - start);  // through the quote ...
      out.Append('"');                                      // ... and once more
      start = quote + 1;
    }
    out.Append('"');
  }
  out.Append('\n');
}

struct StringOut {
  std::string& text;
  void Append(const char* data, size_t size) { text.append(data, size); }
  void Append(char c) { text.push_back(c); }
};

}  // namespace

// Nested in CsvWriter so that FormatRow, a free function, can reach the private Append overloads.
struct CsvWriter::BufferOut {
  CsvWriter& writer;
  void Append(const char* data, size_t size) { writer.Append(data, size); }
  void Append(char c) { writer.Append(c); }
};

bool CsvFieldNeedsQuotes(std::string_view field, char delimiter) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  for (const char c : field) {
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
  }
  // Only the start matters here: " a" is quoted, "a " is not.
  return StartsWithWhiteSpace(field);
}

std::string CsvLine(const std::vector<std::string>& row, char delimiter) {
  std::string line;
  StringOut out{line};
  FormatRow(out, row, delimiter);
  return line;
}

// A buffer size of 0 is raised to 1 in both the allocation and capacity_, since Append(char) needs
// a free slot after flushing. The bytes start uninitialized; only the first used_ of them are ever
// read.
CsvWriter::CsvWriter(std::ostream& out, CsvWriterOptions options)
    : out_(&out),
      delimiter_(options.delimiter),
      buffer_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(options.buffer_size, 1))),
      capacity_(std::max<size_t>(options.buffer_size, 1)) {
  if (!ValidDelimiter(delimiter_)) status_ = InvalidDelimiter(delimiter_);
}

CsvWriter::CsvWriter(std::FILE* file, CsvWriterOptions options)
    : file_(file),
      delimiter_(options.delimiter),
      buffer_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(options.buffer_size, 1))),
      capacity_(std::max<size_t>(options.buffer_size, 1)) {
  if (!ValidDelimiter(delimiter_)) status_ = InvalidDelimiter(delimiter_);
}

// Hands over the buffered bytes but, unlike Flush, does not flush the sink itself.
CsvWriter::~CsvWriter() { FlushBuffer(); }

Status CsvWriter::WriteRow(std::span<const std::string_view> row) { return WriteFields(row); }

Status CsvWriter::WriteRow(const std::vector<std::string>& row) { return WriteFields(row); }

Status CsvWriter::WriteRow(std::initializer_list<std::string_view> row) { return WriteFields(row); }

template <class Row>
Status CsvWriter::WriteFields(const Row& row) {
  if (!status_.ok()) return status_;
  BufferOut out{*this};
  FormatRow(out, row, delimiter_);
  // An ok result may only mean that the row fits in the buffer; a sink failure can surface in a
  // later call.
  return status_;
}

Status CsvWriter::Flush() {
  FlushBuffer();
  if (!status_.ok()) return status_;
  if (out_ != nullptr) {
    if (!out_->flush()) status_ = Error("write CSV output: stream error");
  } else if (std::fflush(file_) != 0) {
    status_ = Wrap("write CSV output", Error(std::strerror(errno)));
  }
  return status_;
}

// Relies on used_ never exceeding capacity_, or the subtraction would wrap. With capacity 8 and 5
// bytes used, 3 more fit, 4 cause a flush and are then buffered, and 8 cause a flush and go
// straight to the sink. Flushing first keeps the bytes in order.
void CsvWriter::Append(const char* data, size_t size) {
  if (size <= capacity_ - used_) {
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return;
  }
  FlushBuffer();
  if (size >= capacity_) {
    WriteOut(data, size);  // no point copying through the buffer
    return;
  }
  std::memcpy(buffer_.get(), data, size);
  used_ = size;
}

void CsvWriter::FlushBuffer() {
  const size_t size = used_;
  // Reset even when the write fails or is skipped: the bytes are dropped, but the callers can
  // count on an empty buffer afterwards.
  used_ = 0;
  if (size > 0) WriteOut(buffer_.get(), size);
}

void CsvWriter::WriteOut(const char* data, size_t size) {
  if (!status_.ok()) return;
  if (out_ != nullptr) {
    if (!out_->write(data, static_cast<std::streamsize>(size))) status_ = Error("write CSV output: stream error");
  } else if (std::fwrite(data, 1, size, file_) != size) {
    status_ = Wrap("write CSV output", Error(std::strerror(errno)));
  }
}

}  // namespace quorvel
