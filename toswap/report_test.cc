#include "toswap/report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tests/support/board.h"
#include "tests/support/hostfile.h"

namespace {

TEST(Report, LineFeedsBecomeCrLfAcrossBufferRefills) {
  TempDir d;
  int fd = REPORTFD(d.Full("report"));
  OUTTARGET(fd);
  // Lines of every length up to well past the buffer, in pieces of odd sizes.
  std::string in, want;
  for (int i = 0; i < 3000; i++) {
    std::string line(size_t(i * 37 % 700), char('a' + i % 26));
    in += line + "\n";
    want += line + "\r\n";
  }
  in += std::string(200000, 'z');  // one run longer than the buffer, no line feed
  want += std::string(200000, 'z');
  for (size_t at = 0; at < in.size();) {
    size_t n = std::min(in.size() - at, size_t(1 + at % 9973));
    OUTBYTES(in.data() + at, n);
    at += n;
  }
  OUT("%d\n", 42);
  want += "42\r\n";
  EXPECT_EQ(0, OUTFLUSH());
  OUTTARGET(-1);
  CLOSEREPORT(fd);
  EXPECT_EQ(want, d.Read("report"));
}

TEST(Report, FailedWriteIsRemembered) {
#ifdef _WIN32
  // A descriptor that may only read: every write fails.
  TempDir d;
  d.Write("report", "");
  int fd = _open(d.Full("report").c_str(), _O_RDONLY | _O_BINARY);
#else
  int fd = open("/dev/full", O_WRONLY);
#endif
  ASSERT_GE(fd, 0);
  OUTTARGET(fd);
  OUT("line\n");
  EXPECT_EQ(0, REPORTFAILED);
  EXPECT_EQ(-1, OUTFLUSH());
  EXPECT_EQ(1, REPORTFAILED);
  OUT("more\n");
  EXPECT_EQ(-1, OUTFLUSH());
  OUTTARGET(-1);
  EXPECT_EQ(0, REPORTFAILED);
  CLOSEREPORT(fd);
}

}  // namespace
