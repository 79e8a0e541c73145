// What /U writes and what it leaves: only header files the area directory
// names, only the message a change was made to (wherever it stands now),
// changes left for good apart from those to try again, the run's end as a
// run's, and the journal on disk before any record a run writes. The
// journals are made through JFORMAT, so that what is tested is the undo,
// not the journal's text.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/hostfile.h"
#include "tests/support/inprocess.h"
#include "tests/support/journallines.h"
#include "toswap/fsys.h"
#include "toswap/journal.h"
#include "toswap/state.h"

namespace {

const char JOURNAL[] = "C:\\BBS\\TOSWAP.UND";
const char GEN[] = "C:\\MSG\\M\\MESSAGE.CTL";

bool HAS(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A journal line naming any file at all is no reason to write it: only a
// header file the area directory names today is written, found as a run
// finds it; any other is named and its change left for good.
TEST(Undo, WritesOnlyTheHeaderFilesTheAreaDirectoryNames) {
  Board b;
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string mine = REC({1, "F", "Al", "S"});
  b.Msgs("M", {READDRESSED(mine, "Bo")});
  // Files that hold, at bytes 34-64, what the forged lines say the run
  // wrote: a host file by its absolute path, one by a relative path, and
  // a header file on the board that no area names.
  std::string bait = READDRESSED(REC({2, "X", "Al", "Y"}), "Bo");
  b.dir.Write("host.dat", bait);
  b.dir.Write("BBS/host.dat", bait);
  b.dir.Write("OLD/MESSAGE.CTL", bait);
  b.dir.Write("BBS/TOSWAP.UND", JHEADER + RUNLINE(7) +
                                    RECLINE(7, b.dir.Full("host.dat"), 0, REC({2, "X", "Al", "Y"}), "Bo") +
                                    RECLINE(7, "host.dat", 0, REC({2, "X", "Al", "Y"}), "Bo") +
                                    RECLINE(7, "C:\\OLD\\MESSAGE.CTL", 0, REC({2, "X", "Al", "Y"}), "Bo") +
                                    RECLINE(7, GEN, 0, mine, "Bo"));
  RunOpts o;
  o.cwd = b.dir.Full("BBS");
  Result u = JRUN(b, {"/U"}, JOURNAL, o);
  EXPECT_EQ(2, u.status) << u.out;
  EXPECT_EQ(bait, b.dir.Read("host.dat"));
  EXPECT_EQ(bait, b.dir.Read("BBS/host.dat"));
  EXPECT_EQ(bait, b.dir.Read("OLD/MESSAGE.CTL"));
  EXPECT_EQ(mine, b.Ctl("M"));
  for (std::string path : {b.dir.Full("host.dat"), std::string("host.dat"), std::string("C:\\OLD\\MESSAGE.CTL")})
    EXPECT_TRUE(HAS(u.out, "** WARNING **: " + path +
                               ": no area of C:\\BBS\\GTMDIR.BBS names this file: its 1 changes are left as they are\r\n"))
        << path << "\n" << u.out;
  EXPECT_TRUE(HAS(u.out, "Total messages restored   :      1\r\n")) << u.out;
  EXPECT_TRUE(HAS(UNDATED(b.dir.Read("BBS/TOSWAP.UND")), "\r\nUNDONE 7 D T 3\r\n"));
}

// A line that is damaged never starts a run nor names a record: it is
// named, counted as left when it lies among the run's lines, and the run
// is marked undone all the same.
TEST(Undo, DamagedLinesAreNamedAndNeverStartARun) {
  Board b;
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::string one = REC({1, "F", "Al", "S"}), two = REC({2, "F", "Cy", "S"});
  b.Msgs("M", {READDRESSED(one, "Bo"), READDRESSED(two, "Di")});
  std::string run9 = RECLINE(9, GEN, 128, two, "Di");
  b.dir.Write("BBS/TOSWAP.UND", JHEADER + RUNLINE(1) + RECLINE(1, GEN, 0, one, "Bo") + "garbage\r\n" +
                                    run9.substr(0, run9.size() / 2) + "\r\n");
  Result u = JRUN(b, {"/U"});
  EXPECT_EQ(2, u.status) << u.out;
  EXPECT_TRUE(HAS(u.out, "** WARNING **: journal C:\\BBS\\TOSWAP.UND: line 4 is damaged: passed over\r\n")) << u.out;
  EXPECT_TRUE(HAS(u.out, "** WARNING **: journal C:\\BBS\\TOSWAP.UND: line 5 is damaged: passed over\r\n")) << u.out;
  EXPECT_TRUE(HAS(u.out, "Undoing run 1 of the journal\r\n")) << u.out;
  EXPECT_EQ(one + READDRESSED(two, "Di"), b.Ctl("M"));
  EXPECT_TRUE(HAS(UNDATED(b.dir.Read("BBS/TOSWAP.UND")), "\r\nUNDONE 1 D T 2\r\n"));
  Result again = JRUN(b, {"/U"});
  EXPECT_EQ(1, again.status) << again.out;
  EXPECT_TRUE(HAS(again.out, "** ERROR **: nothing to undo: every run in the journal C:\\BBS\\TOSWAP.UND has been undone\r\n"))
      << again.out;
}

// A journal with no run in it says so.
TEST(Undo, AJournalWithNoRunSaysSo) {
  for (std::string text : {std::string(), std::string(JHEADER), JHEADER + std::string("garbage\r\n")}) {
    Board b;
    b.Areas("1 C:\\MSG\\M\\ M\n");
    b.Msgs("M", {REC({1, "F", "Al", "S"})});
    b.dir.Write("BBS/TOSWAP.UND", text);
    Result u = JRUN(b, {"/U"});
    EXPECT_EQ(1, u.status) << u.out;
    EXPECT_TRUE(HAS(u.out, "** ERROR **: no run is recorded in the journal C:\\BBS\\TOSWAP.UND\r\n")) << u.out;
    EXPECT_EQ(text, b.dir.Read("BBS/TOSWAP.UND"));
  }
}

// A packer removed message 1: the message the run changed is found where
// it stands now; when the packer renumbered too, the record at its place
// (another message, to the real new name) is never written, and the
// change is left for good; so it is when message 1 was changed too, and
// message 2 now stands where it was.
TEST(Undo, FindsAMovedMessageAndWritesNoOther) {
  std::string first = REC({1, "Ann", "Sue", "Hello"}), changed = REC({1, "Ann", "John Smith", "Hello"});
  std::string smith = REC({2, "Bob", "John Smith", "Meeting"});
  std::string smythe = READDRESSED(REC({3, "Cat", "Jim", "Lunch"}), "John Smythe");
  auto renumbered = [](std::string rec, int num) {
    rec[REC_MSGNUM] = char(num);
    return rec;
  };
  struct Case {
    const char* what;
    std::string one;
    std::vector<std::string> packed, want;
    int restored;
    std::string left;
  } cases[] = {
      {"moved up", first, {READDRESSED(smith, "John Smythe"), smythe}, {smith, smythe}, 1, ""},
      {"moved and renumbered", first,
       {renumbered(READDRESSED(smith, "John Smythe"), 1), renumbered(smythe, 2)},
       {renumbered(READDRESSED(smith, "John Smythe"), 1), renumbered(smythe, 2)}, 0, "00002"},
      {"moved into a changed message's place", changed, {READDRESSED(smith, "John Smythe"), smythe}, {smith, smythe},
       1, "00001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.Areas("1 C:\\MSG\\M\\ M\n");
    b.List("john smith > john smythe\n");
    b.Msgs("M", {c.one, smith, smythe});
    ASSERT_EQ(0, JRUN(b).status);
    b.Msgs("M", c.packed);
    Result u = JRUN(b, {"/U"});
    std::string want;
    for (auto& r : c.want)
      want += r;
    EXPECT_EQ(want, b.Ctl("M")) << u.out;
    EXPECT_EQ(c.left.empty() ? 0 : 2, u.status) << u.out;
    EXPECT_TRUE(HAS(u.out, "Total messages restored   :      " + std::to_string(c.restored) + "\r\n")) << u.out;
    if (!c.left.empty()) {
      EXPECT_TRUE(HAS(u.out, "** WARNING **: C:\\MSG\\M\\MESSAGE.CTL: message " + c.left +
                                 " is no longer in the file: left as it is\r\n"))
          << u.out;
    }
    EXPECT_TRUE(HAS(b.dir.Read("BBS/TOSWAP.UND"), "\r\nUNDONE 1 "));
  }
}

#ifndef _WIN32
// A report that cannot be written leaves the undo to be done again, as a
// run's does: it is said on standard error, and the run is not marked.
TEST(Undo, AReportThatCannotBeWrittenIsNotYet) {
  Board b;
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.List("al > bo\n");
  b.Msgs("M", {REC({1, "F", "Al", "S"})});
  ASSERT_EQ(0, JRUN(b).status);
  std::string journal = b.dir.Read("BBS/TOSWAP.UND");
  for (std::vector<std::string> args : {std::vector<std::string>{"/U", "/T"}, std::vector<std::string>{"/U"}}) {
    SCOPED_TRACE(args.size());
    RunOpts o;
    o.stdout_path = "/dev/full";
    std::string err = b.dir.Full("stderr");
    o.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + err};
    Result u = JRUN(b, args, JOURNAL, o);
    EXPECT_EQ(2, u.status);
    EXPECT_TRUE(HAS(READFILE(err), "toswap: the report could not be written, so the undo stopped after 0 messages"
                                   " restored; running toswap /U again finishes it\n"))
        << READFILE(err);
    EXPECT_EQ(journal, b.dir.Read("BBS/TOSWAP.UND"));
    EXPECT_EQ(READDRESSED(REC({1, "F", "Al", "S"}), "Bo"), b.Ctl("M"));
  }
  Result u = JRUN(b, {"/U"});
  EXPECT_EQ(0, u.status) << u.out;
  EXPECT_EQ(REC({1, "F", "Al", "S"}), b.Ctl("M"));
}
#endif

// ---- Runs in this process, through the file-system seam.

struct UndoSeam : ::testing::Test {
  void TearDown() override { INPROCESSDONE(); }
};

// What the seam's faults do.
int WRITES;       // header-file writes so far
int FAILWRITE;    // the write to fail, or 0
int STOPAT;       // the write before which a stop comes, or 0
int FAILREADS;    // every read of a record fails

ssize_t FAULTYPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  if (FAILREADS && n == REC_SIZE) {
    errno = HOSTEIO;
    return -1;
  }
  return SYSFS.pread(f, buf, n, off);
}

ssize_t FAULTYPWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  if (n == REC_SIZE) {
    ++WRITES;
    if (WRITES == STOPAT)
      STOPSIG = SIGTERM;
    if (WRITES == FAILWRITE) {
      errno = HOSTEIO;
      return -1;
    }
  }
  return SYSFS.pwrite(f, buf, n, off);
}

// A change /U could not make now stays to be made: a write that failed, a
// stop. The run is not marked, and the next /U finishes it.
TEST_F(UndoSeam, NotYetLeavesTheRunToBeTriedAgain) {
  struct Case {
    const char* what;
    int failwrite, stopat, failreads, status;
  } cases[] = {{"a write that failed", 2, 0, 0, 2}, {"a stop", 0, 2, 0, 128 + SIGTERM}, {"reads that fail", 0, 0, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.Areas("1 C:\\MSG\\M\\ M\n");
    b.List("al > bo\n");
    std::vector<std::string> recs = {REC({1, "F", "Al", "S"}), REC({2, "F", "Al", "S"}), REC({3, "F", "Al", "S"})};
    b.Msgs("M", recs);
    std::string out;
    ASSERT_EQ(0, INPROCESS(b, {}, &out)) << out;
    WRITES = 0;
    FAILWRITE = c.failwrite;
    STOPAT = c.stopat;
    FAILREADS = c.failreads;
    FS.pwrite = FAULTYPWRITE;
    FS.pread = FAULTYPREAD;
    EXPECT_EQ(c.status, INPROCESS(b, {"/U"}, &out)) << out;
    EXPECT_FALSE(HAS(b.dir.Read("BBS/TOSWAP.UND"), "UNDONE")) << out;
    EXPECT_NE(recs[0] + recs[1] + recs[2], b.Ctl("M"));
    if (c.status == 2) {
      EXPECT_TRUE(HAS(out, "\r\nRun 1 is not wholly undone: toswap /U tries it again\r\n")) << out;
    }
    EXPECT_EQ(0, INPROCESS(b, {"/U"}, &out)) << out;
    EXPECT_EQ(recs[0] + recs[1] + recs[2], b.Ctl("M")) << out;
    EXPECT_TRUE(HAS(b.dir.Read("BBS/TOSWAP.UND"), "\r\nUNDONE 1 "));
  }
}

// A machine that loses power: the disk holds what was flushed, and of the
// rest whatever the system wrote back by itself, at worst every record
// written and no unflushed journal line. The seam keeps the journal as of
// its last flush and, at the write it crashes at, the header files as
// they are then.
std::set<SYSFILE> JFDS;     // the journal's open descriptors (it may be opened again to check it)
std::string SYNCED;         // the journal as last flushed
int CRASHAT;                // the header-file write the power fails after
std::map<std::string, std::string> DISK;  // what the disk holds then

SYSFILE WATCHOPEN(SYSFILE dir, const char* name, int mode) {
  SYSFILE f = SYSFS.open(dir, name, mode);
  // The walk's last step, or (on Windows) the whole host path.
  size_t n = strlen(name);
  if (f >= 0 && n >= 10 && strcasecmp(name + n - 10, "TOSWAP.UND") == 0)
    JFDS.insert(f);
  return f;
}

int WATCHCLOSE(SYSFILE f) {
  JFDS.erase(f);
  return SYSFS.close(f);
}

std::string CONTENT(SYSFILE f) {
  std::string all;
  char buf[4096];
  for (FOFF at = 0;;) {
    ssize_t n = SYSFS.pread(f, buf, sizeof buf, at);
    if (n <= 0)
      return all;
    all.append(buf, size_t(n));
    at += n;
  }
}

int WATCHSYNC(SYSFILE f) {
  int r = SYSFS.fdatasync(f);
  if (r == 0 && JFDS.count(f))
    SYNCED = CONTENT(f);
  return r;
}

const Board* CRASHBOARD;

ssize_t CRASHWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  ssize_t r = SYSFS.pwrite(f, buf, n, off);
  if (!JFDS.count(f) && n == REC_SIZE && ++WRITES == CRASHAT) {
    DISK.clear();
    for (const char* area : {"A", "B"})
      DISK["MSG/" + std::string(area) + "/MESSAGE.CTL"] = CRASHBOARD->Ctl(area);
    DISK["BBS/TOSWAP.UND"] = SYNCED;
  }
  return r;
}

// No record reaches the disk before the journal lines of the changes up to
// it do: the power cut after any write of a run leaves a board that /U
// takes back whole.
TEST_F(UndoSeam, NoRecordIsOnDiskBeforeItsJournalLine) {
  std::vector<std::string> a, c;
  for (int i = 1; i <= 12; i++) {
    a.push_back(REC({i, "F", i % 2 ? "Al" : "Sue", "S"}));
    c.push_back(REC({100 + i, "G", i % 3 ? "Cy" : "Al", "T"}));
  }
  for (int crash = 1;; crash++) {
    SCOPED_TRACE("power cut after write " + std::to_string(crash));
    Board b;
    b.Areas("1 C:\\MSG\\A\\ A\n2 C:\\MSG\\B\\ B\n");
    b.List("al > bo\ncy > di\n");
    b.Msgs("A", a);
    b.Msgs("B", c);
    std::string wasa = b.Ctl("A"), wasb = b.Ctl("B");
    CRASHBOARD = &b;
    JFDS.clear();
    SYNCED.clear();
    DISK.clear();
    WRITES = 0;
    CRASHAT = crash;
    FS.open = WATCHOPEN;
    FS.close = WATCHCLOSE;
    FS.fdatasync = WATCHSYNC;
    FS.pwrite = CRASHWRITE;
    std::string out;
    ASSERT_EQ(0, INPROCESS(b, {}, &out)) << out;
    if (DISK.empty()) {
      EXPECT_GT(crash, 10);  // every write of the run was tried
      break;
    }
    for (auto& [path, bytes] : DISK)
      b.dir.Write(path, bytes);
    int st = INPROCESS(b, {"/U"}, &out);
    EXPECT_EQ(0, st) << out;
    EXPECT_EQ(wasa, b.Ctl("A")) << out;
    EXPECT_EQ(wasb, b.Ctl("B")) << out;
  }
}

}  // namespace
