#include "util/logger.h"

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

}  // namespace

void LogLine(std::string_view line) {
  std::string out = LogTimestamp(std::chrono::system_clock::now());
  out.push_back(' ');
  out.append(line);
  std::lock_guard<std::mutex> lock(LogMutex());
  if (Sink()) {
    Sink()(out);
    return;
  }
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void Warn(std::string_view message) {
  LogLine("warning: " + std::string(message));
  std::string line = "\xE2\x9A\xA0\xEF\xB8\x8F  ";  // U+26A0 U+FE0F, the warning sign
  line.append(message);
  line.push_back('\n');
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void SetLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Sink() = std::move(sink);
}

struct LogCapture::State {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto state = state_;
  SetLogSink([state](std::string_view line) {
    // Drop the "YYYY/MM/DD HH:MM:SS " prefix so tests compare the message.
    constexpr size_t kPrefix = 20;
    std::lock_guard<std::mutex> lock(state->mu);
    state->lines.emplace_back(line.size() >= kPrefix ? line.substr(kPrefix) : line);
  });
}

LogCapture::~LogCapture() { SetLogSink(nullptr); }

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::string out;
  for (size_t i = 0; i < state_->lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += state_->lines[i];
  }
  return out;
}

}  // namespace quorvel
