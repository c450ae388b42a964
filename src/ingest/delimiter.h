// Sniffing an input from its first bytes: the encoding (by its byte-order
// mark), the line ends and the field delimiter. Delimiter candidates in
// priority order: comma, tab, vertical bar, semicolon; the delimiter is the
// first candidate that occurs in the first line, comma when none does.
//
// The reader (CsvReader) handles every encoding and line end it meets on its
// own, in every pass, so sniffing only has to get the sample right: it is
// taken from the text as UTF-8, with lines split at LF, CR LF and lone CR.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "util/text_encoding.h"

namespace quorvel::ingest {

// What the start of an input shows.
struct InputFormat {
  char Delimiter = ',';
  TextEncoding Encoding = TextEncoding::kUtf8;
  // The line ends seen in the sample: "LF", "CR LF", "CR" (old spreadsheet
  // exports), "mixed", or "none" when the sample holds a single line.
  std::string LineEnds = "none";
};

// Infers the delimiter of a text sample (only its first line decides; the
// first five lines are reported in the log). Lines end at LF.
char InferDelimiter(std::string_view text);

// The sample taken from the start of an input's bytes: the first five lines
// of its text as UTF-8 (a UTF-8 byte-order mark dropped, UTF-16 transcoded),
// each line with its line end written as LF (CR LF and a lone CR too). Looks
// at most at the first MiB.
std::string DelimiterSample(std::string_view data);

// Sniffs the start of an input's bytes.
InputFormat SniffInput(std::string_view data);

// Sniffs the start of a seekable source and seeks it back to its start.
InputFormat SniffFile(std::istream& source);

// SniffFile(source).Delimiter.
char InferDelimiterFromFile(std::istream& source);

}  // namespace quorvel::ingest
