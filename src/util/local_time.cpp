/*
 * Formats system clock times as local calendar text and reads the clock as a millisecond count.
 */
#include "util/local_time.h"

#include <ctime>

namespace quorvel {
namespace {

std::string Format(std::chrono::system_clock::time_point at, const char* pattern) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The longer pattern needs 19 characters and a terminator for a four-digit year; strftime
  // returns 0, giving an empty string, if the text does not fit.
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string LocalTimestamp() { return LocalTimestamp(std::chrono::system_clock::now()); }

std::string LocalTimestamp(std::chrono::system_clock::time_point at) { return Format(at, "%Y%m%d_%H%M%S"); }

std::string LogTimestamp(std::chrono::system_clock::time_point at) { return Format(at, "%Y/%m/%d %H:%M:%S"); }

int64_t UnixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvel
