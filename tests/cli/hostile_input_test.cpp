// Inputs no one means to profile, and inputs made to hurt: every one ends
// with a clear error or a sound profile, in bounded time and memory, never a
// crash or a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "support/run_program.h"
#include "util/json_reader.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using testing_support::RunQuorvel;
using testing_support::ScratchDir;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Numbers() {
  // Spellings that number parsers disagree on: not-a-number and infinities, 1e400 above the
  // largest double, -1e-400 too small for one, an integer of 30 digits that no 64-bit type holds,
  // negative zero and a hexadecimal float.
  return "id,value\n1,NaN\n2,inf\n3,-inf\n4,1e400\n5,-0\n6,123456789012345678901234567890\n7,-1e-400\n8,0x1p3\n";
}

// Random bytes from a fixed seed, with NULs among them.
std::string Binary() {
  // The standard fixes the output sequence of mt19937 for a given seed, so the same bytes are made
  // on every platform.
  std::mt19937 rng(7);
  std::string out(100000, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

std::string WideColumns(int columns, bool sameName) {
  std::string header, row;
  for (int i = 0; i < columns; ++i) {
    // WideColumns(3, false) gives the header c0,c1,c2 and the row 0,1,2 twice; with sameName the
    // header is name,name,name. The first column gets no comma, so header and rows have equally
    // many fields.
    header += (i ? "," : "") + (sameName ? std::string("name") : "c" + std::to_string(i));
    row += (i ? "," : "") + std::to_string(i % 7);
  }
  return header + "\n" + row + "\n" + row + "\n";
}

std::string Utf16WithMark() {
  const std::string text = "id,name\n1,Zoë\n2,Łukasz\n";
  // These two bytes are the little-endian byte-order mark, so each unit below must be written low
  // byte first.
  std::string out = "\xFF\xFE";
  // Latin-1 and Latin Extended-A fit one UTF-16 unit each.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned cp = c;
    size_t len = 1;
    // A byte from 0xC0 up is taken as the lead of a two-byte UTF-8 sequence. The text must
    // therefore hold no character that needs three or more bytes.
    if (c >= 0xC0) {
      // Five bits come from the lead byte and six from the next. Ł is C5 81, so (5 << 6) | 1 =
      // 0x141, written out as 41 01.
      cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      len = 2;
    }
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
    i += len;
  }
  return out;
}

struct Case {
  const char* name;
  // Makes the input in the folder and returns the path to give -i.
  std::function<std::string(const ScratchDir&)> make;
  // True expects exit status 0 and a summary that parses as JSON; false expects status 1.
  bool succeeds;
  std::string says;  // in what the run printed
  // Variable assignments for this run alone, placed after "env" in the command prefix; when empty,
  // the program runs with the environment as it is.
  std::string env = "";
};

TEST(HostileInput, TheCommandLineAnswersEveryInputClearly) {
  const std::string sevenCols = "a,b,c,d,e,f,g\n";
  // Sizes are chosen around the row limit: 20 << 20 bytes stay below the 64 MiB named in the
  // /dev/zero case, while 3 << 20 exceed the 2097152 set through env. The NUL case passes an
  // explicit length because a string built from the bare literal would end at its first NUL.
  const Case cases[] = {
      {"empty file", [](const ScratchDir& d) { return d.Write("e.csv", "").string(); }, false, "e.csv"},
      {"header only", [](const ScratchDir& d) { return d.Write("h.csv", "id,name\n").string(); }, false,
       "no rows read"},
      {"a 20 MB single line",
       [](const ScratchDir& d) { return d.Write("l.csv", "a,b\n" + std::string(20 << 20, 'x') + ",1\n2,3\n").string(); },
       true, "Wrote"},
      {"a line over the row limit",
       [](const ScratchDir& d) { return d.Write("l.csv", "a,b\n1,2\n" + std::string(3 << 20, 'x') + ",1\n").string(); },
       true, "longer than the most one row may hold, 2 MiB (setting QUORVEL_MAX_ROW_BYTES)",
       "QUORVEL_MAX_ROW_BYTES=2097152"},
      {"5,000 columns", [](const ScratchDir& d) { return d.Write("w.csv", WideColumns(5000, false)).string(); }, true,
       "Relating Columns skipped: 5000 columns, more than the 500 related at once"},
      {"1,000 identical header names",
       [](const ScratchDir& d) { return d.Write("s.csv", WideColumns(1000, true)).string(); }, true, "Wrote"},
      {"binary data", [](const ScratchDir& d) { return d.Write("b.csv", Binary()).string(); }, false,
       "binary data, not delimited text"},
      {"NUL bytes in text",
       [](const ScratchDir& d) { return d.Write("n.csv", std::string("a,b\n1,x\0y\n", 11)).string(); }, false,
       "binary data, not delimited text"},
      {"invalid UTF-8",
       [](const ScratchDir& d) { return d.Write("u.csv", "id,name\n1,\xC3\x28\n2,\xFF\xFE\xFD\n3,ok\n").string(); },
       true, "Wrote"},
      {"UTF-16 with a byte-order mark", [](const ScratchDir& d) { return d.Write("t.csv", Utf16WithMark()).string(); },
       true, "Wrote"},
      {"lone CR line ends", [](const ScratchDir& d) { return d.Write("r.csv", "id,name\r1,a\r2,b\r").string(); },
       true, "Wrote"},
      {"an unterminated quote at the end",
       [](const ScratchDir& d) { return d.Write("q.csv", "id,name\n1,a\n2,\"open\n3,b\n").string(); }, true,
       "malformed"},
      {"odd numbers", [](const ScratchDir& d) { return d.Write("x.csv", Numbers()).string(); }, true, "Wrote"},
      {"a FIFO nobody writes to",
       [](const ScratchDir& d) {
         // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does
         // here. A program that simply opened the path would wait until the timeout ends it.
         const std::string p = (d.path() / "fifo").string();
         ::mkfifo(p.c_str(), 0600);
         return p;
       },
       false, "fifo"},
      {"a directory",
       [](const ScratchDir& d) {
         std::filesystem::create_directory(d.path() / "dir.csv");
         return (d.path() / "dir.csv").string();
       },
       false, "Is a directory"},
      {"a symlink loop",
       [](const ScratchDir& d) {
         // A symbolic link may name a target that does not exist yet, so loop1 can be made before
         // loop2. Resolving either one then never reaches a file.
         std::filesystem::create_symlink(d.path() / "loop2", d.path() / "loop1");
         std::filesystem::create_symlink(d.path() / "loop1", d.path() / "loop2");
         return (d.path() / "loop1").string();
       },
       false, "Too many levels of symbolic links"},
      {"a device without line ends", [](const ScratchDir&) { return std::string("/dev/zero"); }, false,
       "a line is longer than the most one row may hold, 64 MiB (setting QUORVEL_MAX_ROW_BYTES)"},
      {"a file nobody may read",
       [](const ScratchDir& d) {
         const std::string p = d.Write("locked.csv", "id\n1\n").string();
         ::chmod(p.c_str(), 0);
         return p;
       },
       false, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a file nobody may read" && ::geteuid() == 0) continue;  // root reads it anyway
    // A fresh folder per case lets cases reuse a file name such as l.csv and ensures that the
    // summary read below comes from this run.
    ScratchDir dir;
    const std::string input = c.make(dir);
    // Bounded: a hang ends with status 124, runaway memory with a failed
    // allocation (a crash, status 134 or a signal).
    const std::string limits =
#if defined(__SANITIZE_ADDRESS__)
        "timeout 300 env " + c.env;
#else
        "ulimit -v 4000000; timeout 300 env " + c.env;
#endif
    // The limits go in front of the command. ulimit -v counts KiB, so 4000000 is a little under 4
    // GiB of address space. The AddressSanitizer build goes without it because its shadow memory
    // reserves far more than that.
    auto run = RunQuorvel(dir, {"profile", "-i", input}, limits);
    const std::string said = run.out + run.err;
    ASSERT_GE(run.exitCode, 0) << said;
    // Only 0 and 1 are orderly ends, so the timeout's 124 and an abort's 134 both stop the test
    // here. The checks after this one let the remaining cases run.
    ASSERT_LT(run.exitCode, 2) << "crashed or hung: " << said;
    EXPECT_EQ(run.exitCode == 0, c.succeeds) << said;
    EXPECT_THAT(said, HasSubstr(c.says));
    if (c.succeeds) {
      // JSON has no literal for NaN or infinity, so a summary that printed the odd numbers as they
      // are would fail to parse.
      Result<Json> doc = ParseJsonText(dir.Read("profile_summary.json"));
      EXPECT_TRUE(doc.ok()) << "the summary is not JSON";
    }
  }
}

}  // namespace
}  // namespace quorvel
