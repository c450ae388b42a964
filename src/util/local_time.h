// Local wall-clock stamps used in file names, object names and log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {

// "YYYYMMDD_HHMMSS" in local time, e.g. "20261215_130752".
std::string LocalTimestamp();
std::string LocalTimestamp(std::chrono::system_clock::time_point at);

// "YYYY/MM/DD HH:MM:SS" in local time, the logger's prefix without its blank.
std::string LogTimestamp(std::chrono::system_clock::time_point at);

// Milliseconds since the Unix epoch.
int64_t UnixMillis();

}  // namespace quorvel
