/*
 * Draws one status line per running read and keeps the lines of concurrent reads together in one
 * block. Redraw drops calls that come too soon, formats the rest with FormatProgress and stores
 * the text on the process-wide Board. At each change the Board rebuilds the whole block under its
 * mutex and hands it to SetStatusBlock; a ProgressLine's destructor takes its line out again.
 */
#include "util/progress.h"

#include <unistd.h>

#include <cstdio>
#include <list>
#include <mutex>

#include "util/logger.h"

namespace quorvel {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Longer labels keep their end, so that a line fits a terminal's width
// (a wrapped line would throw the redrawing off).
constexpr size_t kMaxLabel = 40;

// Cuts bytes, not characters: a 50-byte label becomes three dots plus its last 37 bytes, 40 in
// all.
std::string ShortLabel(std::string label) {
  if (label.size() <= kMaxLabel) return label;
  return "..." + label.substr(label.size() - (kMaxLabel - 3));
}

// The lines of every active ProgressLine, in start order.
struct Board {
  std::mutex mu;
  // The pointer is only a key to compare; it is never dereferenced.
  std::list<std::pair<const ProgressLine*, std::string>> lines;

  void Set(const ProgressLine* owner, std::string text) {
    std::lock_guard<std::mutex> lock(mu);
    bool found = false;
    for (auto& [who, line] : lines) {
      if (who == owner) {
        line = std::move(text);
        found = true;
      }
    }
    if (!found) lines.emplace_back(owner, std::move(text));
    // Drawn with the mutex still held, so blocks reach SetStatusBlock in the order the lines
    // changed.
    Draw();
  }

  void Remove(const ProgressLine* owner) {
    std::lock_guard<std::mutex> lock(mu);
    const size_t before = lines.size();
    lines.remove_if([owner](const auto& entry) { return entry.first == owner; });
    // A read that ended before its first redraw has no line here, and the block is left alone.
    if (lines.size() != before) Draw();
  }

 private:
  void Draw() {
    std::string block;
    for (const auto& [who, line] : lines) {
      if (!block.empty()) block.push_back('\n');
      block += line;
    }
    SetStatusBlock(block);
  }
};

Board& TheBoard() {
  static Board board;
  return board;
}

bool StderrIsTerminal() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

std::string Bytes(uint64_t n) {
  char buf[32];
  const double v = static_cast<double>(n);
  if (n >= (uint64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.1f GB", v / (1 << 30));
  } else if (n >= (uint64_t{1} << 20)) {
    std::snprintf(buf, sizeof buf, "%.1f MB", v / (1 << 20));
  } else if (n >= 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KB", v / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  }
  return buf;
}

// Rounds to whole seconds before choosing the unit, so 59.6 gives 1m00s and not 60s; 3725 gives
// 1h02m.
std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s % 3600) / 60);
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lds", s);
  }
  return buf;
}

}  // namespace

std::string FormatProgress(const std::string& label, uint64_t bytesRead, uint64_t totalBytes, int64_t rows,
                           double seconds) {
  std::string out = label + ": " + Bytes(bytesRead);
  if (totalBytes > 0) {
    // Caps the percentage at 100 when more was read than the stated total; the byte count before
    // it stays uncapped.
    const uint64_t shown = bytesRead < totalBytes ? bytesRead : totalBytes;
    out += " of " + Bytes(totalBytes) + " (" + std::to_string(shown * 100 / totalBytes) + "%)";
  }
  if (seconds > 0) {
    out += ", " + std::to_string(static_cast<int64_t>(static_cast<double>(rows) / seconds)) + " rows/s";
    if (totalBytes > 0 && bytesRead > 0 && bytesRead < totalBytes) {
      // Assumes the average speed so far: 12 of 48 MB in 1 s leaves 1 * 36 / 12 = 3 s.
      const double left = seconds * static_cast<double>(totalBytes - bytesRead) / static_cast<double>(bytesRead);
      out += ", " + Duration(left) + " left";
    }
  }
  return out;
}

ProgressLine::ProgressLine(std::string label, uint64_t totalBytes, bool force)
    : label_(ShortLabel(std::move(label))),
      total_(totalBytes),
      active_(force || StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressLine::~ProgressLine() {
  if (active_) TheBoard().Remove(this);
}

void ProgressLine::Redraw(uint64_t bytesRead, int64_t rows) {
  const auto now = std::chrono::steady_clock::now();
  // lastDraw_ starts equal to start_, so a read shorter than 250 ms shows no line.
  if (now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  TheBoard().Set(this, FormatProgress(label_, bytesRead, total_, rows, seconds));
}

}  // namespace quorvel
