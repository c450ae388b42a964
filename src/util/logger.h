// The process-wide logger. Every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS " followed by the operands joined by single blanks and
// a line feed. Lines from concurrent threads never interleave.
//
// Levels. Log() writes at the default level: the start of work, progress,
// warnings and errors, never raw data values. LogDebug() is for per-record,
// per-value and per-field detail; it writes only while the process-wide
// level is kDebug (set by the command line from --verbose or the
// QUORVEL_LOG_LEVEL environment variable) and costs one atomic load
// otherwise: its operands are not even joined.
//
// Status block. A terminal may carry a few status lines (progress) under the
// log: SetStatusBlock draws them on standard error, and every later log line
// is written above them, the block redrawn below it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"
#include "util/text_format.h"

namespace quorvel {

enum class LogLevel { kInfo, kDebug };

// The process-wide level; kInfo until set.
void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

// "debug" (any case) is kDebug; "info", "" and anything else is kInfo.
LogLevel ParseLogLevel(std::string_view text);

namespace log_detail {
extern std::atomic<int> g_level;
}  // namespace log_detail

// True when debug lines are written.
inline bool DebugLogging() {
  return log_detail::g_level.load(std::memory_order_relaxed) >= static_cast<int>(LogLevel::kDebug);
}

// Writes one already-joined line (without the time prefix).
void LogLine(std::string_view line);

// Input text quoted in a log line: at most `max` bytes (cut at a character
// boundary), followed by "... (<n> bytes)" when cut, so that a hostile input
// cannot fill the log.
std::string LogExcerpt(std::string_view text, size_t max = 200);
// LogLine at debug level.
inline void LogDebugLine(std::string_view line) {
  if (DebugLogging()) LogLine(line);
}

// Replaces the status block with `lines` (separated by line feeds, no
// trailing one); empty removes it. Only for a terminal: the caller checks
// that standard error is one. Ignored while a sink is set.
void SetStatusBlock(std::string_view lines);

// Where finished lines (time prefix included, line feed excluded) go instead
// of standard error; an empty function restores standard error. Meant for
// tests that check what was logged.
void SetLogSink(std::function<void(std::string_view)> sink);

namespace log_detail {
inline void Append(std::string& out, std::string_view v) { out.append(v); }
inline void Append(std::string& out, const char* v) { out.append(v); }
inline void Append(std::string& out, const std::string& v) { out.append(v); }
inline void Append(std::string& out, const Error& e) { out.append(e.ToString()); }
inline void Append(std::string& out, const Status& s) { out.append(s.ok() ? "<nil>" : s.ToString()); }
inline void Append(std::string& out, bool v) { out.append(v ? "true" : "false"); }
inline void Append(std::string& out, char v) { out.push_back(v); }
template <class T>
  requires std::is_integral_v<T>
void Append(std::string& out, T v) {
  out.append(std::to_string(v));
}
template <class T>
  requires std::is_floating_point_v<T>
void Append(std::string& out, T v) {
  out.append(FormatReal(static_cast<double>(v)));
}
}  // namespace log_detail

// Log("Loaded", n, "fields") writes "Loaded 12 fields".
template <class... Args>
void Log(const Args&... args) {
  std::string line;
  bool first = true;
  ((line.append(first ? "" : " "), log_detail::Append(line, args), first = false), ...);
  LogLine(line);
}

// Log at debug level; does nothing (and formats nothing) at the default level.
template <class... Args>
void LogDebug(const Args&... args) {
  if (DebugLogging()) Log(args...);
}

// A warning for the user: "⚠️  <message>" on standard output (a whole line,
// flushed, never interleaved with another warning), and "warning: <message>"
// in the log.
void Warn(std::string_view message);

// RAII capture of log lines for tests: while alive, lines of every level
// are collected instead of written (the level is kDebug, and restored after).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // All lines captured so far, each without its time prefix, joined by "\n".
  std::string Text() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LogLevel saved_;
};

}  // namespace quorvel
