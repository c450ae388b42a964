#include "ingest/delimiter.h"

#include <algorithm>
#include <vector>

#include "util/logger.h"

namespace quorvel::ingest {
namespace {

constexpr char kCandidates[] = {',', '\t', '|', ';'};
constexpr int kSampleLines = 5;

// Appends up to five lines (each with its line feed; a last line without one
// loses a trailing CR) read from `next` to `sample`. `next` fills a chunk and
// returns false at the end of input.
template <class NextLine>
std::string TakeLines(NextLine&& next) {
  std::string sample;
  std::string line;
  int lines = 0;
  while (lines < kSampleLines && next(line)) {
    if (line.empty()) continue;
    if (line.back() != '\n' && line.back() == '\r') line.pop_back();
    sample += line;
    ++lines;
  }
  return sample;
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
    for (size_t i = 0; i < lines.size(); ++i) {
      auto count = std::count(lines[i].begin(), lines[i].end(), candidate);
      if (count == 0) break;
      LogDebug("Getting delimiter...", static_cast<int>(i), static_cast<int>(lines.size()), static_cast<int>(candidate),
          static_cast<int>(count));
    }
    if (!lines.empty() && lines[0].find(candidate) != std::string_view::npos) {
      LogDebug("text", text, std::string(1, candidate), static_cast<int>(candidate));
      return candidate;
    }
  }
  LogDebug("text out loop", text);
  return ',';
}

std::string DelimiterSample(std::string_view data) {
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  size_t pos = 0;
  return TakeLines([&](std::string& line) {
    if (pos >= data.size()) return false;
    size_t lf = data.find('\n', pos);
    size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
    line.assign(data.substr(pos, end - pos));
    pos = end;
    return true;
  });
}

char InferDelimiterFromFile(std::istream& source) {
  source.clear();
  source.seekg(0);
  char bom[3] = {};
  source.read(bom, 3);
  if (!(source.gcount() == 3 && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF')) {
    source.clear();
    source.seekg(0);
  }
  std::string sample = TakeLines([&](std::string& line) {
    line.clear();
    if (!std::getline(source, line)) return false;
    // getline drops the line feed; put it back unless the input ended first.
    if (!source.eof()) line.push_back('\n');
    return true;
  });
  source.clear();
  source.seekg(0);
  return InferDelimiter(sample);
}

}  // namespace quorvel::ingest
