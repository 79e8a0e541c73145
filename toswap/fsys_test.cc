#include "toswap/fsys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/board.h"
#include "tests/hostfile.h"

namespace {

int CALLS;

// Moves one byte a call, and fails every other call with EINTR.
ssize_t TRICKLEWRITE(SYSFILE fd, const void* buf, size_t, FOFF off) {
  if (++CALLS % 2)
    return errno = EINTR, -1;
  return SYSFS.pwrite(fd, buf, 1, off);
}

ssize_t TRICKLEREAD(SYSFILE fd, void* buf, size_t, FOFF off) {
  if (++CALLS % 2)
    return errno = EINTR, -1;
  return SYSFS.pread(fd, buf, 1, off);
}

TEST(Fsys, ShortAndInterruptedCallsAreLoopedOver) {
  TempDir d;
  d.Write("f", std::string(300, '.'));
  SYSFILE fd = OPENHOST(d.Full("f"));
  std::string rec(128, 'R');
  FS.pwrite = TRICKLEWRITE;
  FS.pread = TRICKLEREAD;
  size_t done;
  EXPECT_EQ(0, WRITEAT(fd, rec.data(), 128, 128, &done));
  EXPECT_EQ(128u, done);
  char buf[200];
  EXPECT_EQ(172, READAT(fd, buf, 200, 128));  // stops at the end of the file
  FS = SYSFS;
  SYSFS.close(fd);
  EXPECT_EQ(std::string(128, '.') + rec + std::string(44, '.'), d.Read("f"));
}

TEST(Fsys, OpensOnlyRegularFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and fcntl's flags are POSIX; Windows has its own test below";
#else
  TempDir d;
  d.Write("MSG/MESSAGE.CTL", "x");
  mkfifo(d.Full("FIFO").c_str(), 0644);
  setenv("TOSWAP_DRIVE_Q", d.path().c_str(), 1);
  struct Case {
    const char* dos;
    int rw, want;
  } cases[] = {
      {"Q:\\MSG\\MESSAGE.CTL", 1, OPEN_OK}, {"q:\\msg\\message.ctl", 0, OPEN_OK},
      {"Q:\\MSG", 0, OPEN_NOTREG},          {"Q:\\FIFO", 1, OPEN_NOTREG},
      {"Q:\\NONE", 1, OPEN_FAILED},         {"R:\\MSG\\MESSAGE.CTL", 1, OPEN_NODRIVE},
  };
  for (auto& c : cases) {
    SYSFILE fd = -1;
    char drive = 0;
    EXPECT_EQ(c.want, OPENDOS(c.dos, c.rw, &fd, &drive)) << c.dos;
    if (c.want == OPEN_OK) {
      int fl = fcntl(int(fd), F_GETFL);
      EXPECT_EQ(c.rw ? O_RDWR : O_RDONLY, fl & O_ACCMODE) << c.dos;
      EXPECT_EQ(0, fl & (O_APPEND | O_NONBLOCK)) << c.dos;
      close(int(fd));
    }
    if (c.want == OPEN_NODRIVE) {
      EXPECT_EQ('R', drive);
    }
  }
  unsetenv("TOSWAP_DRIVE_Q");
#endif
}

}  // namespace
