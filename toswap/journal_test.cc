#include "toswap/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(JournalText, EveryByteComesBackAsItWas) {
  unsigned char all[256];
  for (int i = 0; i < 256; i++)
    all[i] = uint8_t(i);
  char text[1024];
  char* end = JQUOTE(all, sizeof all, text);
  *end = '\0';
  // Nothing in it that would break a DOS text line or the quoting.
  for (const char* p = text; p < end; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " written as it is";
  }
  EXPECT_EQ(nullptr, memchr(text + 1, '"', size_t(end - text - 2)));
  unsigned char back[256];
  size_t n = 0;
  const char* p = text;
  ASSERT_EQ(0, JUNQUOTE(&p, back, sizeof back, &n));
  EXPECT_EQ(end, p);
  ASSERT_EQ(256u, n);
  EXPECT_EQ(0, memcmp(all, back, 256));
}

TEST(JournalText, LinesComeBackAsWritten) {
  JLINE c = {};
  c.kind = 'C';
  c.run = 12;
  c.area = 3;
  c.off = 1280;
  c.msgnum = -3;
  c.id = 0xDEADBEEF;
  strcpy(c.path, "C:\\MSG\\A \"B\"\\MESSAGE.CTL");
  memcpy(c.before, "John\0\r\n\x1a" "x", 9);
  memcpy(c.after, "Jon Smythe", 10);
  char line[JLINEMAX];
  size_t n = JFORMAT(c, line);
  ASSERT_GE(n, 2u);
  EXPECT_EQ("\r\n", std::string(line + n - 2, 2));
  std::string text(line, n - 2);
  EXPECT_EQ(std::string::npos, text.find_first_of(std::string("\r\n\x1a\0", 4)));
  JLINE back;
  ASSERT_EQ(0, JPARSE(text.c_str(), &back)) << text;
  EXPECT_EQ('C', back.kind);
  EXPECT_EQ(12, back.run);
  EXPECT_EQ(3, back.area);
  EXPECT_EQ(1280, back.off);
  EXPECT_EQ(-3, back.msgnum);
  EXPECT_EQ(0xDEADBEEFu, back.id);
  EXPECT_STREQ(c.path, back.path);
  EXPECT_EQ(0, memcmp(c.before, back.before, sizeof c.before));
  EXPECT_EQ(0, memcmp(c.after, back.after, sizeof c.after));
}

// Lines that are none of the forms: cut short, or changed by hand.
TEST(JournalText, BrokenLinesAreNone) {
  const std::string good = "CHG 1 1 128 2 0123ABCD \"C:\\MSG\\M\\MESSAGE.CTL\" \"John Smith\" \"John Smythe\"";
  JLINE l;
  ASSERT_EQ(0, JPARSE(good.c_str(), &l));
  for (size_t cut = 0; cut < good.size(); cut++)
    EXPECT_EQ(-1, JPARSE(good.substr(0, cut).c_str(), &l)) << good.substr(0, cut);
  const char* BAD[] = {
      "CHG 1 1 100 2 \"C:\\M\" \"A\" \"B\"",            // not at a record
      "CHG 1 1 128 99999 \"C:\\M\" \"A\" \"B\"",        // no message number
      "CHG 1 1 128 2 \"C:\\M\" \"A\" \"B\" x",          // something after it
      "CHG 1 1 128 2 \"C:\\M\" \"%4\" \"B\"",           // half an escape
      "CHG 1 1 128 2 \"C:\\M\" \"" "0123456789012345678901234567890x\" \"B\"",  // 32 bytes
      "RUN 1 2026-12-23 1:00:00 \"C:\\BBS\\TOSWAP.BBS\"",
      "UNDONE x 2026-12-23 01:00:00",
      "chg 1 1 128 2 \"C:\\M\" \"A\" \"B\"",
  };
  for (const char* b : BAD)
    EXPECT_EQ(-1, JPARSE(b, &l)) << b;
}

// The line check is the CRC-32 of zip and PNG: its check value, and one
// carried on in two steps equal to one over the whole.
TEST(JournalText, CrcIsTheStandardOne) {
  EXPECT_EQ(0xCBF43926u, JCRC("123456789", 9));
  EXPECT_EQ(JCRC("123456789", 9), JCRC("6789", 4, JCRC("12345", 5)));
  EXPECT_EQ(0u, JCRC("", 0));
}

// A message's key is its number, sender and subject, and nothing else.
TEST(JournalText, MessageKeyIgnoresToNameAndFlags) {
  unsigned char a[REC_SIZE] = {}, b[REC_SIZE];
  memcpy(a + REC_FROM, "Sysop", 5);
  memcpy(a + REC_SUBJECT, "Hello", 5);
  a[REC_MSGNUM] = 7;
  memcpy(b, a, REC_SIZE);
  memcpy(b + REC_TO, "Someone Else", 12);
  b[REC_FLAG1] = 1;
  b[0] = 9;
  EXPECT_EQ(JMSGKEY(a), JMSGKEY(b));
  const int OTHER[] = {REC_MSGNUM, REC_FROM, REC_SUBJECT + REC_SUBJLEN - 1};
  for (int at : OTHER) {
    memcpy(b, a, REC_SIZE);
    b[at] ^= 1;
    EXPECT_NE(JMSGKEY(a), JMSGKEY(b)) << "byte " << at;
  }
}

}  // namespace
