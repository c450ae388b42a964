/*
 * Stamps log lines and sends them to an installed sink or to standard error, where a status block
 * can be kept below them. One mutex guards the sink, the block and the log output. It stays held
 * while the sink runs, so a sink must not log or replace itself. The level is a separate atomic
 * that LogLine does not consult; callers filter beforehand. LogCapture combines the two by raising
 * the level and installing a sink that collects lines.
 */
#include "util/logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "util/local_time.h"

namespace quorvel {
namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

// The status block on the terminal, guarded by LogMutex().
struct StatusBlock {
  std::string text;  // with a line feed after every line
  int lines = 0;     // lines of `text` drawn on the terminal
};

StatusBlock& TerminalStatus() {
  static StatusBlock block;
  return block;
}

// Text that moves the cursor to the block's first line and clears from there.
void EraseStatus(std::string& out, const StatusBlock& block) {
  if (block.lines == 0) return;
  // The block ends in a line feed, so the cursor rests on the line below it; with two lines drawn,
  // moving up 2 reaches the first of them.
  out += "\r\x1b[" + std::to_string(block.lines) + "A\x1b[J";
}

void Write(const std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

namespace log_detail {
std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};
}  // namespace log_detail

void SetLogLevel(LogLevel level) { log_detail::g_level.store(static_cast<int>(level), std::memory_order_relaxed); }

LogLevel GetLogLevel() { return static_cast<LogLevel>(log_detail::g_level.load(std::memory_order_relaxed)); }

LogLevel ParseLogLevel(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "debug" ? LogLevel::kDebug : LogLevel::kInfo;
}

void LogLine(std::string_view line) {
  std::string stamped = LogTimestamp(std::chrono::system_clock::now());
  stamped.push_back(' ');
  stamped.append(line);
  std::lock_guard<std::mutex> lock(LogMutex());
  if (Sink()) {
    Sink()(stamped);
    return;
  }
  StatusBlock& block = TerminalStatus();
  // The erase sequence, the new line and the block are joined and go out in one write, which puts
  // the block back beneath the line.
  std::string out;
  EraseStatus(out, block);
  out += stamped;
  out.push_back('\n');
  out += block.text;
  Write(out);
}

void SetStatusBlock(std::string_view lines) {
  std::lock_guard<std::mutex> lock(LogMutex());
  if (Sink()) return;
  StatusBlock& block = TerminalStatus();
  std::string out;
  EraseStatus(out, block);
  block.text.clear();
  block.lines = 0;
  if (!lines.empty()) {
    block.text.assign(lines);
    block.text.push_back('\n');
    // Counted after the final line feed is added, so "a\nb" counts as 2, the distance EraseStatus
    // must move up.
    block.lines = static_cast<int>(std::count(block.text.begin(), block.text.end(), '\n'));
  }
  out += block.text;
  if (!out.empty()) Write(out);
}

void SetLogSink(std::function<void(std::string_view)> sink) {
  // Waits for a sink call in progress, so the old sink is not called again once this returns.
  std::lock_guard<std::mutex> lock(LogMutex());
  Sink() = std::move(sink);
}

// Owned jointly by the LogCapture and the sink's lambda, so it lives as long as either of them.
// Its mutex lets Text() run while other threads log.
struct LogCapture::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()), saved_(GetLogLevel()) {
  SetLogLevel(LogLevel::kDebug);
  auto state = state_;
  SetLogSink([state](std::string_view line) {
    // Drop the "YYYY/MM/DD HH:MM:SS " prefix so tests compare the message.
    constexpr size_t kPrefix = 20;
    std::lock_guard<std::mutex> lock(state->mu);
    state->lines.emplace_back(line.size() >= kPrefix ? line.substr(kPrefix) : line);
  });
}

LogCapture::~LogCapture() {
  SetLogSink(nullptr);
  SetLogLevel(saved_);
}

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::string out;
  for (size_t i = 0; i < state_->lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += state_->lines[i];
  }
  return out;
}

void Warn(std::string_view message) {
  // LogLine releases the log mutex before the one for standard output is taken, so the two are
  // never held together.
  LogLine("warning: " + std::string(message));
  std::string line = "\xE2\x9A\xA0\xEF\xB8\x8F  ";  // U+26A0 U+FE0F, the warning sign
  line.append(message);
  line.push_back('\n');
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string LogExcerpt(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte dropped, and the cut moves back while that is a continuation byte.
  // With max 4, "abcéd" (6 bytes) is cut at 3 and gives "abc... (6 bytes)".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace quorvel
