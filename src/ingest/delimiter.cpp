/*
 * Samples the first lines of an input and reports its encoding, line ends and delimiter. TakeLines
 * splits the converted text and rewrites each line end as LF, which lets InferDelimiter split at
 * LF alone. FormatOf joins these steps for both in-memory data and streams; a stream is read in
 * chunks only until the sample is full.
 */
#include "ingest/delimiter.h"

#include <algorithm>
#include <vector>

#include "util/logger.h"

namespace quorvel::ingest {
namespace {

constexpr char kCandidates[] = {',', '\t', '|', ';'};
constexpr int kSampleLines = 5;
// The sample is taken from at most this much of the input's start.
constexpr size_t kSampleBytes = size_t{1} << 20;
constexpr size_t kSampleChunk = size_t{64} << 10;

struct Sample {
  std::string lines;  // DelimiterSample's text
  // Equals lf + crlf + cr, since each finished line adds to exactly one of them.
  int complete = 0;   // lines in it that end with a line end
  int lf = 0, crlf = 0, cr = 0;
};

// Takes up to five lines from `text` (UTF-8), counting how they end.
Sample TakeLines(std::string_view text) {
  Sample sample;
  size_t pos = 0;
  int lines = 0;
  while (lines < kSampleLines && pos < text.size()) {
    const size_t stop = text.find_first_of("\r\n", pos);
    // The last line has no line end: its text is kept, but it is not counted as complete.
    if (stop == std::string_view::npos) {
      sample.lines.append(text.substr(pos));
      break;
    }
    sample.lines.append(text.substr(pos, stop - pos));
    sample.lines.push_back('\n');
    if (text[stop] == '\n') {
      ++sample.lf;
      pos = stop + 1;
    } else if (stop + 1 < text.size() && text[stop + 1] == '\n') {
      // Stepping over both bytes keeps the LF from counting as an extra empty line. "a\r\nb\rc"
      // gives "a\nb\nc" with crlf 1, cr 1 and complete 2.
      ++sample.crlf;
      pos = stop + 2;
    } else {
      ++sample.cr;
      pos = stop + 1;
    }
    ++lines;
    ++sample.complete;
  }
  return sample;
}

InputFormat FormatOf(std::string_view head) {
  InputFormat format;
  // Taken from the raw bytes, because the conversion to UTF-8 drops the byte-order mark.
  format.Encoding = DetectEncoding(head);
  const Sample sample = TakeLines(ToUtf8(head));
  const int kinds = (sample.lf > 0) + (sample.crlf > 0) + (sample.cr > 0);
  if (kinds > 1) {
    format.LineEnds = "mixed";
  } else if (sample.lf > 0) {
    format.LineEnds = "LF";
  } else if (sample.crlf > 0) {
    format.LineEnds = "CR LF";
  } else if (sample.cr > 0) {
    format.LineEnds = "CR";
  }
  format.Delimiter = InferDelimiter(sample.lines);
  return format;
}

}  // namespace

char InferDelimiter(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (lines.size() < static_cast<size_t>(kSampleLines)) {
    size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  for (char candidate : kCandidates) {
    // This loop only logs counts, stopping at the first line without the candidate; the choice is
    // made below.
    for (size_t i = 0; i < lines.size(); ++i) {
      auto count = std::count(lines[i].begin(), lines[i].end(), candidate);
      if (count == 0) break;
      LogDebug("Getting delimiter...", static_cast<int>(i), static_cast<int>(lines.size()), static_cast<int>(candidate),
          static_cast<int>(count));
    }
    // Priority beats frequency: for "a;b;c|d" the bar is returned, as it is tried before the
    // semicolon.
    if (!lines.empty() && lines[0].find(candidate) != std::string_view::npos) {
      LogDebug("text", LogExcerpt(text), std::string(1, candidate), static_cast<int>(candidate));
      return candidate;
    }
  }
  LogDebug("text out loop", LogExcerpt(text));
  return ',';
}

std::string DelimiterSample(std::string_view data) {
  return TakeLines(ToUtf8(data.substr(0, kSampleBytes))).lines;
}

InputFormat SniffInput(std::string_view data) { return FormatOf(data.substr(0, kSampleBytes)); }

InputFormat SniffFile(std::istream& source) {
  source.clear();
  // Clears the state first, since a seek fails while the stream's fail bit is set.
  source.seekg(0);
  // Read in chunks until the sample's five lines are complete.
  std::string head;
  while (head.size() < kSampleBytes) {
    const size_t at = head.size();
    head.resize(at + std::min(kSampleChunk, kSampleBytes - at));
    source.read(head.data() + at, static_cast<std::streamsize>(head.size() - at));
    // Trims the buffer to the bytes actually read, so no zero padding reaches the sample.
    head.resize(at + static_cast<size_t>(source.gcount()));
    // A short read puts the stream in a failed state, which ends the loop at the end of the input.
    if (!source || TakeLines(ToUtf8(head)).complete >= kSampleLines) break;
  }
  // Reaching the end leaves error bits set; they are cleared so the source can be read again from
  // its start.
  source.clear();
  source.seekg(0);
  return FormatOf(head);
}

char InferDelimiterFromFile(std::istream& source) { return SniffFile(source).Delimiter; }

}  // namespace quorvel::ingest
