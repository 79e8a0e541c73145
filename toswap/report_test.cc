#include "toswap/report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string Contents(int fd) {
  std::string s(size_t(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(ssize_t(s.size()), pread(fd, s.data(), s.size(), 0));
  return s;
}

TEST(Report, LineFeedsBecomeCrLfAcrossBufferRefills) {
  int fd = memfd_create("report", 0);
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
  EXPECT_EQ(want, Contents(fd));
  OUTTARGET(-1);
  close(fd);
}

TEST(Report, FailedWriteIsRemembered) {
  int fd = open("/dev/full", O_WRONLY);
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
  close(fd);
}

}  // namespace
