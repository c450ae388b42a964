// Field delimiter inference. Candidates in priority order: comma, tab,
// vertical bar, semicolon; the delimiter is the first candidate that occurs
// in the first line, comma when none does.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace quorvel::ingest {

// Infers the delimiter of a text sample (only its first line decides; the
// first five lines are reported in the log).
char InferDelimiter(std::string_view text);

// Samples up to five lines from the start of a seekable source (skipping a
// UTF-8 byte-order mark), infers the delimiter and seeks the source back to
// its start.
char InferDelimiterFromFile(std::istream& source);

// The sample InferDelimiterFromFile takes from the start of `data`.
std::string DelimiterSample(std::string_view data);

}  // namespace quorvel::ingest
