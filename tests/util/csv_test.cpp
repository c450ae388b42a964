// The CSV reader and writer: exact reading rules, malformed rows skipped and
// counted with their positions, encodings, buffer refills at every possible
// byte boundary, and writer output read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "util/csv_reader.h"
#include "util/csv_writer.h"
#include "util/text_encoding.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;
using Kind = CsvParseError::Kind;

// ---------------------------------------------------------------------------
// Reading helpers

enum class SourceKind { kMemory, kStream, kFd };

const char* Name(SourceKind kind) {
  switch (kind) {
    case SourceKind::kMemory:
      return "memory";
    case SourceKind::kStream:
      return "stream";
    case SourceKind::kFd:
      return "fd";
  }
  // Each SourceKind value returns inside the switch, so this line only satisfies the compiler;
  // with no default case, a compiler that warns on unhandled enumerators can point out a newly
  // added kind.
  return "?";
}

// Holds whatever a source needs to stay alive while a reader uses it.
class Input {
 public:
  // The member order matters: text_ is declared before stream_, so it is already filled from the
  // moved argument when stream_ takes its copy. Swapping the two declarations would build the
  // stream from a string that does not exist yet.
  Input(SourceKind kind, std::string text) : kind_(kind), text_(std::move(text)), stream_(text_) {
    if (kind_ == SourceKind::kFd) {
      file_ = std::tmpfile();
      EXPECT_NE(file_, nullptr);
      EXPECT_EQ(std::fwrite(text_.data(), 1, text_.size(), file_), text_.size());
      // The reader works on the raw descriptor and never sees stdio's buffer, so the bytes must be
      // pushed down to the file before reading starts.
      EXPECT_EQ(std::fflush(file_), 0);
      // Writing left the descriptor's position at the end of the file; without the rewind a reader
      // would find no input at all.
      EXPECT_EQ(::lseek(fileno(file_), 0, SEEK_SET), 0);
    }
  }
  ~Input() {
    if (file_ != nullptr) std::fclose(file_);
  }

  // A memory reader hands out views into text_, and the other two borrow stream_ or the
  // descriptor, so the Input must outlive the reader. Stream and fd sources are also used up by
  // reading: a second Reader from the same Input would start where the first one stopped taking
  // bytes.
  CsvReader Reader(CsvOptions options) {
    switch (kind_) {
      case SourceKind::kMemory:
        return CsvReader::FromMemory(text_, options);
      case SourceKind::kStream:
        return CsvReader::FromStream(stream_, options);
      case SourceKind::kFd:
        break;
    }
    return CsvReader::FromFd(fileno(file_), options);
  }
  // Memory and fd sources only.
  CsvReader ReaderFrom(CsvResumePoint at, CsvOptions options) {
    // Unlike Reader, this may be called many times on one Input. Each call goes to the position in
    // `at`, so it does not matter how far an earlier reader moved the shared descriptor.
    if (kind_ == SourceKind::kMemory) return CsvReader::ResumeFromMemory(text_, at, options);
    return CsvReader::ResumeFromFd(fileno(file_), at, options);
  }

 private:
  SourceKind kind_;
  std::string text_;
  std::istringstream stream_;
  // Stays null for memory and stream sources, which is what the destructor tests before closing.
  std::FILE* file_ = nullptr;
};

// Everything a reader yields until it ends or fails, going on past
// malformed rows as the program's readers do.
struct Outcome {
  Rows rows;
  std::vector<int64_t> lines;     // row_line() of each row
  std::vector<uint64_t> offsets;  // offset() after each row
  uint64_t final_offset = 0;
  std::string error;                  // a failure that ended the reading; empty when read to the end
  std::vector<CsvParseError> faults;  // the malformed rows skipped, in order
  std::vector<std::string> fault_messages;
  std::vector<bool> fields_empty;  // fields() after each malformed row
  // The reader's own tally, kept apart from `faults` so that tests can compare the two counts.
  CsvMalformedRows malformed;
};

// Tells three results of ReadRow apart: true is a row, false is the end of the input, and an error
// is either a malformed row, when parse_error() is set, or a failure that stops the loop. The
// reader is taken by value, so it ends with this call and the Outcome must own all it returns.
Outcome ReadOut(CsvReader reader) {
  Outcome out;
  for (;;) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      // This test keeps the loop finite. A malformed row has already been skipped, so calling
      // again makes progress, while a source failure would come back unchanged on each call and
      // loop forever.
      if (reader.parse_error()) {
        out.faults.push_back(*reader.parse_error());
        out.fault_messages.push_back(more.error().ToString());
        out.fields_empty.push_back(reader.fields().empty());
        continue;
      }
      out.error = more.error().ToString();
      break;
    }
    if (!*more) break;
    // Fields may be views into the input or into the reader's storage, so they are copied into
    // strings before the next ReadRow.
    out.rows.emplace_back(reader.fields().begin(), reader.fields().end());
    out.lines.push_back(reader.row_line());
    out.offsets.push_back(reader.offset());
  }
  // Taken after the end was seen, so it also covers blank lines behind the last row, which no
  // entry in `offsets` includes.
  out.final_offset = reader.offset();
  out.malformed = reader.malformed_rows();
  return out;
}

// The sources every table case is read through: memory, plus stream and fd
// buffers small enough that every construct straddles a refill.
struct Via {
  SourceKind kind;
  size_t buffer_size;
};
// Buffers of 1 to 3 bytes cut through CR LF pairs, doubled quotes, multi-byte characters and the
// three-byte UTF-8 mark. The 4096-byte buffer covers the opposite situation, where a short table
// case fits into a single fill.
constexpr Via kVias[] = {{SourceKind::kMemory, 0}, {SourceKind::kStream, 1}, {SourceKind::kStream, 2},
                         {SourceKind::kStream, 3}, {SourceKind::kFd, 7},     {SourceKind::kFd, 4096}};

std::string Describe(const Via& via) { return std::string(Name(via.kind)) + "/" + std::to_string(via.buffer_size); }

// The buffer size in `via` replaces whatever the caller put into `options`. The Input is a local
// that lives until ReadOut has copied everything out, so the returned Outcome does not depend on
// it.
Outcome ReadText(const std::string& text, Via via, CsvOptions options = {}) {
  options.buffer_size = via.buffer_size;
  Input input(via.kind, text);
  return ReadOut(input.Reader(options));
}

// ---------------------------------------------------------------------------
// Reading rules

TEST(CsvReader, ReadsRowsByTheFormatRules) {
  // The delimiter comes last with a default, so that only the rows testing another one need to
  // name it.
  struct Case {
    const char* name;
    std::string input;
    Rows want;
    char delimiter = ',';
  };
  // The densest line-end case is "a\r\r\nb\r,c\r\n": the first CR ends row a, the CR LF after it
  // is a blank line and is skipped, the next CR ends row b, and ",c" gives an empty field and c.
  // In the last case the literal is split before "b" because b is a hex digit and would otherwise
  // be taken into the \xBF escape.
  const Case cases[] = {
      {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"quoted delimiter", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"LF inside quotes", "\"line1\nline2\",x\n", {{"line1\nline2", "x"}}},
      {"CR LF inside quotes reads as LF", "\"line1\r\nline2\",x\r\n", {{"line1\nline2", "x"}}},
      {"lone CR inside quotes is data", "\"a\rb\",\"c\r\"\n", {{"a\rb", "c\r"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
      {"CR LF row ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"blank lines skipped", "\n\r\na\n\n\r\n\nb\n\n", {{"a"}, {"b"}}},
      {"blank-only input", "\n\r\n\n", {}},
      {"empty input", "", {}},
      {"leading blanks kept", " a,  b , \t c\n", {{" a", "  b ", " \t c"}}},
      {"trailing empty field", "a,\n,\n", {{"a", ""}, {"", ""}}},
      {"trailing delimiter at end of input", "a,", {{"a", ""}}},
      {"final row without LF", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"final quoted field without LF", "a,\"b\"", {{"a", "b"}}},
      {"empty quoted field is a row", "\"\"\n\"\"", {{""}, {""}}},
      {"empty quoted fields", "\"\",\"\",x\n", {{"", "", "x"}}},
      {"whitespace line is a row", " \n", {{" "}}},
      {"lone CR line ends", "a,b\r1,2\r3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"lone CR ends an unquoted field", "a\rb,\rc\n", {{"a"}, {"b", ""}, {"c"}}},
      {"mixed LF, CR LF and lone CR", "a\nb\r\nc\rd\n\re", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
      {"no CR is kept at the end of a value", "a\r\r\nb\r,c\r\n", {{"a"}, {"b"}, {"", "c"}}},
      {"blank lines of lone CRs skipped", "\ra\r\r\rb\r\r", {{"a"}, {"b"}}},
      {"CR at end of input is dropped", "a,b\r", {{"a", "b"}}},
      {"CR LF after closing quote", "\"a\"\r\n\"b\"\r", {{"a"}, {"b"}}},
      {"lone CR after closing quote", "\"a\"\rb\n\"c\"\r\"d\"", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"blanks before an opening quote", "\"name\", \"addr, city\",   \"phone\"\n",
       {{"name", "addr, city", "phone"}}},
      {"blanks before a quote at the row start", "  \"a\",b\n", {{"a", "b"}}},
      {"blanks before an escaped quoted field", "x, \"say \"\"hi\"\"\", \"\"\n", {{"x", "say \"hi\"", ""}}},
      {"blanks before a multi-line quoted field", "x, \"a\nb\"\r\ny\n", {{"x", "a\nb"}, {"y"}}},
      {"blanks alone stay a value", "a, ,b,  \n", {{"a", " ", "b", "  "}}},
      {"tab delimiter", "a\tb,c\t\"d\te\"\n", {{"a", "b,c", "d\te"}}, '\t'},
      {"semicolon delimiter", "a;b,c\n", {{"a", "b,c"}}, ';'},
      {"multi-byte text untouched", "\xC3\xA9t\xC3\xA9,\xE2\x80\x83x\n", {{"\xC3\xA9t\xC3\xA9", "\xE2\x80\x83x"}}},
      {"UTF-8 byte-order mark dropped", "\xEF\xBB\xBFid,x\n", {{"id", "x"}}},
      {"UTF-8 byte-order mark before a quoted field", "\xEF\xBB\xBF\"id\",\"x\"\n", {{"id", "x"}}},
      {"byte-order mark only", "\xEF\xBB\xBF", {}},
      {"byte-order mark later is data", "a\n\xEF\xBB\xBF" "b\n", {{"a"}, {"\xEF\xBB\xBF" "b"}}},
  };
  for (const Case& c : cases) {
    for (const Via& via : kVias) {
      SCOPED_TRACE(std::string(c.name) + " via " + Describe(via));
      Outcome got = ReadText(c.input, via, {.delimiter = c.delimiter});
      EXPECT_EQ(got.error, "");
      EXPECT_THAT(got.fault_messages, ::testing::IsEmpty());
      EXPECT_EQ(got.rows, c.want);
      // Offsets count bytes of the raw input, so a dropped byte-order mark, skipped blank lines
      // and the CR removed from a quoted CR LF are all included.
      EXPECT_EQ(got.final_offset, c.input.size());
    }
  }
}

TEST(CsvReader, ReportsRowLinesAndOffsets) {
  // Row lines count physical lines, so blank lines and line breaks inside
  // quotes push later rows down; offsets end after each row's line end.
  const std::string input = "h1,h2\r\n\n\"multi\nline\",x\n\r\nlast";
  for (const Via& via : kVias) {
    SCOPED_TRACE(Describe(via));
    Outcome got = ReadText(input, via);
    EXPECT_THAT(got.lines, ElementsAre(1, 3, 6));
    EXPECT_THAT(got.offsets, ElementsAre(7, 23, 29));
  }
  // A lone CR ends a line like LF; CR LF is one line end, wherever it is cut
  // by a refill. Inside quotes only LF counts.
  const std::string mixed = "a\rb\r\n\rc,\"x\ry\nz\"\rd";
  for (const Via& via : kVias) {
    SCOPED_TRACE(Describe(via));
    Outcome got = ReadText(mixed, via);
    EXPECT_THAT(got.lines, ElementsAre(1, 2, 4, 6));
    EXPECT_THAT(got.offsets, ElementsAre(2, 5, 16, 17));
  }
}

TEST(CsvReader, MemorySourceHandsOutViewsOfTheInput) {
  // The profiler relies on this for speed: only fields that need rewriting
  // are copied.
  const std::string input = "plain,\"quoted\",\"esc\"\"aped\"\n";
  CsvReader reader = CsvReader::FromMemory(input);
  ASSERT_TRUE(*reader.ReadRow());
  const auto& fields = reader.fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].data(), input.data());
  // In the input the comma is byte 5 and the opening quote byte 6, so the text of the second field
  // starts at byte 7: the view leaves out the quotes without copying.
  EXPECT_EQ(fields[1].data(), input.data() + 7);
  EXPECT_EQ(fields[2], "esc\"aped");
  // Dropping one of the two doubled quotes changes the bytes, so this field cannot be a view; the
  // check is that its data lies outside the input's memory.
  EXPECT_FALSE(fields[2].data() >= input.data() && fields[2].data() < input.data() + input.size());
}

// ---------------------------------------------------------------------------
// Encodings

// `utf8` (valid) as UTF-16 with a byte-order mark.
std::string Utf16(std::string_view utf8, bool big_endian) {
  // The input is not validated: it must be well-formed UTF-8, because the length of each character
  // is taken from its lead byte and the bytes after it are read unchecked.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  auto unit = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // The braces build a two-character string from the bytes themselves, so a zero byte, which
    // each ASCII character has in UTF-16, is kept rather than ending the string.
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask strips the length bits from the lead byte and each following byte adds six bits.
    // For \xC3\xA9 that is 0x03 shifted left by six, or 0xC0, combined with 0x29, which gives
    // 0xE9.
    uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // Code points from 0x10000 up need a surrogate pair. For \xF0\x9F\x98\x80 the code point is
    // 0x1F600; less 0x10000 that is 0xF600, whose upper part 0x3D gives 0xD83D and whose low ten
    // bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TEST(CsvReaderEncoding, Utf16WithAByteOrderMarkIsReadAsUtf8) {
  struct Case {
    const char* name;
    std::string utf8;
    Rows want;
    // Only the number of malformed rows is compared here; their kinds and positions are covered by
    // the error tests on UTF-8 text.
    size_t faults = 0;
  };
  // The case with the NUL passes its length of 6 explicitly, since building a std::string from the
  // bare literal would stop after "a". The last case is the two-byte mark alone, which must read
  // as no rows and no error.
  const Case cases[] = {
      {"rows and quotes",
       "name,city\r\nAnn,\"Z\xC3\xBCrich, CH\"\n\xF0\x9F\x98\x80,\"x\"\"y\"\r\xE2\x82\xAC,\"a\nb\"",
       {{"name", "city"}, {"Ann", "Z\xC3\xBCrich, CH"}, {"\xF0\x9F\x98\x80", "x\"y"}, {"\xE2\x82\xAC", "a\nb"}}},
      {"blanks before quotes", "\"a\", \"b, c\"\n", {{"a", "b, c"}}},
      {"malformed rows skipped", "a\"b\nc\n\"d\"e\nf", {{"c"}, {"f"}}, 2},
      {"a NUL stays a byte", std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
      {"empty after the mark", "", {}},
  };
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      const std::string input = Utf16(c.utf8, big_endian);
      for (const Via& via : kVias) {
        SCOPED_TRACE(std::string(c.name) + (big_endian ? " BE" : " LE") + " via " + Describe(via));
        Outcome got = ReadText(input, via);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.rows, c.want);
        EXPECT_EQ(got.faults.size(), c.faults);
      }
    }
  }

  CsvReader reader = CsvReader::FromMemory(Utf16("x\n", true));
  ASSERT_TRUE(*reader.ReadRow());
  // Both checks ask for the encoding after a first row was read, when the start of the input has
  // been looked at. Text without a mark is reported as UTF-8.
  EXPECT_EQ(reader.encoding(), TextEncoding::kUtf16Be);
  std::istringstream plain("x\n");
  CsvReader utf8 = CsvReader::FromStream(plain);
  ASSERT_TRUE(*utf8.ReadRow());
  EXPECT_EQ(utf8.encoding(), TextEncoding::kUtf8);
}

TEST(CsvReaderEncoding, BrokenUtf16ReadsAsReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    Rows want;
  };
  // In the two lone-surrogate cases the unit after the broken one is an ordinary b and must
  // survive, so a high surrogate without its partner may not swallow what follows. Explicit
  // lengths are needed because the literals contain zero bytes.
  const Case cases[] = {
      {"odd last byte", Utf16("a\n", false) + "b", {{"a"}, {kReplacement}}},
      {"lone high surrogate", std::string("\xFF\xFE\x00\xD8" "b\0", 6), {{kReplacement + "b"}}},
      {"lone low surrogate", std::string("\xFE\xFF\xDC\x00\x00" "b", 6), {{kReplacement + "b"}}},
      {"high surrogate at the end", std::string("\xFF\xFE" "a\0\x3D\xD8", 6), {{"a" + kReplacement}}},
  };
  for (const Case& c : cases) {
    for (const Via& via : kVias) {
      SCOPED_TRACE(std::string(c.name) + " via " + Describe(via));
      EXPECT_EQ(ReadText(c.input, via).rows, c.want);
    }
  }
  // ToUtf8 converts a whole string at once: marked UTF-16 is converted, a UTF-8 mark is dropped,
  // and text without a mark comes back as it was.
  EXPECT_EQ(ToUtf8(Utf16("\xC3\xA9", false)), "\xC3\xA9");
  EXPECT_EQ(ToUtf8("\xEF\xBB\xBFx"), "x");
  EXPECT_EQ(ToUtf8("plain"), "plain");
}

// ---------------------------------------------------------------------------
// Errors

TEST(CsvReaderErrors, MalformedRowsAreSkippedAndReadingGoesOn) {
  // Each malformed row is reported with the line and column of its fault
  // and skipped up to the next line end outside quotes; every later row is
  // read.
  struct Fault {
    Kind kind;
    // record_line is where the row starts; line and column are where the fault is, and they differ
    // from it once a quoted field spans lines. Columns start at 1 and point at the bare quote, at
    // the closing quote that has text after it, or one past the last byte when a quote never
    // closes.
    int64_t record_line, line, column;
  };
  struct Case {
    const char* name;
    std::string input;
    Rows rows;  // what is read, malformed rows left out
    std::vector<Fault> faults;
  };
  // Skipping a row still honours quotes. In "1,a\"b, \"x,\ny\"\"\n\",z\n2,e\n" the fault is at
  // column 4, but the field opened after the blank hides its comma, both LFs and the doubled
  // quote, so the row ends only after z and "2,e" is read. If such a quote never closes, the rest
  // of the input goes with that one fault, and no second fault is reported.
  const Case cases[] = {
      {"bare quote", "a\"b\n", {}, {{Kind::kBareQuote, 1, 1, 2}}},
      {"bare quote after text and blank", "x, a\"b\"\ny\n", {{"y"}}, {{Kind::kBareQuote, 1, 1, 5}}},
      {"tab before a quote is not a blank", "a,\t\"b\"\nc\n", {{"c"}}, {{Kind::kBareQuote, 1, 1, 4}}},
      {"bare quote at end of field", "ok\nab,cd\"\n", {{"ok"}}, {{Kind::kBareQuote, 2, 2, 6}}},
      {"bare quote after CR LF lines", "a\r\n\r\nbc\"\n", {{"a"}}, {{Kind::kBareQuote, 3, 3, 3}}},
      {"text after closing quote", "\"a\"x,b\n", {}, {{Kind::kQuote, 1, 1, 3}}},
      {"blank after closing quote", "x,\"a\" ,b\n", {}, {{Kind::kQuote, 1, 1, 5}}},
      {"stray text on a later line of the record", "h\n\"a\nbc\"d\n", {{"h"}}, {{Kind::kQuote, 2, 3, 3}}},
      {"unterminated at end of input", "\"abc", {}, {{Kind::kQuote, 1, 1, 5}}},
      {"unterminated across lines", "x\n\"ab\ncd", {{"x"}}, {{Kind::kQuote, 2, 3, 3}}},
      {"unterminated after final LF", "\"ab\n", {}, {{Kind::kQuote, 1, 2, 1}}},
      {"escaped quote does not close", "\"ab\"\"", {}, {{Kind::kQuote, 1, 1, 6}}},
      {"rows after a bare quote are read", "a,b\n1,x\n3,x\"y\n4,z\n",
       {{"a", "b"}, {"1", "x"}, {"4", "z"}}, {{Kind::kBareQuote, 3, 3, 4}}},
      {"rows after text after a closing quote are read", "\"x\"y,b\n2,z\n", {{"2", "z"}},
       {{Kind::kQuote, 1, 1, 3}}},
      {"a quote inside a later unquoted field is skipped alike", "1,a\"b,c\"d\n2,e\n", {{"2", "e"}},
       {{Kind::kBareQuote, 1, 1, 4}}},
      {"a quoted field later in a bad row hides its delimiters and line ends",
       "1,a\"b, \"x,\ny\"\"\n\",z\n2,e\n", {{"2", "e"}}, {{Kind::kBareQuote, 1, 1, 4}}},
      {"a bad row ends at a lone CR", "1,a\"b\r2,e\r", {{"2", "e"}}, {{Kind::kBareQuote, 1, 1, 4}}},
      {"a bad row ends at CR LF", "\"a\"b\r\n2\n", {{"2"}}, {{Kind::kQuote, 1, 1, 3}}},
      {"a bad last row without line end", "1\n2\"", {{"1"}}, {{Kind::kBareQuote, 2, 2, 2}}},
      {"an unterminated quote takes the rest of the input", "a\n\"b\n1,2\n3,4\n", {{"a"}},
       {{Kind::kQuote, 2, 5, 1}}},
      {"an unterminated quote opened in a bad row takes the rest too", "1,a\"b,\"c\n2\n", {},
       {{Kind::kBareQuote, 1, 1, 4}}},
      {"every bad row is counted", "a\"\nb\"\nc\n\"d\"e\nf\n", {{"c"}, {"f"}},
       {{Kind::kBareQuote, 1, 1, 2}, {Kind::kBareQuote, 2, 2, 2}, {Kind::kQuote, 4, 4, 3}}},
  };
  for (const Case& c : cases) {
    for (const Via& via : kVias) {
      SCOPED_TRACE(std::string(c.name) + " via " + Describe(via));
      Outcome got = ReadText(c.input, via);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.rows, c.rows);
      ASSERT_EQ(got.faults.size(), c.faults.size());
      for (size_t i = 0; i < c.faults.size(); ++i) {
        EXPECT_EQ(got.faults[i].kind, c.faults[i].kind) << i;
        EXPECT_EQ(got.faults[i].record_line, c.faults[i].record_line) << i;
        EXPECT_EQ(got.faults[i].line, c.faults[i].line) << i;
        EXPECT_EQ(got.faults[i].column, c.faults[i].column) << i;
        EXPECT_EQ(got.fault_messages[i], got.faults[i].ToString()) << i;
        // For quoting faults no part of the row is offered. A row with the wrong number of fields
        // behaves differently and stays readable, as the field count test shows.
        EXPECT_TRUE(got.fields_empty[i]) << i;
      }
      EXPECT_EQ(got.malformed.count, static_cast<int64_t>(c.faults.size()));
      // Even when the last row is malformed or unterminated, skipping it consumes the input to its
      // end.
      EXPECT_EQ(got.final_offset, c.input.size());
    }
  }
}

// Walks one reader through good rows, a fault, recovery and the end, to show that parse_error()
// belongs to the latest ReadRow while the tally builds up over the whole reading.
TEST(CsvReaderErrors, MessagesAndTheTally) {
  CsvReader bare = CsvReader::FromMemory("a,b\nc,d\ne,f\nab\"c\ng,h\n");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(*bare.ReadRow());
  Result<bool> failed = bare.ReadRow();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().ToString(), "parse error on line 4, column 3: bare \" in non-quoted field");
  ASSERT_TRUE(bare.parse_error().has_value());
  // Not sticky: the reader has skipped the row and goes on.
  ASSERT_TRUE(*bare.ReadRow());
  EXPECT_THAT(bare.fields(), ElementsAre("g", "h"));
  EXPECT_FALSE(bare.parse_error().has_value());
  EXPECT_FALSE(*bare.ReadRow());
  EXPECT_EQ(bare.malformed_rows().Summary(), "1 malformed row (line 4)");
  ASSERT_TRUE(bare.malformed_rows().first.has_value());
  EXPECT_EQ(bare.malformed_rows().first->column, 3);

  CsvReader spanning = CsvReader::FromMemory("h\n\"a\nb\"c\n");
  ASSERT_TRUE(*spanning.ReadRow());
  EXPECT_EQ(spanning.ReadRow().error().ToString(),
            "record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted field");

  // The tally keeps the first five lines.
  std::string many = "h\n";
  for (int i = 0; i < 7; ++i) many += "ok\nb\"ad\n";
  const Outcome got = ReadOut(CsvReader::FromMemory(many));
  EXPECT_EQ(got.rows.size(), 8u);
  EXPECT_EQ(got.malformed.count, 7);
  EXPECT_THAT(got.malformed.lines, ElementsAre(3, 5, 7, 9, 11));
  EXPECT_EQ(got.malformed.Summary(), "7 malformed rows (lines 3, 5, 7, 9, 11, ...)");
  EXPECT_EQ(CsvMalformedRows{}.Summary(), "0 malformed rows");
}

TEST(CsvReaderErrors, LongMalformedRowsAcrossRefills) {
  // Bad rows far longer than the buffer are skipped through many refills,
  // and the rows after them are read.
  const std::string input = "a\"" + std::string(100000, 'x') + "\n\"" + std::string(1000, 'y') + "\"z" +
                            std::string(100000, 'w') + "\nok\n";
  for (SourceKind kind : {SourceKind::kStream, SourceKind::kFd}) {
    SCOPED_TRACE(Name(kind));
    // Each bad row is more than 1,500 times the 64-byte buffer. One fails at a bare quote and the
    // other at text after a closing quote, so both ways into the skipping are covered.
    const Outcome got = ReadText(input, {kind, 64});
    EXPECT_EQ(got.rows, (Rows{{"ok"}}));
    EXPECT_EQ(got.malformed.count, 2);
  }
}

// A row that would grow the buffer past the limit ends the reading with a
// failure naming its line and the setting; rows up to the limit, and
// malformed rows of any length (skipped without room), are read as before.
TEST(CsvReaderErrors, ARowOverTheLimitEndsTheReading) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
    std::string error;
  };
  const std::string over = "row on line 3 is longer than the most one row may hold, 1024 bytes (setting "
                           "QUORVEL_MAX_ROW_BYTES)";
  const Case cases[] = {
      {"long unquoted row", "a,b\n1,2\n" + std::string(5000, 'x') + ",y\n3,4\n", {{"a", "b"}, {"1", "2"}}, over},
      {"long quoted field over lines", "a,b\n1,2\n\"" + std::string(3000, '\n') + "\",y\n", {{"a", "b"}, {"1", "2"}},
       over},
      {"no line end at all", std::string(1u << 20, '\0'), {}, "row on line 1 is longer than"},
      {"rows below the limit", "a\n" + std::string(900, 'x') + "\nb\n", {{"a"}, {std::string(900, 'x')}, {"b"}}, ""},
      {"long malformed row skipped", "a\nx\"" + std::string(3000, 'x') + "\nb\n", {{"a"}, {"b"}}, ""},
  };
  for (const Case& c : cases) {
    for (SourceKind kind : {SourceKind::kStream, SourceKind::kFd}) {
      SCOPED_TRACE(std::string(c.name) + " via " + Name(kind));
      // The buffer starts at 64 bytes, far below the limit of 1024, so the 900-byte row has to
      // make it grow before it can be read.
      const Outcome got = ReadText(c.text, {kind, 64}, {.max_row_bytes = 1024});
      EXPECT_EQ(got.rows, c.rows);
      if (c.error.empty()) {
        EXPECT_EQ(got.error, "");
      } else {
        // Matched as a substring because the case without a line end lists only the beginning of
        // the message.
        EXPECT_THAT(got.error, HasSubstr(c.error));
      }
    }
  }
}

TEST(CsvReaderErrors, UnusableDelimitersAndFailedSources) {
  // These three characters already have a meaning in the format, so none of them can separate
  // fields. The refusal comes from the first ReadRow, since creating the reader returns no status.
  for (char delimiter : {'"', '\n', '\r'}) {
    CsvReader reader = CsvReader::FromMemory("a\n", {.delimiter = delimiter});
    Result<bool> row = reader.ReadRow();
    ASSERT_FALSE(row.ok());
    EXPECT_THAT(row.error().ToString(), HasSubstr("invalid CSV delimiter"));
  }

  // Descriptor -1 is never open, so the first read fails with the system's text for a bad
  // descriptor. No malformed row is involved: parse_error() stays empty and the tally stays at 0.
  CsvReader closed = CsvReader::FromFd(-1);
  Result<bool> row = closed.ReadRow();
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().ToString(), "read CSV input: Bad file descriptor");
  EXPECT_FALSE(closed.parse_error().has_value());
  // A failure, unlike a malformed row, ends the reading.
  Result<bool> again = closed.ReadRow();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().ToString(), row.error().ToString());
  EXPECT_EQ(closed.malformed_rows().count, 0);

  std::istringstream failed("a,b\n");
  // The stream holds a perfectly good row, but it had failed before the reader got it, and that
  // must come out as an error rather than as an empty input.
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(CsvReader::FromStream(failed).ReadRow().ok());

  // Resuming has to move to the offset first, so the error names the seek instead of the read.
  Result<bool> unseekable = CsvReader::ResumeFromFd(-1, {.offset = 10, .line = 2}).ReadRow();
  ASSERT_FALSE(unseekable.ok());
  EXPECT_EQ(unseekable.error().ToString(), "seek CSV input: Bad file descriptor");
}

// ---------------------------------------------------------------------------
// Field counts

TEST(CsvReader, FixedFieldCountRejectsOtherWidthsAndGoesOn) {
  const std::string input = "a,b\n\nc\nd,e\nf,g,h\n";
  EXPECT_EQ(ReadOut(CsvReader::FromMemory(input)).rows, (Rows{{"a", "b"}, {"c"}, {"d", "e"}, {"f", "g", "h"}}));

  CsvReader fixed = CsvReader::FromMemory(input, {.field_count = FieldCountMode::kFixed});
  ASSERT_TRUE(*fixed.ReadRow());

  Result<bool> narrow = fixed.ReadRow();
  ASSERT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error().ToString(), "record on line 3: wrong number of fields");
  ASSERT_TRUE(fixed.parse_error().has_value());
  EXPECT_EQ(fixed.parse_error()->kind, Kind::kFieldCount);
  EXPECT_THAT(fixed.fields(), ElementsAre("c"));  // the offending row stays readable

  ASSERT_TRUE(*fixed.ReadRow());
  EXPECT_THAT(fixed.fields(), ElementsAre("d", "e"));
  EXPECT_FALSE(fixed.parse_error().has_value());

  Result<bool> wide = fixed.ReadRow();
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().ToString(), "record on line 5: wrong number of fields");
  EXPECT_FALSE(*fixed.ReadRow());
  EXPECT_EQ(fixed.malformed_rows().Summary(), "2 malformed rows (lines 3, 5)");

  // Reading everything at once gives no rows when any row is off.
  Result<Rows> all = CsvReader::FromMemory(input, {.field_count = FieldCountMode::kFixed}).ReadAllRows();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().ToString(), "record on line 3: wrong number of fields");
}

// ---------------------------------------------------------------------------
// Refill boundaries: a random but fixed corpus read through every source and
// through buffers from 1 byte up must give exactly the rows it was built from.

struct Corpus {
  // Rows hold the values as a reader should return them, not as they were generated. Lines and
  // offsets have one entry per row: the line the row starts on and the byte just after its line
  // end.
  std::string text;
  Rows rows;
  std::vector<int64_t> lines;
  std::vector<uint64_t> offsets;
};

// Favours the characters that make quoting hard. Zero pieces give an empty value, and neighbouring
// pieces can join into something new, such as a CR followed by an LF.
std::string RandomValue(std::mt19937& rng, char delimiter) {
  static const char* const kPieces[] = {"ab",   "xyz", "0",    " ",  "  ",       "\t",          "\"",
                                        "\"\"", "\n",  "\r\n", "\r", "\xC3\xA9", "\xE2\x80\x83"};
  std::string value;
  const int pieces = std::uniform_int_distribution<int>(0, 5)(rng);
  for (int i = 0; i < pieces; ++i) {
    // The 25 outcomes split into 0 to 12 for the thirteen pieces, 13 and 14 for the delimiter, 15
    // for a long run, and 16 to 24 for the letters q to y.
    const int pick = std::uniform_int_distribution<int>(0, 24)(rng);
    if (pick < 13) {
      value += kPieces[pick];
    } else if (pick < 15) {
      value += delimiter;
    } else if (pick == 15) {
      value += std::string(std::uniform_int_distribution<int>(20, 300)(rng), 'L');  // longer than small buffers
    } else {
      value += static_cast<char>('a' + pick);
    }
  }
  return value;
}

// The same seed gives the same corpus on each run, but the standard leaves the algorithm of
// uniform_int_distribution open, so another standard library may produce different text. Adding,
// removing or reordering a random draw changes everything generated after it.
Corpus MakeCorpus(uint32_t seed, char delimiter, int row_count, bool end_with_newline = false) {
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto blank_lines = [&] {
    std::string lines;
    while (chance(20)) lines += chance(50) ? "\n" : "\r\n";
    return lines;
  };
  Corpus corpus;
  std::string& text = corpus.text;
  // Counting LFs alone is enough because, while rows are being added, a lone CR is written only
  // inside quotes, where it does not count as a line end.
  auto line_now = [&] { return 1 + static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')); };

  for (int r = 0; r < row_count; ++r) {
    text += blank_lines();
    // Recorded after the blank lines and before the row's own text, so a quoted LF inside the row
    // cannot affect its starting line.
    corpus.lines.push_back(line_now());
    const int width = std::uniform_int_distribution<int>(1, 6)(rng);
    std::vector<std::string> row;
    for (int f = 0; f < width; ++f) {
      // An empty value that is alone on its row must be quoted as well: written bare it would
      // leave an empty line, which readers skip, and the corpus would list a row that never comes
      // back.
      std::string value = RandomValue(rng, delimiter);
      // A CR anywhere outside quotes would end the row.
      const bool must_quote = value.find_first_of(std::string("\"\n\r") + delimiter) != std::string::npos ||
                              (width == 1 && value.empty());
      if (f > 0) text += delimiter;
      // A quarter of the values that need no quotes get them anyway, since a reader must give the
      // same value either way.
      if (must_quote || chance(25)) {
        text += '"';
        for (char c : value) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
        std::string read_back;  // CR LF inside quotes reads as LF, in one pass
        // Each CR directly before an LF is dropped, looking at the original value only. "\r\r\n"
        // therefore reads as "\r\n": the first CR is followed by a CR and stays, and the pair left
        // over is not reduced again.
        for (size_t i = 0; i < value.size(); ++i) {
          if (value[i] != '\r' || i + 1 == value.size() || value[i + 1] != '\n') read_back += value[i];
        }
        // The row must record what a reader returns, so the expected value replaces the generated
        // one. The unquoted branch needs no such step, because a value containing a CR is never
        // written bare.
        value = read_back;
      } else {
        text += value;
      }
      row.push_back(value);
    }
    const bool last = r + 1 == row_count;
    // Only the final row may go without a line end, and only when the caller did not ask for one.
    if (!last || end_with_newline || chance(50)) text += chance(50) ? "\n" : "\r\n";
    corpus.rows.push_back(row);
    corpus.offsets.push_back(text.size());
  }
  // A tail is added only behind a finished row, where it is one more blank line. After an
  // unfinished row it would become that row's line end, and the offset recorded for it would be
  // wrong. An LF as the last byte does prove the row finished, because a quoted value ends in a
  // quote and a bare one holds no LF.
  if (!end_with_newline && corpus.text.back() == '\n') {
    static const char* const kTails[] = {"", "\n", "\r\n", "\r"};
    text += kTails[std::uniform_int_distribution<int>(0, 3)(rng)];
  }
  return corpus;
}

TEST(CsvReader, EveryBufferSizeAndSourceGivesTheSameRows) {
  const size_t kBufferSizes[] = {1, 2, 3, 7, 16, 61, 4096, size_t{1} << 20};
  const SourceKind kKinds[] = {SourceKind::kStream, SourceKind::kFd};
  uint32_t seed = 1;
  for (char delimiter : {',', '\t', '|', ';'}) {
    // Each delimiter gets its own seed and so its own corpus.
    const Corpus corpus = MakeCorpus(seed++, delimiter, 300);
    SCOPED_TRACE(std::string("delimiter ") + delimiter);
    const CsvOptions options{.delimiter = delimiter};

    // Memory is checked first and its errors stop the test, so a wrong reading rule shows up here,
    // before the loops below look for faults that depend on refills.
    const Outcome memory = ReadOut(CsvReader::FromMemory(corpus.text, options));
    ASSERT_EQ(memory.error, "");
    ASSERT_THAT(memory.fault_messages, ::testing::IsEmpty());
    EXPECT_EQ(memory.rows, corpus.rows);
    EXPECT_EQ(memory.lines, corpus.lines);
    EXPECT_EQ(memory.offsets, corpus.offsets);
    EXPECT_EQ(memory.final_offset, corpus.text.size());

    for (SourceKind kind : kKinds) {
      for (size_t size : kBufferSizes) {
        SCOPED_TRACE(std::string(Name(kind)) + " buffer " + std::to_string(size));
        // A fresh Input for each size, because reading uses up the stream or moves the descriptor.
        Input input(kind, corpus.text);
        CsvOptions sized = options;
        sized.buffer_size = size;
        const Outcome got = ReadOut(input.Reader(sized));
        ASSERT_EQ(got.error, "");
        ASSERT_THAT(got.fault_messages, ::testing::IsEmpty());
        EXPECT_EQ(got.rows, corpus.rows);
        EXPECT_EQ(got.lines, corpus.lines);
        EXPECT_EQ(got.offsets, corpus.offsets);
        EXPECT_EQ(got.final_offset, corpus.text.size());
      }
    }

    Input stream(SourceKind::kStream, corpus.text);
    // ReadAllRows is checked against the same corpus, through a 5-byte buffer that is in neither
    // list above.
    Result<Rows> all = stream.Reader({.delimiter = delimiter, .buffer_size = 5}).ReadAllRows();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, corpus.rows);
  }
}

// ---------------------------------------------------------------------------
// Block edges: the reader takes unquoted fields 64 bytes at a time and leaves
// quotes, CRs and the last bytes of its buffer to a byte-by-byte path. Both
// must give what the format rules give wherever a quote, CR or line end falls.

// The format rules applied to `text` (UTF-8 without a byte-order mark) one
// byte at a time, with none of the reader's machinery: the rows, their
// lines and offsets, and the faults of the malformed rows.
Outcome ReadByRules(std::string_view text, char delimiter) {
  Outcome out;
  const size_t n = text.size();
  int64_t line = 1;
  size_t line_start = 0;
  auto column = [&](size_t i) { return static_cast<int64_t>(i - line_start) + 1; };
  // The line end at i (LF, CR LF or a lone CR): the index after it.
  auto take_line_end = [&](size_t i) {
    size_t next = i + 1;
    if (text[i] == '\r' && next < n && text[next] == '\n') ++next;
    ++line;
    line_start = next;
    return next;
  };
  // A malformed row: its fault, and the index after its end (the next line
  // end outside quotes, where a quote opens only at a field's start).
  auto skip = [&](Kind kind, int64_t record_line, int64_t column_at, size_t i) {
    out.faults.push_back({kind, record_line, line, column_at});
    bool field_start = false, quoted = false;
    for (; i < n; ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"' && i + 1 < n && text[i + 1] == '"') {
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else if (c == '\n') {
          ++line;
          line_start = i + 1;
        }
      } else if (c == '\n' || c == '\r') {
        return take_line_end(i);
      } else if (c == delimiter) {
        field_start = true;
      } else if (c == '"' && field_start) {
        quoted = true;
        field_start = false;
      } else if (c != ' ') {
        field_start = false;
      }
    }
    return n;
  };
  auto is_stop = [&](char c) { return c == delimiter || c == '"' || c == '\n' || c == '\r'; };

  size_t pos = 0;
  for (;;) {
    while (pos < n && (text[pos] == '\n' || text[pos] == '\r')) pos = take_line_end(pos);
    if (pos == n) break;
    const int64_t row_line = line;
    std::vector<std::string> row;
    bool malformed = false, row_done = false;
    while (!row_done && !malformed) {
      if (pos == n) {  // the input ends after a delimiter
        row.emplace_back();
        break;
      }
      size_t i = pos;
      while (i < n && !is_stop(text[i])) ++i;
      const bool blanks_only = text.substr(pos, i - pos).find_first_not_of(' ') == std::string_view::npos;
      if (i < n && text[i] == '"' && !blanks_only) {
        pos = skip(Kind::kBareQuote, row_line, column(i), i + 1);
        malformed = true;
      } else if (i == n || text[i] != '"') {
        row.emplace_back(text.substr(pos, i - pos));
        if (i == n) {
          pos = n;
          row_done = true;
        } else if (text[i] == delimiter) {
          pos = i + 1;
        } else {
          pos = take_line_end(i);
          row_done = true;
        }
      } else {  // quoted, from the quote at i
        std::string value;
        for (size_t q = i + 1;;) {
          if (q == n) {
            pos = skip(Kind::kQuote, row_line, column(n), n);
            malformed = true;
            break;
          }
          const char c = text[q];
          if (c == '"' && q + 1 < n && text[q + 1] == '"') {
            value += '"';
            q += 2;
          } else if (c == '"') {
            row.push_back(value);
            if (q + 1 == n) {
              pos = n;
              row_done = true;
            } else if (text[q + 1] == delimiter) {
              pos = q + 2;
            } else if (text[q + 1] == '\n' || text[q + 1] == '\r') {
              pos = take_line_end(q + 1);
              row_done = true;
            } else {
              pos = skip(Kind::kQuote, row_line, column(q), q + 1);
              malformed = true;
            }
            break;
          } else {
            if (c == '\n') {
              ++line;
              line_start = q + 1;
            }
            if (c != '\r' || q + 1 == n || text[q + 1] != '\n') value += c;  // CR LF reads as LF
            ++q;
          }
        }
      }
    }
    if (malformed) continue;
    out.rows.push_back(row);
    out.lines.push_back(row_line);
    out.offsets.push_back(pos);
  }
  out.final_offset = n;
  return out;
}

std::vector<std::string> FaultTexts(const Outcome& outcome) {
  std::vector<std::string> texts;
  for (const CsvParseError& fault : outcome.faults) texts.push_back(fault.ToString());
  return texts;
}

TEST(CsvReader, EveryScannerAgreesWithTheRulesAtBlockAndBufferEdges) {
  // Each probe follows `shift` bytes of a plain field, so that its quotes,
  // CRs, delimiters and line ends land on every offset around the 16-, 32-
  // and 64-byte block edges; short rows follow, to carry on past them. The
  // probes after a longer shift make bare quotes and text after closing
  // quotes as well: the faults must match too.
  static const char* const kProbes[] = {
      ",b,c\nd\n",
      "\r\nx,y\r\n\r\n",
      "\rx\r,\r",
      ",\"q,u\no\"\"t\",e\n",
      ",\"plain\",x\n",
      ",  \"blanks\" ,x\n",
      ", \"b\",\"c\r\nd\"\r\n",
      "\"\n",
      ",\"a\"b,c\n\"z\"\n",
      ",,\n\n\r\n,\n",
      "\r",
      ",\"open to the end",
  };
  static const char* const kTails[] = {"", "t1,t2,t3\nu1,,u3\r\n", "\"q\",r\rs,t\nlast,row"};
  const CsvScanner kScanners[] = {CsvScanner::kAvx2, CsvScanner::kSse2, CsvScanner::kBytes};
  // Buffers from just the fast path's block up: refills and growth fall at
  // every place of the probes as the shift moves them.
  const size_t kStreamBuffers[] = {64, 65, 100, 128};
  for (char delimiter : {',', '\t'}) {
    for (const char* probe : kProbes) {
      for (const char* tail : kTails) {
        for (size_t shift = 0; shift <= 136; ++shift) {
          std::string text = std::string(shift, 'a') + probe + tail + "\n" + std::string(70, 'z') + "," + tail;
          std::replace(text.begin(), text.end(), ',', delimiter);
          const Outcome want = ReadByRules(text, delimiter);
          for (CsvScanner scanner : kScanners) {
            const CsvOptions options{.delimiter = delimiter, .scanner = scanner};
            auto expect_same = [&](const Outcome& got, const std::string& via) {
              SCOPED_TRACE(testing::PrintToString(text) + " via " + via + ", scanner " +
                           std::to_string(static_cast<int>(scanner)));
              EXPECT_EQ(got.error, "");
              EXPECT_EQ(got.rows, want.rows);
              EXPECT_EQ(got.lines, want.lines);
              EXPECT_EQ(got.offsets, want.offsets);
              EXPECT_EQ(got.final_offset, want.final_offset);
              EXPECT_EQ(FaultTexts(got), FaultTexts(want));
            };
            expect_same(ReadOut(CsvReader::FromMemory(text, options)), "memory");
            for (size_t size : kStreamBuffers) {
              std::istringstream in(text);
              CsvOptions sized = options;
              sized.buffer_size = size;
              expect_same(ReadOut(CsvReader::FromStream(in, sized)), "stream/" + std::to_string(size));
            }
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

TEST(CsvReaderErrors, PositionsHoldAcrossRefills) {
  // The faults sit after a long, refill-heavy stretch of good rows, so any
  // drift in line or column bookkeeping shows up in the message; the row
  // after each fault is read.
  const Corpus corpus = MakeCorpus(99, ',', 200, /*end_with_newline=*/true);
  // The corpus ends with a line end, so whatever is appended starts on the line after its last LF.
  const int64_t next = static_cast<int64_t>(std::count(corpus.text.begin(), corpus.text.end(), '\n')) + 1;
  struct Case {
    std::string tail;
    Kind kind;
    int64_t line, column;
    Rows after;
  };
  // In the first tail the quote follows "ok,a", which makes it column 5. In the second the closing
  // quote follows "line" on the row's second line, also column 5. In the third the input ends
  // after "def", so the missing quote is reported at column 4 of the second line.
  const Case cases[] = {
      {"ok,a\"b\nafter\n", Kind::kBareQuote, next, 5, {{"after"}}},
      {"\"multi\nline\"x\r\nafter\r", Kind::kQuote, next + 1, 5, {{"after"}}},
      {"\"abc\r\ndef", Kind::kQuote, next + 1, 4, {}},
  };
  for (const Case& c : cases) {
    Rows want = corpus.rows;
    want.insert(want.end(), c.after.begin(), c.after.end());
    for (SourceKind kind : {SourceKind::kMemory, SourceKind::kStream, SourceKind::kFd}) {
      for (size_t size : {1, 3, 7, 4096}) {
        SCOPED_TRACE(c.tail + " via " + Name(kind) + "/" + std::to_string(size));
        Input input(kind, corpus.text + c.tail);
        const Outcome got = ReadOut(input.Reader({.buffer_size = size}));
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.rows, want);
        ASSERT_EQ(got.faults.size(), 1u);
        EXPECT_EQ(got.faults[0].kind, c.kind);
        EXPECT_EQ(got.faults[0].record_line, next);
        EXPECT_EQ(got.faults[0].line, c.line);
        EXPECT_EQ(got.faults[0].column, c.column);
      }
    }
  }
}

TEST(CsvReaderErrors, MalformedRowsAmongGoodOnesThroughEveryBufferSize) {
  // Bad rows of every kind scattered through a random corpus: whatever the
  // buffer, exactly the good rows come back, with their lines, and every
  // bad row is counted once.
  static const char* const kBadRows[] = {
      "bad\"quote\n", "\"closed\"then text,x\r\n", "1,a\"b, \"q,\nq\"\"\",z\n", "\"x\" ,y\r\n",
      "  a \"b\n", "p,\"q\"r,\"s\nt\"\n"};
  // Two seeds give different good rows and different places for the bad ones.
  for (uint32_t seed : {5u, 6u}) {
    const Corpus clean = MakeCorpus(seed, ',', 250, /*end_with_newline=*/true);
    // The same text with bad rows between the good ones; each good row moves
    // down by the line ends of the bad rows before it.
    std::mt19937 rng(seed);
    std::string text;
    std::vector<int64_t> lines;
    int bad = 0;
    int64_t extra_lines = 0;
    // Start of the clean text not yet copied. It moves from one recorded row end to the next, so
    // each slice carries a row together with the blank lines before it.
    size_t from = 0;
    for (size_t r = 0; r < clean.rows.size(); ++r) {
      if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
        // The templates are used in turn, and `bad` is both the position in that turn and the
        // number of bad rows inserted. Some templates contain a quoted LF, so they span several
        // lines but still count as one row.
        const std::string row = kBadRows[bad++ % std::size(kBadRows)];
        text += row;
        // Counting LFs is correct because no template contains a CR without an LF after it. The
        // sum must be updated before the good row's line is recorded below.
        extra_lines += std::count(row.begin(), row.end(), '\n');
      }
      const size_t to = static_cast<size_t>(clean.offsets[r]);
      text += clean.text.substr(from, to - from);
      lines.push_back(clean.lines[r] + extra_lines);
      from = to;
    }
    SCOPED_TRACE(seed);
    // Guards the test itself: with one chance in ten per row, an unlucky sequence could leave too
    // few bad rows to prove anything.
    ASSERT_GT(bad, 10);
    for (SourceKind kind : {SourceKind::kMemory, SourceKind::kStream, SourceKind::kFd}) {
      for (size_t size : {1, 2, 5, 64, 4096}) {
        // The buffer size makes no difference to a memory source, so it runs once.
        if (kind == SourceKind::kMemory && size != 1) continue;
        SCOPED_TRACE(std::string(Name(kind)) + "/" + std::to_string(size));
        Input input(kind, text);
        const Outcome got = ReadOut(input.Reader({.buffer_size = size}));
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.rows, clean.rows);
        EXPECT_EQ(got.lines, lines);
        EXPECT_EQ(got.malformed.count, bad);
        EXPECT_EQ(got.faults.size(), static_cast<size_t>(bad));
      }
    }
  }
}

// A reader resumed where another stood after any row reads the rest as the
// first did: the same rows, lines, offsets and malformed rows. Stretches
// read apart and their tallies appended make the whole input's tally. The
// text has a byte-order mark, blank lines, quoted line ends, CR LF and lone
// CR line ends, and malformed rows between the good ones.
TEST(CsvReader, AReaderResumedBetweenRowsReadsTheRestAlike) {
  static const char* const kBadRows[] = {"bad\"quote\n", "\"closed\"then text,x\r\n", "p,\"q\"r,\"s\nt\"\n"};
  const Corpus clean = MakeCorpus(11, ',', 150, /*end_with_newline=*/true);
  std::string text = "\xEF\xBB\xBF";
  size_t from = 0;
  for (size_t r = 0; r < clean.rows.size(); ++r) {
    if (r % 9 == 4) text += kBadRows[r % std::size(kBadRows)];
    // The mark at the front shifts each offset by three bytes and the bad rows move lines and
    // offsets further, so only the rows can be compared with the clean corpus. The expected lines
    // and offsets come from the full reading below.
    text += clean.text.substr(from, static_cast<size_t>(clean.offsets[r]) - from);
    from = static_cast<size_t>(clean.offsets[r]);
  }

  // The whole text, with the point after each row and what came before it.
  struct Point {
    // A place between rows, with the number of rows and faults already seen there. These counts
    // are the indexes at which the lists of the full reading are cut to get what a resumed reader
    // should return.
    CsvResumePoint at;
    size_t rows, faults;
  };
  std::vector<Point> points;
  Outcome whole;
  CsvReader reader = CsvReader::FromMemory(text);
  for (;;) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      ASSERT_TRUE(reader.parse_error().has_value()) << more.error().ToString();
      whole.fault_messages.push_back(more.error().ToString());
      continue;
    }
    if (!*more) break;
    whole.rows.emplace_back(reader.fields().begin(), reader.fields().end());
    whole.lines.push_back(reader.row_line());
    whole.offsets.push_back(reader.offset());
    // Recorded after good rows only, so bad rows that follow a point belong to whoever resumes
    // there.
    points.push_back({reader.resume_point(), whole.rows.size(), whole.fault_messages.size()});
  }
  ASSERT_EQ(whole.rows, clean.rows);
  ASSERT_GT(whole.fault_messages.size(), 10u);
  // Returns the list without its first n entries. The element type is taken from the argument, so
  // it serves rows, lines, offsets and messages alike.
  auto after = [](const auto& list, size_t n) {
    return std::vector<typename std::decay_t<decltype(list)>::value_type>(list.begin() + static_cast<ptrdiff_t>(n),
                                                                          list.end());
  };

  // Streams are missing because ReaderFrom supports only memory and fd sources.
  for (const Via via : {Via{SourceKind::kMemory, 0}, Via{SourceKind::kFd, 3}, Via{SourceKind::kFd, 4096}}) {
    Input input(via.kind, text);
    // Memory resumes after each row, while the file is tried after each seventh one. The same
    // Input serves all these readers.
    for (size_t p = 0; p < points.size(); p += via.kind == SourceKind::kMemory ? 1 : 7) {
      SCOPED_TRACE(Describe(via) + " after row " + std::to_string(points[p].rows));
      const Outcome got = ReadOut(input.ReaderFrom(points[p].at, {.buffer_size = via.buffer_size}));
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.rows, after(whole.rows, points[p].rows));
      // Lines and offsets must be those of the whole input, not counted from where the reader
      // resumed.
      EXPECT_EQ(got.lines, after(whole.lines, points[p].rows));
      EXPECT_EQ(got.offsets, after(whole.offsets, points[p].rows));
      EXPECT_EQ(got.fault_messages, after(whole.fault_messages, points[p].faults));
      EXPECT_EQ(got.final_offset, text.size());
    }

    // Three stretches, each read up to where the next starts.
    const std::vector<size_t> starts = {0, points.size() / 3, 2 * points.size() / 3};
    CsvMalformedRows tally;
    // The first stretch starts at points[0], which lies after the first row, so that row is put in
    // beforehand to make the total comparable.
    Rows rows(whole.rows.begin(), whole.rows.begin() + static_cast<ptrdiff_t>(points[0].rows));
    for (size_t s = 0; s < starts.size(); ++s) {
      // With 150 points the stretches start at points 0, 50 and 100. The last has no successor,
      // and the largest offset lets it run until ReadRow reports the end.
      const uint64_t end = s + 1 < starts.size() ? points[starts[s + 1]].at.offset : UINT64_MAX;
      CsvReader stretch = input.ReaderFrom(points[starts[s]].at, {.buffer_size = via.buffer_size});
      // The bound is the offset just after a good row, so the stretch stops exactly there. Bad
      // rows in front of that row are read, and counted, by this stretch and not by the next.
      while (stretch.offset() < end) {
        Result<bool> more = stretch.ReadRow();
        if (!more.ok()) continue;
        if (!*more) break;
        rows.emplace_back(stretch.fields().begin(), stretch.fields().end());
      }
      // Stretches are appended in input order, which matters because the tally keeps the first
      // fault and only the earliest lines.
      tally.Append(stretch.malformed_rows());
    }
    EXPECT_EQ(rows, whole.rows) << Describe(via);
    // The rows before the first stretch, then the stretches.
    const CsvMalformedRows& all = reader.malformed_rows();
    CsvReader first = CsvReader::FromMemory(text);
    // Only good rows advance r, so a bad row ahead of the first good one would be passed over here
    // and land in this reader's tally.
    for (size_t r = 0; r < points[0].rows;) {
      Result<bool> more = first.ReadRow();
      if (more.ok() && *more) ++r;
    }
    CsvMalformedRows expected = first.malformed_rows();
    expected.Append(tally);
    EXPECT_EQ(expected.count, all.count) << Describe(via);
    EXPECT_EQ(expected.Summary(), all.Summary()) << Describe(via);
    // No bad row comes before the fifth good one, so `first` has an empty tally, and the fault
    // checked here must have been carried over by Append.
    ASSERT_TRUE(expected.first.has_value());
    EXPECT_EQ(expected.first->ToString(), all.first->ToString());
  }
}

// ---------------------------------------------------------------------------
// Writer

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  struct Case {
    std::string field;
    std::string want;  // the field as written, without the line end
    char delimiter = ',';
  };
  // A field is quoted if it holds the delimiter, a quote, a CR or an LF, if its first character is
  // white space, Unicode spaces included, or if it is exactly "\.". Blanks at the end do not
  // matter, nor does a delimiter other than the one in use: "a,b" stays bare when the delimiter is
  // a semicolon.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},  // never quoted, even alone on its row
      {"a,b", "\"a,b\""},
      {"a,b", "a,b", ';'},
      {"a;b", "\"a;b\"", ';'},
      {"a\tb", "\"a\tb\"", '\t'},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"a\r\nb", "\"a\r\nb\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\vlead", "\"\vlead\""},
      {"\flead", "\"\flead\""},
      {"trail ", "trail "},
      {"in side", "in side"},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"x\\.", "x\\."},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},            // U+00A0
      {"\xC2\x85next", "\"\xC2\x85next\""},            // U+0085
      {"\xE1\x9A\x80ogham", "\"\xE1\x9A\x80ogham\""},  // U+1680
      {"\xE2\x80\x80q", "\"\xE2\x80\x80q\""},          // U+2000
      {"\xE2\x80\x8Aq", "\"\xE2\x80\x8Aq\""},          // U+200A
      {"\xE2\x80\x8Bq", "\xE2\x80\x8Bq"},              // U+200B is not white space
      {"\xE2\x80\xA8q", "\"\xE2\x80\xA8q\""},          // U+2028
      {"\xE2\x80\xAFq", "\"\xE2\x80\xAFq\""},          // U+202F
      {"\xE2\x81\x9Fq", "\"\xE2\x81\x9Fq\""},          // U+205F
      {"\xE3\x80\x80ideo", "\"\xE3\x80\x80ideo\""},    // U+3000
      {"\xE3\x80\x81q", "\xE3\x80\x81q"},              // U+3001 is punctuation
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xC2", "\xC2"},            // truncated sequence
      {"x\xC2\xA0", "x\xC2\xA0"},  // only the first character counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.field));
    EXPECT_EQ(CsvLine({c.field}, c.delimiter), c.want + "\n");
    // Quoting always adds at least two characters, so the written form differs from the field
    // exactly when quotes were needed.
    EXPECT_EQ(CsvFieldNeedsQuotes(c.field, c.delimiter), c.want != c.field);
  }
  EXPECT_EQ(CsvLine({"a", "", "b c", "x,y", ""}), "a,,b c,\"x,y\",\n");
  // A row with no fields still gets its line end.
  EXPECT_EQ(CsvLine({}), "\n");
}

// A stream that takes `limit` bytes and then refuses, like a full disk.
class FullAfter : public std::streambuf {
 public:
  explicit FullAfter(size_t limit) : limit_(limit) {}
  std::string taken;

 protected:
  // No put area is ever set up, so each character arrives here by itself and the limit holds to
  // the byte.
  int_type overflow(int_type c) override {
    // An eof argument carries no character to store; not_eof reports success, since returning eof
    // would mean failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Returning eof makes the owning stream set its error state, which is how the writer learns of
    // the failure.
    if (taken.size() >= limit_) return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t limit_;
};

TEST(CsvWriter, WritesThroughAnyBufferSize) {
  // Includes fields that need quotes, one longer than the small buffers, a row without fields and
  // a row with a single one. Size 0 is among the sizes, so the writer has to work without a usable
  // buffer.
  const std::vector<std::vector<std::string>> rows = {
      {"id", "name", "note"}, {"1", " Ann", "said \"hi\", left"}, {"2", std::string(50, 'x'), ""}, {}, {"3"}};
  std::string want;
  for (const auto& row : rows) want += CsvLine(row);

  for (size_t size : {0, 1, 3, 8, 4096}) {
    SCOPED_TRACE(size);
    std::ostringstream out;
    CsvWriter writer(out, {.buffer_size = size});
    for (const auto& row : rows) ASSERT_TRUE(writer.WriteRow(row).ok());
    ASSERT_TRUE(writer.Flush().ok());
    EXPECT_EQ(out.str(), want);
  }

  std::ostringstream out;
  {
    CsvWriter writer(out, {.delimiter = '|'});
    // Rows may be string views as well as strings; the earlier loop covers only strings.
    const std::string_view views[] = {"a|b", "c"};
    ASSERT_TRUE(writer.WriteRow(views).ok());
  }  // the destructor flushes
  EXPECT_EQ(out.str(), "\"a|b\"|c\n");
}

TEST(CsvWriter, ReportsWriteFailures) {
  // Through a small buffer the failure surfaces with the row that overflows
  // it and stays; through the default buffer it surfaces at Flush.
  {
    // "abc" with its line end is 4 bytes and fits. "defghijkl" with its line end is 10 more, 14 in
    // total against a limit of 10, so the second row fails, and so do the later row and the flush.
    FullAfter sink(10);
    std::ostream out(&sink);
    CsvWriter writer(out, {.buffer_size = 4});
    EXPECT_TRUE(writer.WriteRow({"abc"}).ok());
    Status failed = writer.WriteRow({"defghijkl"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.ToString(), "write CSV output: stream error");
    EXPECT_FALSE(writer.WriteRow({"x"}).ok());
    EXPECT_FALSE(writer.Flush().ok());
  }
  {
    FullAfter sink(10);
    std::ostream out(&sink);
    CsvWriter writer(out);
    // The row takes 22 bytes, more than the sink accepts, but it waits in the default buffer, so
    // WriteRow succeeds and only Flush meets the refusal.
    EXPECT_TRUE(writer.WriteRow({"a", "long enough to fail"}).ok());
    EXPECT_FALSE(writer.Flush().ok());
  }
  {
    std::ostringstream out;
    CsvWriter writer(out, {.delimiter = '"'});
    EXPECT_THAT(writer.WriteRow({"a"}).ToString(), HasSubstr("invalid CSV delimiter"));
  }
  // On Linux this device opens normally and refuses each write with "no space left", which tests
  // the FILE writer and the system's error text.
  std::FILE* full = std::fopen("/dev/full", "w");
  // The skip leaves the test function at once, so it has to come after the checks that work on any
  // system.
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  {
    CsvWriter writer(full);
    EXPECT_TRUE(writer.WriteRow({"a"}).ok());
    Status flushed = writer.Flush();
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.ToString(), "write CSV output: No space left on device");
  }
  // The inner block ends the writer first: its destructor flushes and must not do so on a closed
  // file.
  std::fclose(full);
}

// ---------------------------------------------------------------------------
// Round trip

TEST(CsvRoundTrip, ReaderGetsBackWhatTheWriterWrote) {
  // Awkward values, plus random ones. Left out are the two things the format
  // cannot carry: CR LF inside a value (reads back as LF) and a row of a
  // single empty field (an empty line, which readers skip).
  const std::vector<std::string> awkward = {
      "",     " ",     "  lead", "trail  ", "\"",         "\"\"",        "a\"b",         "\"quoted\"",
      ",",    ";",     "|",      "\t",      "a,b;c|d\te", "line\nbreak", "\n",           "\r",
      "a\rb", "end\r", "\\.",    "\\",      ".",          "\xC2\xA0x",   "\xE3\x80\x80", "plain"};
  std::mt19937 rng(7);
  for (char delimiter : {',', '\t', '|', ';'}) {
    SCOPED_TRACE(std::string("delimiter ") + delimiter);
    Rows rows;
    for (size_t i = 0; i < awkward.size(); ++i) {
      // Pairing each value with its neighbour, wrapping round at the end, puts it once in the
      // first column and once in the last, next to a delimiter on one side and a line end on the
      // other.
      rows.push_back({awkward[i], awkward[(i + 1) % awkward.size()]});
      if (!awkward[i].empty()) rows.push_back({awkward[i]});
    }
    for (int r = 0; r < 200; ++r) {
      std::vector<std::string> row;
      for (int f = std::uniform_int_distribution<int>(1, 5)(rng); f > 0; --f) {
        std::string value = RandomValue(rng, delimiter);
        // Searches again after each removal, so a run such as "\r\r\n" shrinks to "\n" and no CR
        // LF is left. Removing only one CR could leave a new pair, which would read back as LF.
        for (size_t at; (at = value.find("\r\n")) != std::string::npos;) value.erase(at, 1);
        row.push_back(value);
      }
      // Tested after the clean-up, on the value that will really be written.
      if (row.size() == 1 && row[0].empty()) row[0] = "x";
      rows.push_back(row);
    }

    std::ostringstream out;
    // The buffer is smaller than the longest random values, which run to 300 characters and more,
    // so the writer also has to cope with fields that do not fit into it.
    CsvWriter writer(out, {.delimiter = delimiter, .buffer_size = 64});
    for (const auto& row : rows) ASSERT_TRUE(writer.WriteRow(row).ok());
    ASSERT_TRUE(writer.Flush().ok());

    for (const Via& via : kVias) {
      SCOPED_TRACE(Describe(via));
      const Outcome back = ReadText(out.str(), via, {.delimiter = delimiter});
      ASSERT_EQ(back.error, "");
      ASSERT_THAT(back.fault_messages, ::testing::IsEmpty());
      // Compared with the rows given to the writer, so a mistake on either side shows, unless both
      // sides make the same one.
      EXPECT_EQ(back.rows, rows);
    }
  }
}

}  // namespace
}  // namespace quorvel
