/*
 * Checks CRYPT against worked byte strings, then applies it again with the same key and length,
 * which must bring the original back.
 */
#include "toolkit/crypt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Crypt, Pairs) {
  struct Case {
    int key, len;
    std::string want;  // of "\x10\x20\x30\x40\x50"
  } cases[] = {
      {0x0201, 5, "\x11\x22\x31\x42\x50"},   // the odd last byte stays
      {0x0201, 4, "\x11\x22\x31\x42\x50"},
      {0x0201, 2, "\x11\x22\x30\x40\x50"},
      {0x0201, 1, "\x10\x20\x30\x40\x50"},
      {0x0201, 0, "\x10\x20\x30\x40\x50"},
      {0x0201, -4, "\x10\x20\x30\x40\x50"},
      {0, 5, "\x10\x20\x30\x40\x50"},
      {0x0f00, 5, "\x10\x2f\x30\x4f\x50"},   // low byte zero: only odd positions
      {-1, 4, "\xef\xdf\xcf\xbf\x50"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.len));
    std::string s = "\x10\x20\x30\x40\x50";
    CRYPT(s.data(), int16_t(c.key), int16_t(c.len));
    EXPECT_EQ(c.want, s);
    CRYPT(s.data(), int16_t(c.key), int16_t(c.len));
    EXPECT_EQ("\x10\x20\x30\x40\x50", s);
  }
}

TEST(Crypt, NulBytesAreData) {
  // The explicit length is needed, since a string made from the literal alone would end at its
  // first NUL. Key 0x4241 then puts 0x41, 'A', at even positions and 0x42, 'B', at odd ones.
  std::string s("\0\0\0\0", 4);
  CRYPT(s.data(), 0x4241, 4);
  EXPECT_EQ("ABAB", s);
}

}  // namespace
