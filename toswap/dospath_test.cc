#include "toswap/dospath.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string JOIN(const HOSTWAY& w) {
  std::string s = w.start;
  for (auto& p : w.parts)
    s += "|" + p;
  return s;
}

TEST(DosPath, Split) {
  setenv("TOSWAP_DRIVE_C", "/srv/c", 1);
  setenv("TOSWAP_DRIVE_E", "", 1);
  unsetenv("TOSWAP_DRIVE_D");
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
    if (SPLITDOS(c.dos, &w, &drive) == 0)
      EXPECT_EQ(c.want, JOIN(w));
    else
      EXPECT_EQ(c.want, std::string(1, drive));
  }
  unsetenv("TOSWAP_DRIVE_C");
  unsetenv("TOSWAP_DRIVE_E");
}

}  // namespace
