// Progress of long reads on a terminal: one line per input being read,
// showing bytes read of the total, rows per second and the time left,
// redrawn in place under the log (see SetStatusBlock in util/logger.h).
// When standard error is not a terminal nothing is shown and Update costs
// one branch.
//
// Update is meant for the hot loop: it counts its calls and looks at the
// clock only every kRowsPerCheck calls, and redraws at most a few times a
// second. Lines of concurrent readers share the block; each ProgressLine
// removes its own line when destroyed. Thread-safe across lines; one line is
// updated by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {

// "customers.csv: 12.0 MB of 48.0 MB (25%), 120000 rows/s, 3s left". An
// unknown total (0) shows bytes read only; time left needs some progress.
std::string FormatProgress(const std::string& label, uint64_t bytesRead, uint64_t totalBytes, int64_t rows,
                           double seconds);

class ProgressLine {
 public:
  static constexpr uint32_t kRowsPerCheck = 4096;

  // `totalBytes` 0: unknown; a label over 40 bytes keeps its end. Active only when standard error is a terminal
  // (or `force` is true, for tests of the drawing).
  ProgressLine(std::string label, uint64_t totalBytes, bool force = false);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(uint64_t bytesRead, int64_t rows) {
    if (!active_ || ++calls_ % kRowsPerCheck != 0) return;
    Redraw(bytesRead, rows);
  }

 private:
  void Redraw(uint64_t bytesRead, int64_t rows);

  std::string label_;
  uint64_t total_;
  bool active_;
  uint32_t calls_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace quorvel
