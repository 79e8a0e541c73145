#include "toswap/dostext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/hostfile.h"
#include "toswap/fsys.h"

namespace {

// A file holding bytes, read from the start.
SYSFILE MEMFD(const TempDir& d, const std::string& bytes) { return HOSTFILE(d.Full("text"), bytes); }

// Every line of bytes, each as "text|length".
std::vector<std::string> LINES(const std::string& bytes) {
  TempDir d;
  SYSFILE fd = MEMFD(d, bytes);
  DOSTEXT t;
  DOSOPEN(&t, fd);
  char line[LINESIZE];
  long full;
  std::vector<std::string> got;
  while (DOSLINE(&t, line, &full) > 0)
    got.push_back(std::string(line) + "|" + std::to_string(full));
  SYSFS.close(fd);
  return got;
}

TEST(DosText, Lines) {
  std::string l79(79, 'a'), l80(80, 'b'), big(10000, 'c');
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"\r", {}},
      {"\n", {"|0"}},
      {"one\r\ntwo\r\n", {"one|3", "two|3"}},
      {"last line", {"last line|9"}},
      {"a\rb\r\r\nc", {"ab|2", "c|1"}},                 // every CR dropped
      {"a\nb\x1a" "c\nd\n", {"a|1", "b|1"}},          // Ctrl-Z ends the file
      {"\x1a" "a\n", {}},
      // The same inside longer lines, which are looked at four bytes at a
      // time: bytes from 1Bh up and from 80h up are kept as they are.
      {"abcdef\rghijkl\r\n", {"abcdefghijkl|12"}},
      {"abc\x9a\x9b\xff\x1b\x1c" "defg\n", {"abc\x9a\x9b\xff\x1b\x1c" "defg|12"}},
      {"abcdefg\x1a" "hijk\n", {"abcdefg|7"}},
      {"x\n\n\ny", {"x|1", "|0", "|0", "y|1"}},
      {l79 + "\n", {l79 + "|79"}},                      // 79 is an ordinary line
      {l80 + "\nz\n", {l80.substr(0, 79) + "|80", "z|1"}},  // longer: whole, first 79 kept
      {big + "\r\nz", {big.substr(0, 79) + "|10000", "z|1"}},
      {"\xef\xbb\xbfone\n", {"one|3"}},                     // byte-order mark skipped
      {"\xef\xbb\xbf", {}},
      {"\xef\xbb", {"\xef\xbb|2"}},                           // only a whole one
      {"\r\xef\xbb\xbfx", {"\xef\xbb\xbfx|4"}},              // only at the very start
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(c.want, LINES(c.in));
  }
}

ssize_t FAILREAD(SYSFILE, void*, size_t) {
  errno = HOSTEIO;
  return -1;
}

TEST(DosText, ReadErrorIsNotTheEnd) {
  // 4096 bytes arrive, then the second read fails: the cut line is dropped.
  std::string bytes = std::string(4000, 'x') + "\n" + std::string(200, 'y');
  TempDir d;
  SYSFILE fd = MEMFD(d, bytes);
  DOSTEXT t;
  DOSOPEN(&t, fd);
  char line[LINESIZE];
  long full;
  ASSERT_EQ(1, DOSLINE(&t, line, &full));
  EXPECT_EQ(4000, full);
  FS.read = FAILREAD;
  EXPECT_EQ(-1, DOSLINE(&t, line, &full));
  EXPECT_EQ(HOSTEIO, errno);
  FS = SYSFS;
  SYSFS.close(fd);
}

// Reads one byte at a time, as a slow device might.
ssize_t ONEBYTE(SYSFILE fd, void* buf, size_t) { return SYSFS.read(fd, buf, 1); }

TEST(DosText, ByteOrderMarkOverShortReads) {
  struct Case {
    std::string in, want;
  } cases[] = {{"\xef\xbb\xbf" "ab\n", "ab|2"}, {"\xef\xbb" "ab\n", "\xef\xbb" "ab|4"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    FS.read = ONEBYTE;
    std::vector<std::string> got = LINES(c.in);
    FS = SYSFS;
    EXPECT_EQ(std::vector<std::string>{c.want}, got);
  }
}

TEST(DosText, NulAndTheCharacterPastTheCut) {
  TempDir d;
  SYSFILE fd = MEMFD(d, std::string("a\0b\n", 4) + std::string(79, 'x') + " y\nz\n" + std::string("abcdef\0gh\n", 11));
  DOSTEXT t;
  DOSOPEN(&t, fd);
  char line[LINESIZE];
  long full;
  ASSERT_EQ(1, DOSLINE(&t, line, &full));
  EXPECT_EQ(3, full);
  EXPECT_EQ(1, t.nul);
  ASSERT_EQ(1, DOSLINE(&t, line, &full));
  EXPECT_EQ(0, t.nul);
  EXPECT_EQ(' ', t.over);
  ASSERT_EQ(1, DOSLINE(&t, line, &full));
  EXPECT_EQ(0, t.over);
  ASSERT_EQ(1, DOSLINE(&t, line, &full));
  EXPECT_EQ(9, full);
  EXPECT_EQ(1, t.nul);
  EXPECT_EQ(0, memcmp(line, "abcdef\0gh", 10));
  SYSFS.close(fd);
}

}  // namespace
