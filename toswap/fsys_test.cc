#include "toswap/fsys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tests/support/board.h"
#include "tests/support/hostfile.h"

namespace {

int CALLS;


// Moves one byte a call, and fails every other call as interrupted
// (where the host's calls can be).
ssize_t TRICKLEWRITE(SYSFILE fd, const void* buf, size_t, FOFF off) {
  // From a count of 0, a 128-byte write takes 256 calls: 128 refused and 128 of one byte. Where
  // HOSTEINTR is 0 no call is refused and only the short counts remain.
  if (++CALLS % 2 && HOSTEINTR)
    return errno = HOSTEINTR, -1;
  return SYSFS.pwrite(fd, buf, 1, off);
}

ssize_t TRICKLEREAD(SYSFILE fd, void* buf, size_t, FOFF off) {
  if (++CALLS % 2 && HOSTEINTR)
    return errno = HOSTEINTR, -1;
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
  // Of 300 bytes, 300 - 128 = 172 lie past the offset, though 200 are asked for.
  EXPECT_EQ(172, READAT(fd, buf, 200, 128));  // stops at the end of the file
  FS = SYSFS;
  SYSFS.close(fd);
  EXPECT_EQ(std::string(128, '.') + rec + std::string(44, '.'), d.Read("f"));
}

#ifndef _WIN32
TEST(Fsys, OpensOnlyRegularFiles) {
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
      // On Linux, pwrite on an O_APPEND descriptor ignores the offset and adds at the end, so
      // records would not be changed in place.
      EXPECT_EQ(0, fl & (O_APPEND | O_NONBLOCK)) << c.dos;
      close(int(fd));
    }
    if (c.want == OPEN_NODRIVE) {
      EXPECT_EQ('R', drive);
    }
  }
  unsetenv("TOSWAP_DRIVE_Q");
}
#endif

#ifdef _WIN32
// How the seam tells ERROR_LOCK_VIOLATION (see fsys_windows.cc).
const int LOCKERR = ERROR_LOCK_VIOLATION;

// Fails the first calls with a lock violation, as a range that another
// process holds locked on Windows, then lets them through.
int LOCKEDCALLS;
ssize_t LOCKEDREAD(SYSFILE fd, void* buf, size_t n, FOFF off) {
  if (++CALLS <= LOCKEDCALLS)
    return errno = LOCKERR, -1;
  return SYSFS.pread(fd, buf, n, off);
}
ssize_t LOCKEDWRITE(SYSFILE fd, const void* buf, size_t n, FOFF off) {
  if (++CALLS <= LOCKEDCALLS)
    return errno = LOCKERR, -1;
  return SYSFS.pwrite(fd, buf, n, off);
}

TEST(Fsys, LockedRangesAreTriedAgainForASecond) {
  // Were this code not classed as a lock, the cases below would test a plain failure.
  ASSERT_TRUE(ERRLOCKED(LOCKERR));
  TempDir d;
  d.Write("f", std::string(128, '.'));
  SYSFILE fd = OPENHOST(d.Full("f"));
  char buf[128];
  std::string rec(128, 'R');
  size_t done;
  struct Case {
    int locked;  // calls that find the range locked
    bool through;
  } cases[] = {{3, true}, {1000000, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.locked);
    LOCKEDCALLS = c.locked;
    FS.pread = LOCKEDREAD;
    FS.pwrite = LOCKEDWRITE;
    CALLS = 0;
    int64_t start = NOWMS();
    ssize_t n = READAT(fd, buf, 128, 0);
    int64_t took = NOWMS() - start;
    // The read has used up the refusals (4 calls in the first case), so without this the write
    // would meet no lock.
    CALLS = 0;
    int w = WRITEAT(fd, rec.data(), 128, 0, &done);
    FS = SYSFS;
    if (c.through) {
      EXPECT_EQ(128, n);
      EXPECT_EQ(0, w);
    } else {
      EXPECT_EQ(-1, n);
      EXPECT_EQ(-1, w);
      // The write ran last, so this is its error.
      EXPECT_TRUE(ERRLOCKED(errno));
      EXPECT_GE(took, LOCKWAIT_MS - 20);  // the tick is coarse
      EXPECT_LT(took, LOCKWAIT_MS + 1000);
    }
  }
  SYSFS.close(fd);
  // The record comes from the first case; the second one's write was refused throughout.
  EXPECT_EQ(rec, d.Read("f"));
}

TEST(Fsys, WindowsOpensOnlyRegularFilesAndNamesItsErrors) {
  TempDir d;
  d.Write("MSG/MESSAGE.CTL", "x");
  SETENV("TOSWAP_DRIVE_Q", d.path().c_str());
  // Cleared so that a mapping from outside cannot make R: lead to a directory.
  SETENV("TOSWAP_DRIVE_R", nullptr);
  struct Case {
    const char* dos;
    int want;
    char drive;
  } cases[] = {
      {"Q:\\MSG\\MESSAGE.CTL", OPEN_OK, 0}, {"q:\\msg\\message.ctl", OPEN_OK, 0},
      {"Q:\\MSG", OPEN_NOTREG, 0},           {"Q:\\NONE", OPEN_FAILED, 0},
      {"Q:\\NODIR\\NONE", OPEN_FAILED, 0},  {"R:\\MSG\\MESSAGE.CTL", OPEN_FAILED, 'R'},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dos);
    SYSFILE fd = -1;
    // Neither 0 nor a letter of the cases, so a drive left unset shows up.
    char drive = 'x';
    int o = OPENDOS(c.dos, 1, &fd, &drive);
    EXPECT_EQ(c.want, o);
    EXPECT_EQ(c.drive, drive);
    if (o == OPEN_OK)
      SYSFS.close(fd);
    if (o == OPEN_FAILED) {
      // Kept at once, as later calls may change errno.
      int err = errno;
      EXPECT_TRUE(ERRMISSING(err)) << ERRTEXT(err);
      // The system's own words, without its closing full stop.
      std::string text = ERRTEXT(err);
      EXPECT_FALSE(text.empty());
      EXPECT_NE('.', text.back());
      EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
    }
  }
  SETENV("TOSWAP_DRIVE_Q", nullptr);
}
#endif

}  // namespace
