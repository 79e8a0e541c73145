#include "toswap/dospath.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/board.h"

namespace {

TEST(DosPath, Mapping) {
  TempDir d;
  d.Write("Msg/General/MESSAGE.CTL", "");
  d.Write("Msg/general/x", "");  // a second case variant: byte order picks "Msg/General"
  setenv("TOSWAP_DRIVE_C", d.path().c_str(), 1);
  setenv("TOSWAP_DRIVE_E", "", 1);
  unsetenv("TOSWAP_DRIVE_D");
  struct Case {
    const char* dos;
    std::string host;
    int want;
    char drive;
  } cases[] = {
      {"C:\\MSG\\GENERAL\\MESSAGE.CTL", d.path() + "/Msg/General/MESSAGE.CTL", 0, 0},
      {"c:\\msg\\GENERAL\\message.ctl", d.path() + "/Msg/General/MESSAGE.CTL", 0, 0},
      {"C:\\Msg\\general\\X", d.path() + "/Msg/general/x", 0, 0},  // exact component kept
      {"C:\\MSG\\NONE\\MESSAGE.CTL", d.path() + "/Msg/NONE/MESSAGE.CTL", 0, 0},
      {"C:MSG/GENERAL", d.path() + "/Msg/General", 0, 0},
      {"C:\\", d.path(), 0, 0},
      {"\\srv\\x", "/srv/x", 0, 0},
      {"/srv/x", "/srv/x", 0, 0},
      {"\\", "/", 0, 0},
      {"d:\\MSG", "", 1, 'D'},
      {"E:\\MSG", "", 1, 'E'},  // an empty variable is no directory
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dos);
    std::string host;
    char drive = 0;
    ASSERT_EQ(c.want, HOSTPATH(c.dos, &host, &drive));
    if (c.want == 0)
      EXPECT_EQ(c.host, host);
    else
      EXPECT_EQ(c.drive, drive);
  }
  unsetenv("TOSWAP_DRIVE_C");
  unsetenv("TOSWAP_DRIVE_E");
}

}  // namespace
