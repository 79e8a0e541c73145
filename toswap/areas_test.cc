#include "toswap/areas.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Areas, ParseLine) {
  struct Case {
    std::string line;
    int want;
    const char* level;
    const char* mdir;
    const char* name;
  } cases[] = {
      {"10 C:\\MSG\\GENERAL\\ General Chat", AREA_OK, "10", "C:\\MSG\\GENERAL\\", "General Chat"},
      {"10    C:\\MSG     Lots   of space", AREA_OK, "10", "C:\\MSG\\", "Lots   of space"},
      {"10 +C:\\MSG\\ Plus", AREA_OK, "10", "C:\\MSG\\", "Plus"},
      {"10 *+\\MSG Star", AREA_OK, "10", "MSG\\", "Star"},
      {"10\tC:\\M\tGeneral Chat Room", AREA_OK, "10", "C:\\M\\", "Room"},
      {"10\tC:\\M\tTwo words", AREA_OK, "10", "C:\\M\\", ""},
      {"10 C:\\M", AREA_OK, "10", "C:\\M\\", ""},
      {"10 C:\\M \t  Tabbed", AREA_OK, "10", "C:\\M\\", "Tabbed"},
      {"123456789012345678901234 C:\\M N", AREA_OK, "1234567890123456789", "C:\\M\\", "N"},
      {"lonely", AREA_NODIR, "lonely", "", ""},
      {"10 +-+ No letters", AREA_NODIR, "10", "", "No letters"},
      {"1 C:\\" + std::string(76, 'd'), AREA_TOOLONG, "1", "", ""},
      {"1 C:\\" + std::string(75, 'd') + "\\", AREA_OK, "1", "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char level[LEVELSIZE], mdir[LINESIZE];
    char* name = nullptr;
    ASSERT_EQ(c.want, PARSEAREA(line.data(), level, mdir, &name));
    EXPECT_STREQ(c.level, level);
    if (c.want == AREA_OK && *c.mdir) {
      EXPECT_STREQ(c.mdir, mdir);
    }
    if (*c.name || c.want == AREA_OK) {
      EXPECT_STREQ(c.name, name);
    }
  }
}

TEST(Areas, WhichLinesAreAreas) {
  for (int c = 0; c < 256; c++) {
    char line[2] = {char(c), 0};
    EXPECT_EQ(c >= 0x21 && c <= 0x7e, ISAREALINE(line) != 0) << c;
  }
}

TEST(Areas, Strlft) {
  char s[] = "+*C:";
  STRLFT(s);
  EXPECT_STREQ("*C:", s);
  char e[] = "";
  STRLFT(e);
  EXPECT_STREQ("", e);
}

}  // namespace
