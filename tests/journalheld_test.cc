// The journal as a file, end to end: only a journal that says it is one is
// written; on POSIX hosts only one its owner alone may write is believed,
// and one is made that way whatever the umask; one run or /U at a time
// holds it, and another stops before it changes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/board.h"
#include "tests/support/inprocess.h"

namespace {

// The tests build a small board, bring its journal file into some state, run the program through
// JRUN, and compare exit status, report and file bytes with copies taken just beforehand. A
// refused run must leave journal and message header as they were, so several argument lists can
// share one board. Holder takes the lock a second run would take, and its scope decides when the
// journal is free again.
const char JOURNAL[] = "C:\\BBS\\TOSWAP.UND";
const std::string HEADER = "# toswap journal v1\r\n";

// A board with one message to readdress.
void ONEBOARD(const Board& b) {
  // The list's "a" matches the addressee "A" case-blind, so a run that is not refused does change
  // the header file.
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "F", "A", "S"})});
}

// The line that refuses the journal, whole.
std::string REFUSED(const std::string& path, const std::string& why) {
  return "** ERROR **: journal " + path + ": " + why + "; nothing has been changed\r\n";
}

TEST(UndoJournalHeld, AFileThatIsNoJournalIsNeverWritten) {
  struct Case {
    const char* what;
    const char* dos;   // the journal's DOS path
    const char* host;  // the same file, under the board's directory
    // A std::string, as the binary case holds a NUL. Empty leaves the file ONEBOARD made.
    std::string bytes;  // what it holds, unless the board's own file
  } cases[] = {
      {"the readdressing list", "C:\\BBS\\TOSWAP.BBS", "BBS/TOSWAP.BBS", ""},
      {"the area directory", "C:\\BBS\\GTMDIR.BBS", "BBS/GTMDIR.BBS", ""},
      {"a header file", "C:\\MSG\\M\\MESSAGE.CTL", "MSG/M/MESSAGE.CTL", ""},
      {"a batch file", "C:\\AUTOEXEC.BAT", "AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n"},
      {"a binary", "C:\\BBS\\TOSWAP.UND", "BBS/TOSWAP.UND", std::string("\0\1\2\xff", 4)},
      {"another version's journal", "C:\\BBS\\TOSWAP.UND", "BBS/TOSWAP.UND", "# toswap journal v2\r\nRUN 1\r\n"},
      {"the first line without its CR", "C:\\BBS\\TOSWAP.UND", "BBS/TOSWAP.UND", "# toswap journal v1\nRUN 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    ONEBOARD(b);
    if (!c.bytes.empty())
      b.dir.Write(c.host, c.bytes);
    const std::string before = b.dir.Read(c.host), ctl = b.Ctl("M");
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"/U"}}) {
      Result r = JRUN(b, args, c.dos);
      // A file that is no journal ends in status 2; a wrong owner, a loose mode or a held journal
      // ends in 1.
      EXPECT_EQ(2, r.status) << r.out;
      EXPECT_NE(std::string::npos, r.out.find(REFUSED(c.dos, "not a toswap journal"))) << r.out;
      EXPECT_EQ(std::string::npos, r.out.find("Total messages")) << r.out;
      EXPECT_EQ(before, b.dir.Read(c.host));
      EXPECT_EQ(ctl, b.Ctl("M"));
    }
  }
}

TEST(UndoJournalHeld, AnEmptyFileOrOneCutShortInItsFirstLineBecomesAJournal) {
  // Both starts are prefixes of HEADER. A first line ending in a bare LF is not, since a CR is due
  // there, and is refused above.
  for (const std::string& start : {std::string(), std::string("# toswap jo")}) {
    SCOPED_TRACE("\"" + start + "\"");
    Board b;
    ONEBOARD(b);
    b.dir.Write("BBS/TOSWAP.UND", start);
    Result r = JRUN(b);
    EXPECT_EQ(0, r.status) << r.out;
    std::string j = b.dir.Read("BBS/TOSWAP.UND");
    // Position 0 shows the cut start was replaced: a header appended after "# toswap jo" would be
    // found at 11.
    EXPECT_EQ(0u, j.find(HEADER + "RUN 1 ")) << j;
    EXPECT_EQ(0, JRUN(b, {"/U"}).status);
    EXPECT_EQ(REC({1, "F", "A", "S"}), b.Ctl("M"));
  }
}

#ifndef _WIN32
TEST(UndoJournalHeld, OnlyItsOwnersJournalIsBelieved) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  struct Case {
    const char* what;
    uid_t owner;
    // Each row spoils one thing only: the first keeps mode 0600, the others keep root, who runs
    // the test, as owner.
    mode_t mode;
    std::string why;
  } cases[] = {
      {"another user's", 65534, 0600, "owned by another user (uid 65534), not by the user running toswap or root"},
      {"one its group may write", 0, 0620, "others than its owner may write it (mode 0620)"},
      {"one anyone may write", 0, 0666, "others than its owner may write it (mode 0666)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    ONEBOARD(b);
    // A real run writes the journal first, so its header is good and only owner or mode can cause
    // the refusal.
    ASSERT_EQ(0, JRUN(b).status);
    // A change line written in by hand, which /U must not believe.
    const std::string path = b.dir.Full("BBS/TOSWAP.UND");
    std::string j = b.dir.Read("BBS/TOSWAP.UND");
    b.dir.Write("BBS/TOSWAP.UND", j + CHECKED("CHG 1 1 0 1 0A1B2C3D \"C:\\BBS\\GTMDIR.BBS\" \"HACKED\" \"1 C:\\MSG\""));
    j = b.dir.Read("BBS/TOSWAP.UND");
    ASSERT_EQ(0, chown(path.c_str(), c.owner, c.owner));
    ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    // The forged line names GTMDIR.BBS, so an undo that believed it would show in areas.
    const std::string ctl = b.Ctl("M"), areas = b.dir.Read("BBS/GTMDIR.BBS");
    for (std::vector<std::string> args : {std::vector<std::string>{"/U"}, {}}) {
      Result r = JRUN(b, args);
      EXPECT_EQ(1, r.status) << r.out;
      EXPECT_NE(std::string::npos, r.out.find(REFUSED(JOURNAL, c.why))) << r.out;
      EXPECT_EQ(ctl, b.Ctl("M"));
      EXPECT_EQ(areas, b.dir.Read("BBS/GTMDIR.BBS"));
      EXPECT_EQ(j, b.dir.Read("BBS/TOSWAP.UND"));
    }
  }
}

TEST(UndoJournalHeld, MadeForItsOwnerAloneWhateverTheUmask) {
  // Mask 0 takes nothing from the mode asked for at creation; 0277 would cut 0600 to 0400, so
  // creation alone cannot give the mode expected.
  for (mode_t mask : {mode_t(0), mode_t(0277)}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    Board b;
    ONEBOARD(b);
    // The umask belongs to the whole process: it is set after the board's files are made and put
    // back straight after the run.
    mode_t was = umask(mask);
    Result r = JRUN(b);
    umask(was);
    EXPECT_EQ(0, r.status) << r.out;
    struct stat st;
    ASSERT_EQ(0, stat(b.dir.Full("BBS/TOSWAP.UND").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
  }
}
#endif

// Holds the journal as another run of the program would.
struct Holder {
#ifdef _WIN32
  HANDLE h;
  explicit Holder(const std::string& path) {
    // Without FILE_SHARE_WRITE, another open for writing fails while this handle lives.
    h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
  }
  ~Holder() { CloseHandle(h); }
#else
  int fd;
  explicit Holder(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A flock belongs to the open file, so a second open conflicts even within one process.
    // LOCK_NB fails at once rather than hanging the test.
    EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  }
  ~Holder() { close(fd); }
#endif
};

TEST(UndoJournalHeld, ARunOrUndoFindingItHeldStopsBeforeAnyChange) {
  Board b;
  ONEBOARD(b);
  ASSERT_EQ(0, JRUN(b).status);
  // The message now goes to B, so the old list would match nothing, and an unchanged header would
  // prove little.
  b.List("b > c\n");
  const std::string j = b.dir.Read("BBS/TOSWAP.UND"), ctl = b.Ctl("M");
  {
    Holder other(b.dir.Full("BBS/TOSWAP.UND"));
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"/U"}, {"/U", "/T"}}) {
      SCOPED_TRACE(args.empty() ? "a run" : args[args.size() - 1]);
      Result r = JRUN(b, args);
      EXPECT_EQ(1, r.status) << r.out;
      EXPECT_NE(std::string::npos, r.out.find(REFUSED(JOURNAL, "in use by another run of toswap"))) << r.out;
      EXPECT_EQ(std::string::npos, r.out.find("Total messages")) << r.out;
      EXPECT_EQ(ctl, b.Ctl("M"));
      EXPECT_EQ(j, b.dir.Read("BBS/TOSWAP.UND"));
    }
  }
  // Let go, it is the next run's.
  Result r = JRUN(b);
  EXPECT_EQ(0, r.status) << r.out;
  // A became B in the first run and C in this one; the blocked runs between left no trace.
  EXPECT_EQ(READDRESSED(REC({1, "F", "A", "S"}), "C"), b.Ctl("M"));
}

}  // namespace
