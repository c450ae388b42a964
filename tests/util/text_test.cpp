#include "util/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quorvel {
namespace {

TEST(TrimSpace, TrimsUnicodeSpaceAtBothEndsAndKeepsEverythingElse) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The inline answer covers values whose ends are printable ASCII; every
  // other first or last byte (blanks, control bytes, DEL, multi-byte
  // characters, spaces or not) must reach the full trim and come out right.
  const Case cases[] = {
      {"", ""},
      {"a", "a"},
      {"abc", "abc"},
      {"a b", "a b"},
      {" ", ""},
      {"   ", ""},
      {" a", "a"},
      {"a ", "a"},
      {"\t a \r\n", "a"},
      {"\x0b" "a" "\x0c", "a"},
      {"\x01" "a" "\x1f", "\x01" "a" "\x1f"},
      {"\x7f" "a" "\x7f", "\x7f" "a" "\x7f"},
      {"!~", "!~"},
      {"\xC2\xA0" "a" "\xC2\xA0", "a"},
      {"\xE3\x80\x80" "a", "a"},
      {"a" "\xE2\x80\x8A", "a"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a" "\xC3\xA9", "a" "\xC3\xA9"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // zero width space is not white space
      {" \xC2\xA0 \xE3\x80\x80 ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.out) << "input of " << c.in.size() << " bytes: [" << c.in << "]";
    if (!c.in.empty()) {
      // What is kept is a view into the input.
      const std::string_view kept = TrimSpace(c.in);
      EXPECT_GE(kept.data(), c.in.data());
      EXPECT_LE(kept.data() + kept.size(), c.in.data() + c.in.size());
    }
  }
}

}  // namespace
}  // namespace quorvel
