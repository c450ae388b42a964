// The progress line's text: bytes of the total, rows per second, time left,
// and what it leaves out when a figure is unknown.
#include "util/progress.h"

#include <gtest/gtest.h>

#include "util/logger.h"

namespace quorvel {
namespace {

TEST(Progress, FormatShowsWhatIsKnown) {
  struct Case {
    uint64_t read, total;
    int64_t rows;
    double seconds;
    const char* want;
  };
  const Case cases[] = {
      {12 << 20, 48 << 20, 240000, 2.0, "f.csv: 12.0 MB of 48.0 MB (25%), 120000 rows/s, 6s left"},
      {512, 2048, 10, 0.0, "f.csv: 512 B of 2.0 KB (25%)"},                      // no time yet
      {3u << 30, 0, 90000000, 30.0, "f.csv: 3.0 GB, 3000000 rows/s"},              // unknown total (a pipe)
      {0, 1000, 0, 1.0, "f.csv: 0 B of 1000 B (0%), 0 rows/s"},                  // nothing read: no estimate
      {1000, 1000, 5, 1.0, "f.csv: 1000 B of 1000 B (100%), 5 rows/s"},          // done
      {1500, 1000, 5, 1.0, "f.csv: 1.5 KB of 1000 B (100%), 5 rows/s"},          // grew while read
      {1 << 20, 100 << 20, 1000, 61.0, "f.csv: 1.0 MB of 100.0 MB (1%), 16 rows/s, 1h40m left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgress("f.csv", c.read, c.total, c.rows, c.seconds), c.want);
  }
}

// Updates draw nothing until a check comes due, and a line that is no
// terminal's never draws; neither disturbs the log.
TEST(Progress, LinesStayOutOfTheLog) {
  LogCapture capture;
  {
    ProgressLine quiet("a.csv", 100);
    ProgressLine forced("b.csv", 100, /*force=*/true);
    for (int i = 0; i < 3 * static_cast<int>(ProgressLine::kRowsPerCheck); ++i) {
      quiet.Update(i, i);
      forced.Update(i, i);
    }
    Log("after");
  }
  EXPECT_EQ(capture.Text(), "after");
}

}  // namespace
}  // namespace quorvel
