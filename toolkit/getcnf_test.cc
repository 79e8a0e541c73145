#include "toolkit/getcnf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A stream holding text, closed when the object goes.
struct Stream {
  FILE* f;
  explicit Stream(const std::string& text) {
    f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
  }
  ~Stream() { fclose(f); }
};

TEST(Getcnf, Lookups) {
  struct Case {
    std::string text;
    const char* key;
    int want;
    const char* value;
  } cases[] = {
      {"XY=1 AB=hello", "AB", 5, "hello"},
      {"XY=1 AB=hello", "XY", 1, "1"},
      {"AB=7", "AB", 1, "7"},
      {"AB:7", "AB", 1, "7"},
      {"ABX7", "AB", 1, "7"},
      {"ab=7", "AB", 0, nullptr},          // case is kept
      {"ABC=7", "ABC", 0, nullptr},         // a key of three characters is never found
      {"AB=1\nCD=2\nAB=22\n", "AB", 1, "1"},  // the first wins
      {"AB=two words", "AB", 3, "two"},
      {"", "AB", 0, nullptr},
      {"CD=1", "AB", 0, nullptr},
      {"AB=", "AB", 0, ""},                 // present, empty value
      {"AB", "AB", 0, nullptr},             // no separator: no fourth byte to measure from
      {"A", "A", 0, nullptr},
      {"\t\v\fAB=x\r\n", "AB", 1, "x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text + " ? " + c.key);
    Stream s(c.text);
    char t[64];
    EXPECT_EQ(c.want, GETCNF(s.f, c.key, t));
    if (c.value) {
      EXPECT_STREQ(c.key, t);
      EXPECT_STREQ(c.value, t + 3);
    }
  }
}

TEST(Getcnf, SearchesFromTheStartEachTime) {
  Stream s("AB=1 XY=2 AB=3");
  char t[16];
  EXPECT_EQ(1, GETCNF(s.f, "XY", t));
  EXPECT_EQ(' ', getc(s.f));  // left just behind the matching token
  EXPECT_EQ(1, GETCNF(s.f, "AB", t));
  EXPECT_STREQ("1", t + 3);
  EXPECT_EQ(0, GETCNF(s.f, "ZZ", t));
  EXPECT_EQ(EOF, getc(s.f));
  EXPECT_EQ(1, GETCNF(s.f, "AB", t));  // an earlier end of file is forgotten
}

TEST(Getcnf, NeverWritesPastTheBuffer) {
  // The first AB token does not fit in 8 bytes and is passed over whole.
  Stream s("AB=toolongvalue AB=ok");
  char t[10];
  memset(t, '#', sizeof t);
  EXPECT_EQ(2, GETCNF(s.f, "AB", std::span<char>(t, 8)));
  EXPECT_STREQ("ok", t + 3);
  EXPECT_EQ('#', t[8]);
  EXPECT_EQ('#', t[9]);
  // A token that just fits (7 characters and the NUL) is taken.
  Stream s2("AB=1234");
  EXPECT_EQ(4, GETCNF(s2.f, "AB", std::span<char>(t, 8)));
  EXPECT_EQ(0, GETCNF(s2.f, "AB", std::span<char>(t, 2)));  // fewer than three bytes
}

}  // namespace
