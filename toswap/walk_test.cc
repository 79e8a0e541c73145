#include "toswap/walk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/board.h"
#include "toswap/fsys.h"
#include "toswap/walkparts.h"

namespace {

// What the file that OPENDOS opens for dos holds, or why it could not.
std::string OPENED(const char* dos) {
  SYSFILE fd = -1;
  char drive;
  int o = OPENDOS(dos, 0, &fd, &drive);
  if (o != OPEN_OK)
    return o == OPEN_FAILED ? std::string("failed: ") + strerror(errno) : OPENWHY(o, 0);
  char buf[64];
  ssize_t n = read(int(fd), buf, sizeof buf);
  close(int(fd));
  return std::string(buf, size_t(n > 0 ? n : 0));
}

TEST(Walk, NamesInAnyCase) {
  TempDir d;
  d.Write("Msg/General/MESSAGE.CTL", "upper");
  d.Write("Msg/general/x", "x");  // a second case variant: byte order picks "General"
  d.Write("Msg/General/message.ctl", "lower");
  d.Write("BBS/Tail", "tail");
  setenv("TOSWAP_DRIVE_C", d.path().c_str(), 1);
  FORGETLISTINGS();
  struct Case {
    const char* dos;
    std::string want;
  } cases[] = {
      {"C:\\MSG\\GENERAL\\MESSAGE.CTL", "upper"},  // the exact name wins
      {"c:\\msg\\GENERAL\\message.ctl", "lower"},
      {"C:\\msg\\general\\Message.Ctl", "failed: No such file or directory"},  // "general" is exact
      {"C:\\Msg\\general\\X", "x"},
      {"C:\\MSG\\NONE\\MESSAGE.CTL", "failed: No such file or directory"},
      {"C:\\MSG\\GENERAL\\MESSAGE.CTL\\X", "failed: Not a directory"},
      {"C:\\MSG\\GENERAL", "not a regular file"},
      {"C:\\", "not a regular file"},
      {"C:\\..\\bbs\\tail", "tail"},
  };
  for (auto& c : cases)
    EXPECT_EQ(c.want, OPENED(c.dos)) << c.dos;
  unsetenv("TOSWAP_DRIVE_C");
}

TEST(Walk, EachDirectoryIsListedOnce) {
  TempDir d;
  enum { AREAS = 60 };
  for (int i = 0; i < AREAS; i++)
    d.Write("msg/area" + std::to_string(i) + "/message.ctl", std::to_string(i));
  setenv("TOSWAP_DRIVE_C", d.path().c_str(), 1);
  FORGETLISTINGS();
  // Past the clock tick the board was made in (a listing taken within it
  // cannot tell a change made just after from one made just before).
  usleep(50000);
  long before = LISTINGSREAD;
  for (int i = 0; i < AREAS; i++) {
    std::string dos = "C:\\MSG\\AREA" + std::to_string(i) + "\\MESSAGE.CTL";
    EXPECT_EQ(std::to_string(i), OPENED(dos.c_str()));
  }
  // The drive's root, MSG, and each area once.
  EXPECT_EQ(2 + AREAS, LISTINGSREAD - before);
  // Names missing from an unchanged directory cost no listing: a board
  // with many areas not made yet stays linear.
  long mid = LISTINGSREAD;
  for (int i = 0; i < AREAS; i++) {
    std::string dos = "C:\\MSG\\GONE" + std::to_string(i) + "\\MESSAGE.CTL";
    EXPECT_EQ("failed: No such file or directory", OPENED(dos.c_str()));
  }
  EXPECT_LE(LISTINGSREAD - mid, 1);  // once more if MSG changed in the listing's clock tick
  // A directory made since the listing (likely within its clock tick) is found.
  d.Write("msg/new/message.ctl", "new");
  EXPECT_EQ("new", OPENED("C:\\MSG\\NEW\\MESSAGE.CTL"));
  d.Write("msg/newer/message.ctl", "newer");
  EXPECT_EQ("newer", OPENED("C:\\MSG\\NEWER\\MESSAGE.CTL"));
  unsetenv("TOSWAP_DRIVE_C");
}

TEST(Walk, KeptDirectoriesAreCheckedBeforeUse) {
  TempDir d;
  d.Write("MSG/A/MESSAGE.CTL", "a");
  d.Write("MSG/B/MESSAGE.CTL", "b");
  d.Write("msg2/a/message.ctl", "a2");
  d.Write("msg2/b/message.ctl", "b2");
  setenv("TOSWAP_DRIVE_C", d.path().c_str(), 1);
  FORGETLISTINGS();
  EXPECT_EQ("a", OPENED("C:\\MSG\\A\\MESSAGE.CTL"));
  // Renamed away and replaced by a copy: the walk goes to the one at the path.
  ASSERT_EQ(0, rename(d.Full("MSG").c_str(), d.Full("MSG.OLD").c_str()));
  std::filesystem::copy(d.Full("MSG.OLD"), d.Full("MSG"), std::filesystem::copy_options::recursive);
  d.Write("MSG/B/MESSAGE.CTL", "b, copied");
  EXPECT_EQ("b, copied", OPENED("C:\\MSG\\B\\MESSAGE.CTL"));
  // Removed: nothing is found through the directory kept open.
  std::filesystem::remove_all(d.Full("MSG"));
  EXPECT_EQ("failed: No such file or directory", OPENED("C:\\MSG\\B\\MESSAGE.CTL"));
  // Replaced by a link to a directory in other names (found ignoring case).
  ASSERT_EQ(0, symlink("msg2", d.Full("MSG").c_str()));
  EXPECT_EQ("b2", OPENED("C:\\MSG\\B\\MESSAGE.CTL"));
  EXPECT_EQ("a2", OPENED("C:\\MSG\\A\\MESSAGE.CTL"));
  unsetenv("TOSWAP_DRIVE_C");
  FORGETLISTINGS();
}

TEST(Walk, KeptDirectoriesNeverSkipALinksJudgement) {
  if (geteuid() != 0)
    GTEST_SKIP() << "links of other users can only be made as root";
  TempDir d;
  d.Write("MSG/A/MESSAGE.CTL", "a");
  d.Write("MSG/B/MESSAGE.CTL", "b");
  d.Write("REAL/MESSAGE.CTL", "real");
  ASSERT_EQ(0, symlink("../REAL", d.Full("MSG/L").c_str()));
  setenv("TOSWAP_DRIVE_C", d.path().c_str(), 1);
  FORGETLISTINGS();
  // Siblings, and back: each walk starts from the directories they share.
  for (const char* dos : {"C:\\MSG\\A\\MESSAGE.CTL", "C:\\MSG\\B\\MESSAGE.CTL", "C:\\MSG\\A\\MESSAGE.CTL"})
    EXPECT_EQ(std::string(1, char(tolower(dos[7]))), OPENED(dos)) << dos;
  EXPECT_EQ("real", OPENED("C:\\MSG\\L\\MESSAGE.CTL"));
  // The link changes hands between two walks: the second one judges it anew.
  ASSERT_EQ(0, lchown(d.Full("MSG/L").c_str(), 65534, 65534));
  EXPECT_EQ("symbolic link not followed (owner differs)", OPENED("C:\\MSG\\L\\MESSAGE.CTL"));
  EXPECT_EQ("a", OPENED("C:\\MSG\\A\\MESSAGE.CTL"));
  unsetenv("TOSWAP_DRIVE_C");
  FORGETLISTINGS();
}

}  // namespace
