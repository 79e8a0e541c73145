/*
 * Captures what AC sends to descriptor 1 and compares it with the expected escape sequence, first
 * with ANSI at 1, then at 0, when nothing may come out.
 */
#include "toolkit/ac.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// What AC(n) writes to standard output.
std::string Written(int n) {
  // Text still buffered in stdout must leave before descriptor 1 is switched, or it would land in
  // tmp.
  fflush(stdout);
  int saved = dup(1);
  FILE* tmp = tmpfile();
  dup2(fileno(tmp), 1);
  AC(int16_t(n));
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string s(64, '\0');
  rewind(tmp);
  s.resize(fread(s.data(), 1, s.size(), tmp));
  fclose(tmp);
  return s;
}

TEST(Ac, Colours) {
  struct Case {
    int n;
    const char* want;
  } cases[] = {
      {7, "\x1b[0;37m"}, {9, "\x1b[1;34m"}, {0, "\x1b[0;0m"},  {8, "\x1b[1;0m"},
      {20, "\x1b[0;31m"}, {-1, "\x1b[1;37m"}, {2, "\x1b[0;32m"}, {3, "\x1b[0;36m"},
      {5, "\x1b[0;35m"}, {6, "\x1b[0;33m"},
  };
  ANSI = 1;
  for (auto& c : cases)
    EXPECT_EQ(c.want, Written(c.n)) << c.n;
  ANSI = 0;
  for (auto& c : cases)
    EXPECT_EQ("", Written(c.n)) << c.n;
}

}  // namespace
