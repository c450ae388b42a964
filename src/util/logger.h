// The process-wide logger. Every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS " followed by the operands joined by single blanks and
// a line feed. There are no levels. Lines from concurrent threads never
// interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"
#include "util/text_format.h"

namespace quorvel {

// Writes one already-joined line (without the time prefix).
void LogLine(std::string_view line);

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

// A warning for the user: "⚠️  <message>" on standard output (a whole line,
// flushed, never interleaved with another warning), and "warning: <message>"
// in the log.
void Warn(std::string_view message);

// RAII capture of log lines for tests: while alive, lines are collected
// instead of written.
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
};

}  // namespace quorvel
