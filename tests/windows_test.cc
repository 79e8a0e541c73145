// Windows only: the host's own drives and files the board holds with
// sharing refused, on tiny boards run by the real program. (A read-only
// file cannot be tried here: wine lets root write it.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <windows.h>

#include "tests/support/board.h"

namespace {

// The test directory's host path in DOS form (C:\...\), for drive letters
// that no TOSWAP_DRIVE_X names.
std::string DOSDIR(const TempDir& d) {
  std::string p = d.path() + "\\";
  for (char& c : p)
    if (c == '/')
      c = '\\';
  return p;
}

// The system's own text for a Windows error, as a report line ends it.
std::string SYSTEXT(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && strchr("\r\n .", s.back()))
    s.pop_back();
  return s;
}

TEST(Windows, UnsetDriveIsTheHostsOwn) {
  TempDir d;
  std::string dos = DOSDIR(d);
  ASSERT_LE(dos.size(), 50u) << "the temporary directory's path is too long for a DOS path";
  char letter = dos[0];
  d.Write("BBS/TOSWAP.BBS", "a > b\r\n");
  d.Write("BBS/GTMDIR.BBS", "1 " + dos + "MSG\\M\\ M\r\n");
  std::string rec = REC({1, "F", "A", "S"});
  d.Write("MSG/M/MESSAGE.CTL", rec);
  RunOpts o;
  o.env = {"GTPATH=" + dos + "BBS"};
  Result r = RUN(o);
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1), r.out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(READDRESSED(rec, "B"), d.Read("MSG/M/MESSAGE.CTL"));
  // A missing list on such a drive says where the program looked.
  o.env = {"GTPATH=" + dos + "NONE"};
  r = RUN(o);
  EXPECT_EQ(std::string(BANNER) + "Readdressing File: " + dos + "NONE\\TOSWAP.BBS does not exist\r\n" +
                NODRIVELINE(letter),
            r.out);
  EXPECT_EQ(1, r.status);
}

TEST(Windows, FileHeldWithWriteSharingRefusedIsSkipped) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ Held\n2 C:\\MSG\\N\\ Free\n");
  std::string rec = REC({1, "F", "A", "S"});
  b.Msgs("M", {rec});
  b.Msgs("N", {rec});
  // The board has the file open and lets others read it, not write it.
  std::string path = b.CtlPath("M");
  std::wstring held(path.begin(), path.end());
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  for (const char* sw : {"/T", ""}) {
    SCOPED_TRACE(sw);
    Result r = b.Run(SWITCHES(sw));
    EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  Held\r\n" +
                  "** WARNING **: Area skipped: C:\\MSG\\M\\MESSAGE.CTL: " + SYSTEXT(ERROR_SHARING_VIOLATION) +
                  "\r\n" +
                  "\r\n    2:  Free\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1) + (*sw ? TESTLINE : ""),
              r.out);
    EXPECT_EQ(2, r.status);
  }
  CloseHandle(h);
  EXPECT_EQ(rec, b.Ctl("M"));
  EXPECT_EQ(READDRESSED(rec, "B"), b.Ctl("N"));
}

}  // namespace
