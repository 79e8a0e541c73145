// Odd input and odd set-ups, run on tiny boards: header files that cannot
// be opened, overlong and NUL-holding lines, byte-order marks, help switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/board.h"

namespace {

const std::string HEAD = std::string(BANNER) + "\r\n";

// A board with one area M whose header file the case then spoils.
struct OneArea {
  Board b;
  std::string rec = REC({1, "F", "A", "S"});
  OneArea() {
    b.List("a > b\n");
    b.Areas("1 C:\\MSG\\M\\ M\n");
  }
};

TEST(OddSetUp, HeaderFilesThatCannotBeOpened) {
  const std::string skipped = "** WARNING **: Area skipped: C:\\MSG\\M\\MESSAGE.CTL: ";
  struct Case {
    const char* what;
    void (*spoil)(const Board&);
    std::vector<std::string> wrapper;
    std::string line;  // after the heading; empty: nothing
    int status;
  } cases[] = {
      {"missing", [](const Board& b) { std::filesystem::create_directories(b.dir.Full("MSG/M")); }, {}, "", 0},
      {"directory",
       [](const Board& b) { std::filesystem::create_directories(b.dir.Full("MSG/M/MESSAGE.CTL")); },
       {},
       skipped + "not a regular file\r\n",
       0},
      // The same on every host (Windows itself says "path not found").
      {"file where the directory should be", [](const Board& b) { b.dir.Write("MSG/M", "x"); }, {},
       skipped + "Not a directory\r\n", 2},
#ifndef _WIN32  // FIFOs, links and strace's faults are POSIX
      {"fifo",
       [](const Board& b) {
         std::filesystem::create_directories(b.dir.Full("MSG/M"));
         mkfifo(b.dir.Full("MSG/M/MESSAGE.CTL").c_str(), 0666);
       },
       {},
       skipped + "not a regular file\r\n",
       0},
      {"device",
       [](const Board& b) {
         std::filesystem::create_directories(b.dir.Full("MSG/M"));
         symlink("/dev/null", b.dir.Full("MSG/M/MESSAGE.CTL").c_str());
       },
       {},
       skipped + "not a regular file\r\n",
       0},
      {"link loop",
       [](const Board& b) {
         std::filesystem::create_directories(b.dir.Full("MSG/M"));
         symlink("MESSAGE.CTL", b.dir.Full("MSG/M/MESSAGE.CTL").c_str());
       },
       {},
       skipped + "Too many levels of symbolic links\r\n",
       2},
      {"too many open files",
       [](const Board& b) { b.Msgs("M", {REC({1, "F", "A", "S"})}); },
       {"strace", "-qq", "-o", "/dev/null", "-P", "@CTL", "-P", "@DIR", "-e", "inject=openat:error=EMFILE"},
       skipped + "Too many open files\r\n",
       2},
      {"I/O error",
       [](const Board& b) { b.Msgs("M", {REC({1, "F", "A", "S"})}); },
       {"strace", "-qq", "-o", "/dev/null", "-P", "@CTL", "-P", "@DIR", "-e", "inject=openat:error=EIO"},
       skipped + "Input/output error\r\n",
       2},
#endif
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.wrapper.empty() && !HAVE(c.wrapper[0].c_str())) {
      ADD_FAILURE() << c.wrapper[0] << " is not installed (.ci/run installs it)";
      continue;
    }
    for (const char* sw : {"", "/T"}) {
      SCOPED_TRACE(sw);
      OneArea a;
      c.spoil(a.b);
      // Only a regular file may be read back (a FIFO would block the test).
      std::error_code ec;
      auto ctl = [&] {
        return std::filesystem::is_regular_file(std::filesystem::status(a.b.CtlPath("M"), ec)) ? a.b.Ctl("M") : "";
      };
      std::string before = ctl();
      RunOpts o;
      o.env = a.b.Env();
      o.args = SWITCHES(sw);
      o.wrapper = c.wrapper;
      for (auto& w : o.wrapper)
        if (w == "@CTL")
          w = a.b.CtlPath("M");
        else if (w == "@DIR")
          w = a.b.dir.Full("MSG/M");
      Result r = RUN(o);
      EXPECT_EQ(HEAD + "\r\n    1:  M\r\n" + c.line + TOTALS(0, 0) + (*sw ? TESTLINE : ""), r.out);
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(before, ctl());
    }
  }
}

TEST(OddSetUp, NamesNoDosFileCanHaveAreFilesThatDoNotExist) {
  // Wildcards, control bytes and what Windows reserves: DOS has no such
  // file, so no host may find one (Windows would call the name invalid).
  const char* dirs[] = {"A?B", "A*", "A\x01" "B", "A<B", "A>B", "A|B", "A\"B", "A:B", "A\x1b"};
  Board b;
  b.List("a > b\n");
  std::string areas;
  std::string rec = REC({1, "F", "A", "S"});
  for (const char* d : dirs) {
    areas += std::string("1 C:\\MSG\\") + d + "\\ Odd\n";
#ifndef _WIN32
    // A POSIX host could hold one; it is not opened.
    b.Msgs(d, {rec});
#endif
  }
  b.Areas(areas + "1 C:\\MSG\\OK\\ Fine\n");
  b.Msgs("OK", {rec});
  for (const char* sw : {"/T", ""}) {
    SCOPED_TRACE(sw);
    Result r = b.Run(SWITCHES(sw));
    std::string want = HEAD;
    int n = 1;
    for (; n <= int(std::size(dirs)); n++)
      want += "\r\n    " + std::to_string(n) + ":  Odd\r\n";
    want += "\r\n   " + std::to_string(n) + ":  Fine\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1) +
            (*sw ? TESTLINE : "");
    static_assert(std::size(dirs) == 9, "the headings above are of one digit, the last of two");
    EXPECT_EQ(want, r.out);
    EXPECT_EQ(0, r.status);
  }
#ifndef _WIN32
  for (const char* d : dirs)
    EXPECT_EQ(rec, b.Ctl(d)) << d;
#endif
  // The list file too: missing, and no more than that.
  Result r = b.Run({"/NTO?SWAP.BBS"});
  EXPECT_EQ(std::string(BANNER) + "Readdressing File: C:\\BBS\\TO?SWAP.BBS does not exist\r\n", r.out);
  EXPECT_EQ(1, r.status);
}

#ifndef _WIN32
TEST(OddSetUp, DirectoryThatCannotBeListedIsNoEmptyArea) {
  // Entered but not listed, by someone else: the exact name is opened, a
  // case variant cannot be found, and the area says why.
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\A1\\ Lower\n2 C:\\MSG\\B1\\ Exact\n");
  std::string rec = REC({1, "F", "A", "S"});
  b.dir.Write("MSG/a1/MESSAGE.CTL", rec);
  b.Msgs("B1", {rec});
  chmod(b.dir.Full("MSG/a1/MESSAGE.CTL").c_str(), 0666);
  chmod(b.CtlPath("B1").c_str(), 0666);
  std::filesystem::copy_file(TOSWAPBIN(), b.dir.Full("toswap"));
  chmod(b.dir.Full("toswap").c_str(), 0755);
  chmod(b.dir.Full("MSG").c_str(), 0711);
  RunOpts o;
  o.env = b.Env();
  o.as_nobody = true;
  o.binary = b.dir.Full("toswap");
  if (geteuid() != 0)
    GTEST_SKIP() << "the directory must be closed to the user running the program: run as root";
  Result r = RUN(o);
  EXPECT_EQ(HEAD + "\r\n    1:  Lower\r\n** WARNING **: Area skipped: C:\\MSG\\A1\\MESSAGE.CTL: Permission denied\r\n" +
                "\r\n    2:  Exact\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1),
            r.out);
  // Access rights are the area's own settings.
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(rec, b.dir.Read("MSG/a1/MESSAGE.CTL"));
  chmod(b.dir.Full("MSG").c_str(), 0755);
}
#endif

TEST(OddInput, AreaLineNeverCutInsideItsDirectory) {
  // The cut falls at 79 characters. Both GEN and GEN\SUB hold a target, so a
  // directory cut short would show as the wrong file readdressed.
  const std::string lead = "1 C:\\MSG\\GEN\\";  // 13 characters
  struct Case {
    std::string line;
    std::string heading;  // the area's name as shown
    bool used;            // the area is worked on (GEN\SUB)
  } cases[] = {
      // The directory runs past character 79: skipped.
      {"1" + std::string(67, ' ') + "C:\\MSG\\GEN\\SUB\\ Name", "", false},
      // It ends at character 79 exactly, and a space follows: used.
      {"1" + std::string(64, ' ') + "C:\\MSG\\GEN\\SUB Name", "", true},
      // It ends in time; only the name is cut.
      {lead + "SUB\\ " + std::string(70, 'n'), std::string(61, 'n'), true},
      // The directory does not even begin within 79 characters.
      {"1" + std::string(80, ' ') + "C:\\MSG\\GEN\\SUB\\ Name", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    Board b;
    b.List("a > b\n");
    b.Areas(c.line + "\n");
    std::string rec = REC({1, "F", "A", "S"});
    b.Msgs("GEN", {rec});
    b.Msgs("GEN/SUB", {rec});
    Result r = b.Run();
    std::string want = HEAD + "\r\n    1:  " + c.heading + "\r\n" +
                       (c.used ? MSGLINES(1, "F", "S", "A", "B") + TOTALS(1, 1)
                               : "** WARNING **: Area skipped: line too long\r\n" + TOTALS(0, 0));
    EXPECT_EQ(want, r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(rec, b.Ctl("GEN"));
    EXPECT_EQ(c.used ? READDRESSED(rec, "B") : rec, b.Ctl("GEN/SUB"));
  }
}

TEST(OddInput, NulBytesNeverHideALine) {
  std::string nul(1, '\0');
  Board b;
  b.dir.Write("BBS/TOSWAP.BBS", nul + "john > x\r\nmary" + nul + " > x\r\n" + nul + "\r\n" + "x > " +
                                    std::string(70, 'y') + nul + "zzzzzz\r\nsue > y\r\n");
  b.dir.Write("BBS/GTMDIR.BBS", "1 C:\\MSG\\M\\ Ca" + nul + "ndy\r\n" + nul + "2 C:\\MSG\\M\\ Hidden\r\n" +
                                    "3 C:\\MSG\\M" + nul + "\\SUB\\ Cut\r\n4 C:\\MSG\\M\\ Good\r\n");
  b.Msgs("M", {REC({1, "F", "John", "S"}), REC({2, "F", "Sue", "S"})});
  Result r = b.Run();
  std::string want = std::string(BANNER) +
                     "\r\n** WARNING **: Line 1 ignored: NUL byte in line\r\n"
                     "\r\n** WARNING **: Line 2 ignored: NUL byte in line\r\n"
                     "\r\n** WARNING **: Line 3 ignored: NUL byte in line\r\n"
                     "\r\n** WARNING **: Line 4 ignored: line too long\r\n"
                     "\r\n"
                     "\r\n    1:  Ca\r\n** WARNING **: Area skipped: NUL byte in line\r\n"
                     "\r\n    2:  \r\n** WARNING **: Area skipped: NUL byte in line\r\n"
                     "\r\n    3:  Good\r\n" +
                     MSGLINES(2, "F", "S", "Sue", "Y") + TOTALS(2, 1);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ(0, r.status);
}

TEST(OddInput, ByteOrderMarkIsSkipped) {
  const std::string bom = "\xef\xbb\xbf";
  struct Case {
    std::string list, areas;
    bool readdressed;
  } cases[] = {
      {bom + "john > jack\r\n", "1 C:\\MSG\\M\\ M\r\n", true},
      {"john > jack\r\n", bom + "1 C:\\MSG\\M\\ M\r\n", true},
      {bom + "john > jack\r\n", bom + "1 C:\\MSG\\M\\ M\r\n", true},
      // Only at the very start, and only whole.
      {"\r\n" + bom + "john > jack\r\n", "1 C:\\MSG\\M\\ M\r\n", false},
      {"\xef\xbbjohn > jack\r\n", "1 C:\\MSG\\M\\ M\r\n", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.list + "|" + c.areas);
    Board b;
    b.dir.Write("BBS/TOSWAP.BBS", c.list);
    b.dir.Write("BBS/GTMDIR.BBS", c.areas);
    b.Msgs("M", {REC({1, "F", "John", "S"})});
    Result r = b.Run({"/T"});
    EXPECT_EQ(HEAD + "\r\n    1:  M\r\n" + (c.readdressed ? MSGLINES(1, "F", "S", "John", "Jack") : "") +
                  TOTALS(1, c.readdressed) + TESTLINE,
              r.out);
  }
}

TEST(OddInput, HelpSwitchesTouchNothing) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string rec = REC({1, "F", "A", "S"});
  b.Msgs("M", {rec});
  for (const char* a : {"/?", "-?", "/h", "/H", "-h", "-H", "/help", "/HELP", "-help", "-Help", "--help",
                        "--HELP"}) {
    SCOPED_TRACE(a);
    Result r = b.Run({a});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("usage: toswap [/T] [/Nlistfile] [/Aareafile]\r\n"));
    EXPECT_EQ(rec, b.Ctl("M"));
  }
  // Not exactly a help switch: refused, and nothing is done.
  for (const char* a : {"/hx", "--helpme"}) {
    SCOPED_TRACE(a);
    Result r = b.Run({a});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.out.find("Unknown switch: "));
  }
  EXPECT_EQ(rec, b.Ctl("M"));
}

}  // namespace
