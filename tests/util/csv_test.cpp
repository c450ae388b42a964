// The CSV reader and writer: exact reading rules, error positions, buffer
// refills at every possible byte boundary, and writer output read back.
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
  return "?";
}

// Holds whatever a source needs to stay alive while a reader uses it.
class Input {
 public:
  Input(SourceKind kind, std::string text) : kind_(kind), text_(std::move(text)), stream_(text_) {
    if (kind_ == SourceKind::kFd) {
      file_ = std::tmpfile();
      EXPECT_NE(file_, nullptr);
      EXPECT_EQ(std::fwrite(text_.data(), 1, text_.size(), file_), text_.size());
      EXPECT_EQ(std::fflush(file_), 0);
      EXPECT_EQ(::lseek(fileno(file_), 0, SEEK_SET), 0);
    }
  }
  ~Input() {
    if (file_ != nullptr) std::fclose(file_);
  }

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

 private:
  SourceKind kind_;
  std::string text_;
  std::istringstream stream_;
  std::FILE* file_ = nullptr;
};

// Everything a reader yields until it ends or fails.
struct Outcome {
  Rows rows;
  std::vector<int64_t> lines;     // row_line() of each row
  std::vector<uint64_t> offsets;  // offset() after each row
  uint64_t final_offset = 0;
  std::string error;  // empty when the input was read to its end
  std::optional<CsvParseError> parse_error;
};

Outcome ReadOut(CsvReader reader) {
  Outcome out;
  for (;;) {
    Result<bool> more = reader.ReadRow();
    if (!more.ok()) {
      out.error = more.error().ToString();
      out.parse_error = reader.parse_error();
      break;
    }
    if (!*more) break;
    out.rows.emplace_back(reader.fields().begin(), reader.fields().end());
    out.lines.push_back(reader.row_line());
    out.offsets.push_back(reader.offset());
  }
  out.final_offset = reader.offset();
  return out;
}

// The sources every table case is read through: memory, plus stream and fd
// buffers small enough that every construct straddles a refill.
struct Via {
  SourceKind kind;
  size_t buffer_size;
};
constexpr Via kVias[] = {{SourceKind::kMemory, 0}, {SourceKind::kStream, 1}, {SourceKind::kStream, 2},
                         {SourceKind::kStream, 3}, {SourceKind::kFd, 7},     {SourceKind::kFd, 4096}};

std::string Describe(const Via& via) { return std::string(Name(via.kind)) + "/" + std::to_string(via.buffer_size); }

Outcome ReadText(const std::string& text, Via via, CsvOptions options = {}) {
  options.buffer_size = via.buffer_size;
  Input input(via.kind, text);
  return ReadOut(input.Reader(options));
}

// ---------------------------------------------------------------------------
// Reading rules

TEST(CsvReader, ReadsRowsByTheFormatRules) {
  struct Case {
    const char* name;
    std::string input;
    Rows want;
    char delimiter = ',';
  };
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
      {"lone CR in unquoted field is data", "a\rb,\rc\n", {{"a\rb", "\rc"}}},
      {"only the CR before LF is dropped", "a\r\r\nb\r,c\r\n", {{"a\r"}, {"b\r", "c"}}},
      {"CR at end of input is dropped", "a,b\r", {{"a", "b"}}},
      {"CR LF after closing quote", "\"a\"\r\n\"b\"\r", {{"a"}, {"b"}}},
      {"tab delimiter", "a\tb,c\t\"d\te\"\n", {{"a", "b,c", "d\te"}}, '\t'},
      {"semicolon delimiter", "a;b,c\n", {{"a", "b,c"}}, ';'},
      {"multi-byte text untouched", "\xC3\xA9t\xC3\xA9,\xE2\x80\x83x\n", {{"\xC3\xA9t\xC3\xA9", "\xE2\x80\x83x"}}},
  };
  for (const Case& c : cases) {
    for (const Via& via : kVias) {
      SCOPED_TRACE(std::string(c.name) + " via " + Describe(via));
      Outcome got = ReadText(c.input, via, {.delimiter = c.delimiter});
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.rows, c.want);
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
  EXPECT_EQ(fields[1].data(), input.data() + 7);
  EXPECT_EQ(fields[2], "esc\"aped");
  EXPECT_FALSE(fields[2].data() >= input.data() && fields[2].data() < input.data() + input.size());
}

// ---------------------------------------------------------------------------
// Errors

TEST(CsvReaderErrors, NameTheLineAndColumnOfTheFault) {
  struct Case {
    const char* name;
    std::string input;
    Kind kind;
    int64_t record_line, line, column;
    size_t rows_before;
  };
  const Case cases[] = {
      {"bare quote", "a\"b\n", Kind::kBareQuote, 1, 1, 2, 0},
      {"bare quote after leading blank", "x, \"a\"\n", Kind::kBareQuote, 1, 1, 4, 0},
      {"bare quote at end of field", "ok\nab,cd\"\n", Kind::kBareQuote, 2, 2, 6, 1},
      {"bare quote after CR LF lines", "a\r\n\r\nbc\"\n", Kind::kBareQuote, 3, 3, 3, 1},
      {"text after closing quote", "\"a\"x,b\n", Kind::kQuote, 1, 1, 3, 0},
      {"blank after closing quote", "x,\"a\" ,b\n", Kind::kQuote, 1, 1, 5, 0},
      {"CR not followed by LF after closing quote", "\"a\"\rb\n", Kind::kQuote, 1, 1, 3, 0},
      {"stray text on a later line of the record", "h\n\"a\nbc\"d\n", Kind::kQuote, 2, 3, 3, 1},
      {"unterminated at end of input", "\"abc", Kind::kQuote, 1, 1, 5, 0},
      {"unterminated across lines", "x\n\"ab\ncd", Kind::kQuote, 2, 3, 3, 1},
      {"unterminated after final LF", "\"ab\n", Kind::kQuote, 1, 2, 1, 0},
      {"escaped quote does not close", "\"ab\"\"", Kind::kQuote, 1, 1, 6, 0},
  };
  for (const Case& c : cases) {
    for (const Via& via : kVias) {
      SCOPED_TRACE(std::string(c.name) + " via " + Describe(via));
      Outcome got = ReadText(c.input, via);
      EXPECT_EQ(got.rows.size(), c.rows_before);
      ASSERT_TRUE(got.parse_error.has_value()) << got.error;
      EXPECT_EQ(got.parse_error->kind, c.kind);
      EXPECT_EQ(got.parse_error->record_line, c.record_line);
      EXPECT_EQ(got.parse_error->line, c.line);
      EXPECT_EQ(got.parse_error->column, c.column);
      EXPECT_EQ(got.error, got.parse_error->ToString());
    }
  }
}

TEST(CsvReaderErrors, MessagesAndStickiness) {
  CsvReader bare = CsvReader::FromMemory("a,b\nc,d\ne,f\nab\"c\n");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(*bare.ReadRow());
  Result<bool> failed = bare.ReadRow();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().ToString(), "parse error on line 4, column 3: bare \" in non-quoted field");
  // A malformed record ends the reading; it does not resynchronise.
  Result<bool> again = bare.ReadRow();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().ToString(), failed.error().ToString());

  CsvReader spanning = CsvReader::FromMemory("h\n\"a\nb\"c\n");
  ASSERT_TRUE(*spanning.ReadRow());
  EXPECT_EQ(spanning.ReadRow().error().ToString(),
            "record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted field");
}

TEST(CsvReaderErrors, UnusableDelimitersAndFailedSources) {
  for (char delimiter : {'"', '\n', '\r'}) {
    CsvReader reader = CsvReader::FromMemory("a\n", {.delimiter = delimiter});
    Result<bool> row = reader.ReadRow();
    ASSERT_FALSE(row.ok());
    EXPECT_THAT(row.error().ToString(), HasSubstr("invalid CSV delimiter"));
  }

  CsvReader closed = CsvReader::FromFd(-1);
  Result<bool> row = closed.ReadRow();
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().ToString(), "read CSV input: Bad file descriptor");
  EXPECT_FALSE(closed.parse_error().has_value());

  std::istringstream failed("a,b\n");
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(CsvReader::FromStream(failed).ReadRow().ok());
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

  // Reading everything at once gives no rows when any row is off.
  Result<Rows> all = CsvReader::FromMemory(input, {.field_count = FieldCountMode::kFixed}).ReadAllRows();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().ToString(), "record on line 3: wrong number of fields");
}

// ---------------------------------------------------------------------------
// Refill boundaries: a random but fixed corpus read through every source and
// through buffers from 1 byte up must give exactly the rows it was built from.

struct Corpus {
  std::string text;
  Rows rows;
  std::vector<int64_t> lines;
  std::vector<uint64_t> offsets;
};

std::string RandomValue(std::mt19937& rng, char delimiter) {
  static const char* const kPieces[] = {"ab",   "xyz", "0",    " ",  "  ",       "\t",          "\"",
                                        "\"\"", "\n",  "\r\n", "\r", "\xC3\xA9", "\xE2\x80\x83"};
  std::string value;
  const int pieces = std::uniform_int_distribution<int>(0, 5)(rng);
  for (int i = 0; i < pieces; ++i) {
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
  auto line_now = [&] { return 1 + static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')); };

  for (int r = 0; r < row_count; ++r) {
    text += blank_lines();
    corpus.lines.push_back(line_now());
    const int width = std::uniform_int_distribution<int>(1, 6)(rng);
    std::vector<std::string> row;
    for (int f = 0; f < width; ++f) {
      std::string value = RandomValue(rng, delimiter);
      const bool must_quote = value.find_first_of(std::string("\"\n") + delimiter) != std::string::npos ||
                              (!value.empty() && value.back() == '\r') || (width == 1 && value.empty());
      if (f > 0) text += delimiter;
      if (must_quote || chance(25)) {
        text += '"';
        for (char c : value) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
        std::string read_back;  // CR LF inside quotes reads as LF, in one pass
        for (size_t i = 0; i < value.size(); ++i) {
          if (value[i] != '\r' || i + 1 == value.size() || value[i + 1] != '\n') read_back += value[i];
        }
        value = read_back;
      } else {
        text += value;
      }
      row.push_back(value);
    }
    const bool last = r + 1 == row_count;
    if (!last || end_with_newline || chance(50)) text += chance(50) ? "\n" : "\r\n";
    corpus.rows.push_back(row);
    corpus.offsets.push_back(text.size());
  }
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
    const Corpus corpus = MakeCorpus(seed++, delimiter, 300);
    SCOPED_TRACE(std::string("delimiter ") + delimiter);
    const CsvOptions options{.delimiter = delimiter};

    const Outcome memory = ReadOut(CsvReader::FromMemory(corpus.text, options));
    ASSERT_EQ(memory.error, "");
    EXPECT_EQ(memory.rows, corpus.rows);
    EXPECT_EQ(memory.lines, corpus.lines);
    EXPECT_EQ(memory.offsets, corpus.offsets);
    EXPECT_EQ(memory.final_offset, corpus.text.size());

    for (SourceKind kind : kKinds) {
      for (size_t size : kBufferSizes) {
        SCOPED_TRACE(std::string(Name(kind)) + " buffer " + std::to_string(size));
        Input input(kind, corpus.text);
        CsvOptions sized = options;
        sized.buffer_size = size;
        const Outcome got = ReadOut(input.Reader(sized));
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.rows, corpus.rows);
        EXPECT_EQ(got.lines, corpus.lines);
        EXPECT_EQ(got.offsets, corpus.offsets);
        EXPECT_EQ(got.final_offset, corpus.text.size());
      }
    }

    Input stream(SourceKind::kStream, corpus.text);
    Result<Rows> all = stream.Reader({.delimiter = delimiter, .buffer_size = 5}).ReadAllRows();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, corpus.rows);
  }
}

TEST(CsvReaderErrors, PositionsHoldAcrossRefills) {
  // The faults sit after a long, refill-heavy stretch of good rows, so any
  // drift in line or column bookkeeping shows up in the message.
  const Corpus corpus = MakeCorpus(99, ',', 200, /*end_with_newline=*/true);
  const int64_t next = static_cast<int64_t>(std::count(corpus.text.begin(), corpus.text.end(), '\n')) + 1;
  struct Case {
    std::string tail;
    Kind kind;
    int64_t line, column;
  };
  const Case cases[] = {
      {"ok,a\"b\n", Kind::kBareQuote, next, 5},
      {"\"multi\nline\"x\n", Kind::kQuote, next + 1, 5},
      {"\"abc\r\ndef", Kind::kQuote, next + 1, 4},
  };
  for (const Case& c : cases) {
    for (SourceKind kind : {SourceKind::kMemory, SourceKind::kStream, SourceKind::kFd}) {
      for (size_t size : {1, 3, 7, 4096}) {
        SCOPED_TRACE(c.tail + " via " + Name(kind) + "/" + std::to_string(size));
        Input input(kind, corpus.text + c.tail);
        const Outcome got = ReadOut(input.Reader({.buffer_size = size}));
        EXPECT_EQ(got.rows, corpus.rows);
        ASSERT_TRUE(got.parse_error.has_value()) << got.error;
        EXPECT_EQ(got.parse_error->kind, c.kind);
        EXPECT_EQ(got.parse_error->record_line, next);
        EXPECT_EQ(got.parse_error->line, c.line);
        EXPECT_EQ(got.parse_error->column, c.column);
      }
    }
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
    EXPECT_EQ(CsvFieldNeedsQuotes(c.field, c.delimiter), c.want != c.field);
  }
  EXPECT_EQ(CsvLine({"a", "", "b c", "x,y", ""}), "a,,b c,\"x,y\",\n");
  EXPECT_EQ(CsvLine({}), "\n");
}

// A stream that takes `limit` bytes and then refuses, like a full disk.
class FullAfter : public std::streambuf {
 public:
  explicit FullAfter(size_t limit) : limit_(limit) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (taken.size() >= limit_) return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t limit_;
};

TEST(CsvWriter, WritesThroughAnyBufferSize) {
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
    const std::string_view views[] = {"a|b", "c"};
    ASSERT_TRUE(writer.WriteRow(views).ok());
  }  // the destructor flushes
  EXPECT_EQ(out.str(), "\"a|b\"|c\n");
}

TEST(CsvWriter, ReportsWriteFailures) {
  // Through a small buffer the failure surfaces with the row that overflows
  // it and stays; through the default buffer it surfaces at Flush.
  {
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
    EXPECT_TRUE(writer.WriteRow({"a", "long enough to fail"}).ok());
    EXPECT_FALSE(writer.Flush().ok());
  }
  {
    std::ostringstream out;
    CsvWriter writer(out, {.delimiter = '"'});
    EXPECT_THAT(writer.WriteRow({"a"}).ToString(), HasSubstr("invalid CSV delimiter"));
  }
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  {
    CsvWriter writer(full);
    EXPECT_TRUE(writer.WriteRow({"a"}).ok());
    Status flushed = writer.Flush();
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.ToString(), "write CSV output: No space left on device");
  }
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
      rows.push_back({awkward[i], awkward[(i + 1) % awkward.size()]});
      if (!awkward[i].empty()) rows.push_back({awkward[i]});
    }
    for (int r = 0; r < 200; ++r) {
      std::vector<std::string> row;
      for (int f = std::uniform_int_distribution<int>(1, 5)(rng); f > 0; --f) {
        std::string value = RandomValue(rng, delimiter);
        for (size_t at; (at = value.find("\r\n")) != std::string::npos;) value.erase(at, 1);
        row.push_back(value);
      }
      if (row.size() == 1 && row[0].empty()) row[0] = "x";
      rows.push_back(row);
    }

    std::ostringstream out;
    CsvWriter writer(out, {.delimiter = delimiter, .buffer_size = 64});
    for (const auto& row : rows) ASSERT_TRUE(writer.WriteRow(row).ok());
    ASSERT_TRUE(writer.Flush().ok());

    for (const Via& via : kVias) {
      SCOPED_TRACE(Describe(via));
      const Outcome back = ReadText(out.str(), via, {.delimiter = delimiter});
      ASSERT_EQ(back.error, "");
      EXPECT_EQ(back.rows, rows);
    }
  }
}

}  // namespace
}  // namespace quorvel
