#include "toswap/dospath.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/board.h"

namespace {

std::string JOIN(const HOSTWAY& w) {
  std::string s = w.start;
  for (auto& p : w.parts)
    s += "|" + p;
  return s;
}

TEST(DosPath, Split) {
  SETENV("TOSWAP_DRIVE_C", "/srv/c");
  SETENV("TOSWAP_DRIVE_E", "");
  SETENV("TOSWAP_DRIVE_D", nullptr);
  struct Case {
    const char* dos;
    std::string want;  // start|part|part..., or the drive letter that is not set up
  } cases[] = {
      {"C:\\MSG\\GENERAL\\MESSAGE.CTL", "/srv/c|MSG|GENERAL|MESSAGE.CTL"},
      {"c:msg/general", "/srv/c|msg|general"},
      {"C:\\", "/srv/c"},
      // The drive is a boundary, as on DOS: ".." at its root stays there.
      {"C:\\..", "/srv/c"},
      {"C:\\..\\..\\BBS", "/srv/c|BBS"},
      {"C:\\MSG\\..\\..\\X", "/srv/c|X"},
      {"C:\\MSG\\.\\A\\..\\B\\", "/srv/c|MSG|B"},
      {"C:..\\OUT", "/srv/c|OUT"},
      // Host paths keep their meaning.
      {"\\srv\\..\\x", "/|srv|..|x"},
      {"/srv/x", "/|srv|x"},
      {"..\\x", ".|..|x"},
      {"\\", "/"},
      {"d:\\MSG", "D"},
      {"E:\\MSG", "E"},  // an empty variable is no directory
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dos);
    HOSTWAY w;
    char drive = 0;
    if (SPLITDOS(c.dos, &w, &drive) == SPLIT_DRIVEDIR)
      EXPECT_EQ(c.want, JOIN(w));
    else
      EXPECT_EQ(c.want, std::string(1, drive));
  }
  SETENV("TOSWAP_DRIVE_C", nullptr);
  SETENV("TOSWAP_DRIVE_E", nullptr);
}

TEST(DosPath, UnsetDriveIsTheHostsOwnOnWindows) {
  SETENV("TOSWAP_DRIVE_Q", nullptr);
  HOSTWAY w;
  char drive = 0;
  int got = SPLITDOS("q:\\MSG\\..\\..\\A\\", &w, &drive);
  EXPECT_EQ('Q', drive);
#ifdef _WIN32
  ASSERT_EQ(SPLIT_HOSTDRIVE, got);
  EXPECT_EQ("Q:\\|A", JOIN(w));  // a drive's root stays its root
#else
  EXPECT_EQ(SPLIT_NODRIVE, got);
#endif
}

}  // namespace
