/*
 * Checks how one line of the area directory is recognized, taken apart and turned into a header
 * file's path. PARSEAREA and STRLFT get strings directly, while AREAFILE is driven through a real
 * temporary file read by DOSLINE, since it needs the line's full length and the DOSTEXT flags that
 * only reading sets. The table tests put each input beside its wanted outcome, and SCOPED_TRACE
 * names the failing line.
 */
#include "toswap/areas.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/hostfile.h"
#include "toswap/fsys.h"
#include "toswap/state.h"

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
    // PARSEAREA changes the line it is given, so it gets a copy and the table's own text stays
    // whole.
    std::string line = c.line;
    char level[LEVELSIZE], mdir[LINESIZE];
    char* name = nullptr;
    ASSERT_EQ(c.want, PARSEAREA(line.data(), level, mdir, &name));
    EXPECT_STREQ(c.level, level);
    // An empty mdir on an AREA_OK row means the directory is not compared. The row with 75 d's
    // uses this: 3 + 75 + 1 makes exactly 79 characters, and only its acceptance matters.
    if (c.want == AREA_OK && *c.mdir) {
      EXPECT_STREQ(c.mdir, mdir);
    }
    // On a refused line the name is compared only when the row gives one.
    if (*c.name || c.want == AREA_OK) {
      EXPECT_STREQ(c.name, name);
    }
  }
}

// AREAFILE over each line of text, one at a time, as the walk reads them:
// for each, its outcome, "gtmail|name" for AREA_OK and the name else.
std::vector<std::string> AREAFILES(const std::string& text, std::vector<int>* why) {
  TempDir d;
  SYSFILE fd = HOSTFILE(d.Full("GTMDIR.BBS"), text);
  DOSTEXT t;
  DOSOPEN(&t, fd);
  long full;
  std::vector<std::string> got;
  // The line must be read into the shared LINE, because AREAFILE takes its text from there and not
  // from an argument.
  while (DOSLINE(&t, LINE, &full) > 0) {
    char gtmail[GTMAILSIZE];
    char* name = nullptr;
    int w = AREAFILE(&t, full, gtmail, &name);
    why->push_back(w);
    // The name is copied before the next DOSLINE overwrites LINE. It must be set on refusals too,
    // as a string cannot be built from a null pointer.
    got.push_back(w == AREA_OK ? std::string(gtmail) + "|" + name : std::string(name));
  }
  SYSFS.close(fd);
  return got;
}

TEST(Areas, AreaFile) {
  // The words split at any white space, the name behind them at spaces
  // only: a tab between the words moves the name, as in PARSEAREA.
  std::string d64(64, 'd'), d72(72, 'd'), d75(75, 'd');
  // The length limit counts the file name: 3 + 64 + 12 for \MESSAGE.CTL is 79 and passes, one more
  // d makes 80.
  struct Case {
    std::string line;
    int want;
    std::string got;
  } cases[] = {
      {"10 C:\\MSG\\GENERAL\\ General Chat", AREA_OK, "C:\\MSG\\GENERAL\\MESSAGE.CTL|General Chat"},
      {"10    C:\\MSG     Lots   of space", AREA_OK, "C:\\MSG\\MESSAGE.CTL|Lots   of space"},
      {"10 *+\\MSG Star", AREA_OK, "MSG\\MESSAGE.CTL|Star"},
      {"10\tC:\\M\tGeneral Chat Room", AREA_OK, "C:\\M\\MESSAGE.CTL|Room"},
      {"10 C:\\M\tGeneral Chat Room", AREA_OK, "C:\\M\\MESSAGE.CTL|Chat Room"},
      {"10 C:\\M\vOne\t Two", AREA_OK, "C:\\M\\MESSAGE.CTL|Two"},
      {"10 C:\\M \t  Tabbed", AREA_OK, "C:\\M\\MESSAGE.CTL|Tabbed"},
      {"10 C:\\M", AREA_OK, "C:\\M\\MESSAGE.CTL|"},
      {"10 C:\\\x01\x9bM\x1f \x80Name", AREA_OK, "C:\\\x01\x9bM\x1f\\MESSAGE.CTL|\x80Name"},
      {"lonely", AREA_NODIR, ""},
      {"10 +-+ No letters", AREA_NODIR, "No letters"},
      {"1 C:\\" + d64 + " N", AREA_OK, "C:\\" + d64 + "\\MESSAGE.CTL|N"},   // 79 with its MESSAGE.CTL
      {"1 C:\\" + d64 + "d N", AREA_TOOLONG, "N"},
      {"1 C:\\" + d72 + "\\", AREA_TOOLONG, ""},
      {"1 C:\\" + d75 + "dd N", AREA_CUT, ""},  // the directory runs past the 79 kept
      {std::string("10 C:\\M\0 Nul", 12), AREA_NUL, ""},
  };
  std::string text;
  for (auto& c : cases)
    text += c.line + "\r\n";
  std::vector<int> why;
  std::vector<std::string> got = AREAFILES(text, &why);
  // The loop below pairs results with rows by index, so a lost or extra line has to stop the test
  // here.
  ASSERT_EQ(std::size(cases), got.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(cases[i].want, why[i]);
    EXPECT_EQ(cases[i].got, got[i]);
  }
}

TEST(Areas, WhichLinesAreAreas) {
  // Byte 0 makes an empty line, which is no area line.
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
