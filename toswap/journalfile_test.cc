// The journal as a file, through the file-system seam: the trim stopped at
// each of its steps leaves the old journal or the new one, whole, on every
// host's way of putting a file in another's place; a journal replaced at
// its path while a run waited to hold it is found at the path again.
#include "toswap/journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/board.h"
#include "tests/support/hostfile.h"
#include "toswap/fsys.h"
#include "toswap/recline.h"
#include "toswap/report.h"
#include "toswap/state.h"
#ifndef _WIN32
#include "toswap/walk.h"
#endif

namespace {

const std::string HEADER = "# toswap journal v1\r\n";

// The seam that stops the program at its KILLAT-th call that changes a
// file (creating, writing, cutting, flushing, renaming, removing): from
// there on every call fails and does nothing, as after a kill; files are
// still closed, as the system closes them for a process that dies.
int CHANGES, KILLAT;
bool DEAD() { return ++CHANGES >= KILLAT; }
bool GONE() { return CHANGES >= KILLAT; }
int KILLED() { return errno = HOSTEIO, -1; }
SYSFILE KOPEN(SYSFILE dir, const char* name, int mode) {
  if (mode == DOS_CREATE ? DEAD() : GONE())
    return KILLED();
  return SYSFS.open(dir, name, mode);
}
ssize_t KPREAD(SYSFILE f, void* buf, size_t n, FOFF off) { return GONE() ? KILLED() : SYSFS.pread(f, buf, n, off); }
ssize_t KPWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  return DEAD() ? KILLED() : SYSFS.pwrite(f, buf, n, off);
}
int KSYNC(SYSFILE f) { return DEAD() ? KILLED() : SYSFS.fdatasync(f); }
int KFLOCK(SYSFILE f, int op) { return GONE() ? KILLED() : SYSFS.flock(f, op); }
int KTRUNCATE(SYSFILE f, FOFF n) { return DEAD() ? KILLED() : SYSFS.truncate(f, n); }
int KRENAME(SYSFILE d, const char* a, const char* b) { return DEAD() ? KILLED() : SYSFS.rename(d, a, b); }
int KREMOVE(SYSFILE d, const char* a) { return DEAD() ? KILLED() : SYSFS.remove(d, a); }

struct UndoJournalFile : ::testing::Test {
  TempDir dir;
  int out = -1;

  void SetUp() override {
    RESETSTATE();
    out = REPORTFD(dir.Full("report"));
    OUTTARGET(out);
    SETENV("TOSWAP_DRIVE_C", dir.path().c_str());
    snprintf(JOURNALPATH, sizeof JOURNALPATH, "C:\\TOSWAP.UND");
#ifndef _WIN32
    FORGETLISTINGS();
#endif
  }
  void TearDown() override {
    FS = SYSFS;
    JOURNALEND();
    JOURNALPATH[0] = '\0';
    REPLACEWAY = HOSTWAY;
    SETENV("TOSWAP_DRIVE_C", nullptr);
    OUTTARGET(-1);
    CLOSEREPORT(out);
  }
  std::string Report() {
    OUTFLUSH();
    return dir.Read("report");
  }
  bool Exists(const std::string& rel) {
    FILE* f = fopen(dir.Full(rel).c_str(), "rb");
    if (f)
      fclose(f);
    return f != nullptr;
  }
#ifdef _WIN32
  static const int HOSTWAY = 1;
#else
  static const int HOSTWAY = 0;
#endif
};

// A journal past its bound: twelve runs of about 100 KB.
std::string BIGJOURNAL() {
  std::string j = HEADER;
  for (int run = 1; run <= 12; run++) {
    j += CHECKED("RUN " + std::to_string(run) + " 2026-01-01 00:00:00 \"C:\\BBS\\TOSWAP.BBS\"");
    for (int i = 0; i < 1500; i++)
      j += CHECKED("CHG " + std::to_string(run) + " 1 " + std::to_string(128 * i) + " " + std::to_string(i) +
                   " 0A1B2C3D \"C:\\OLD\\MESSAGE.CTL\" \"Old\" \"New\"");
  }
  return j;
}

// What the trim keeps of j: the first line, then the runs from the oldest
// that starts within the last 512 KiB.
std::string TRIMMED(const std::string& j) {
  size_t at = HEADER.size();
  while (j.size() - at > size_t(JOURNALKEEP))
    at = j.find("\r\nRUN ", at) + 2;
  return HEADER + j.substr(at);
}

TEST_F(UndoJournalFile, ATrimStoppedAtAnyStepLeavesTheOldJournalOrTheNewOneWhole) {
  const std::string old = BIGJOURNAL(), trimmed = TRIMMED(old);
  ASSERT_GT(old.size(), size_t(JOURNALMAX));
  ASSERT_LT(trimmed.size(), size_t(JOURNALKEEP) + HEADER.size());
  // Renamed over the old one held open (POSIX), over it closed (Windows),
  // or after it is removed (DOS, where the side file is all there is for a
  // moment, and the next open takes it).
#ifdef _WIN32
  const int ways[] = {1, 2};
#else
  const int ways[] = {0, 1, 2};
#endif
  for (int way : ways) {
    REPLACEWAY = way;
    int olds = 0, alone = 0, steps = 0;
    for (KILLAT = 1;; KILLAT++) {
      SCOPED_TRACE("way " + std::to_string(way) + ", stopped at step " + std::to_string(KILLAT));
      dir.Write("TOSWAP.UND", old);
      CHANGES = 0;
      FS = {KOPEN, SYSFS.read, KPREAD, KPWRITE, KSYNC, SYSFS.close, KFLOCK, SYSFS.now, SYSFS.sleep, KTRUNCATE,
            KRENAME, KREMOVE};
      int r = JOURNALOPEN();
      FS = SYSFS;
      JOURNALEND();
      if (!GONE()) {
        // The trim went through: the newest runs are the journal.
        EXPECT_EQ(0, r) << Report();
        EXPECT_EQ(trimmed, dir.Read("TOSWAP.UND"));
        steps = KILLAT - 1;
        break;
      }
      EXPECT_EQ(2, r);
      alone += !Exists("TOSWAP.UND");
      SYSFILE f;
      ASSERT_EQ(0, JOPEN(0, &f)) << Report();
      SYSFS.close(f);
      std::string now = dir.Read("TOSWAP.UND");
      EXPECT_TRUE(now == old || now == trimmed) << now.size() << " bytes";
      olds += now == old;
      ASSERT_LT(KILLAT, 1000);
    }
    // The copy takes steps of its own, and most stops leave the old journal.
    EXPECT_GT(steps, 10);
    EXPECT_GT(olds, steps / 2);
    EXPECT_EQ(way == 2 ? 1 : 0, alone) << "stops that left only the side file";
  }
}

TEST_F(UndoJournalFile, AStopWhileTheNewJournalIsUnfinishedLeavesASideFileNotTakenForIt) {
  // DOS's rule: a missing journal is the side file only when it is whole
  // (its first line, written last, is there).
  REPLACEWAY = 2;
  const std::string run = CHECKED("RUN 1 2026-01-01 00:00:00 \"X\"");
  dir.Write("TOSWAP.$$$", std::string(JHEADERLEN, '-') + run);
  SYSFILE f;
  EXPECT_EQ(-1, JOPEN(0, &f));
  dir.Write("TOSWAP.$$$", HEADER + run);
  ASSERT_EQ(0, JOPEN(0, &f));
  SYSFS.close(f);
  EXPECT_EQ(HEADER + run, dir.Read("TOSWAP.UND"));
  EXPECT_FALSE(Exists("TOSWAP.$$$"));
}

// An append that fails, in each way a disk that fills may make it fail:
// the journal is cut back to the end of its last flushed lines (no part of
// a line left that a later read could take for one), the run stops, and
// the sysop is told which file. FAULT is armed from a point on.
enum { WORKS, SHORTTHENFAILS, SAYSDONEWRITESNOTHING, DROPSLASTBYTE, FLUSHFAILS } FAULT;
ssize_t FPWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  switch (FAULT) {
    case SHORTTHENFAILS:
      // Part of a line, then every write fails, as on a disk just filled.
      if (SYSFS.pwrite(f, buf, n < 7 ? n : 7, off) < 0)
        return -1;
      FS.pwrite = [](SYSFILE, const void*, size_t, FOFF) -> ssize_t { return errno = HOSTENOSPC, -1; };
      return n < 7 ? ssize_t(n) : 7;
    case SAYSDONEWRITESNOTHING:
      return ssize_t(n);
    case DROPSLASTBYTE:
      return SYSFS.pwrite(f, buf, n - 1, off) < 0 ? -1 : ssize_t(n);
    default:
      return SYSFS.pwrite(f, buf, n, off);
  }
}
int FSYNC(SYSFILE f) { return FAULT == FLUSHFAILS ? (errno = HOSTEIO, -1) : SYSFS.fdatasync(f); }

TEST_F(UndoJournalFile, AnAppendThatFailsLeavesTheJournalAtItsLastWholeLine) {
  const std::string earlier = HEADER + CHECKED("RUN 1 2026-01-01 00:00:00 \"C:\\BBS\\TOSWAP.BBS\"");
  unsigned char before[REC_SIZE] = {}, after[REC_SIZE] = {};
  memcpy(before + REC_TO, "John Smith", 10);
  memcpy(after + REC_TO, "John Smythe", 11);
  strcpy(GTUSER, "C:\\BBS\\TOSWAP.BBS");
  auto change = [&](int i) { return JOURNALCHANGE(1, "C:\\MSG\\MESSAGE.CTL", FOFF(128 * i), before, after); };
  for (auto fault : {SHORTTHENFAILS, SAYSDONEWRITESNOTHING, DROPSLASTBYTE, FLUSHFAILS})
    for (int firstbatch : {1, 0}) {
      SCOPED_TRACE("fault " + std::to_string(int(fault)) + (firstbatch ? " in the first batch" : " in the second"));
      dir.Write("TOSWAP.UND", earlier);
      size_t from = Report().size();
      FAULT = WORKS;
      FS.pwrite = FPWRITE;
      FS.fdatasync = FSYNC;
      ASSERT_EQ(0, JOURNALOPEN()) << Report();
      std::string whole = earlier;
      if (!firstbatch) {
        ASSERT_EQ(0, change(0));
        ASSERT_EQ(0, change(1));
        ASSERT_EQ(0, JOURNALSYNC());
        whole = dir.Read("TOSWAP.UND");
        ASSERT_GT(whole.size(), earlier.size());
      }
      FAULT = fault;
      int r = change(2);
      r = r != 0 ? r : change(3);
      r = r != 0 ? r : JOURNALSYNC();
      EXPECT_EQ(-1, r);
      EXPECT_TRUE(JOURNALFAILED);
      FS = SYSFS;
      JOURNALEND();
      EXPECT_EQ(whole, dir.Read("TOSWAP.UND"));
      std::string told = Report().substr(from);
      EXPECT_EQ(0u, told.find("** ERROR **: journal C:\\TOSWAP.UND: ")) << told;
      EXPECT_NE(std::string::npos, told.find(firstbatch ? "nothing has been changed" : "the run stopped here")) << told;
    }
}

// The change lines of several areas, one whose path's field is longer
// than the path itself may be (every byte quoted), each area again after
// another: every line names its own area's file, as JFORMAT writes it.
TEST_F(UndoJournalFile, ChangeLinesNameTheirOwnAreasFile) {
  unsigned char before[REC_SIZE] = {}, after[REC_SIZE] = {};
  memcpy(before + REC_TO, "John Smith", 10);
  memcpy(after + REC_TO, "John Smythe", 11);
  strcpy(GTUSER, "C:\\BBS\\TOSWAP.BBS");
  const std::string quoted = "C:\\MSG\\" + std::string(40, '%') + "\\MESSAGE.CTL";
  const struct {
    int area;
    std::string path;
  } changes[] = {{1, "C:\\MSG\\ONE\\MESSAGE.CTL"}, {2, quoted}, {2, quoted}, {3, "C:\\MSG\\THREE\\MESSAGE.CTL"},
                 {3, "C:\\MSG\\THREE\\MESSAGE.CTL"}, {1, "C:\\MSG\\ONE\\MESSAGE.CTL"}};
  dir.Write("TOSWAP.UND", HEADER);
  ASSERT_EQ(0, JOURNALOPEN()) << Report();
  for (size_t i = 0; i < std::size(changes); i++)
    ASSERT_EQ(0, JOURNALCHANGE(changes[i].area, changes[i].path.c_str(), FOFF(128 * i), before, after)) << i;
  ASSERT_EQ(0, JOURNALSYNC());
  JOURNALEND();
  // The run's line as it was written, then the changes'.
  std::string j = dir.Read("TOSWAP.UND");
  std::string want = j.substr(0, j.find("\r\n", HEADER.size()) + 2);
  ASSERT_EQ(0u, want.find(HEADER + "RUN 1 ")) << j;
  JLINE l{};
  char line[JLINEMAX];
  for (size_t i = 0; i < std::size(changes); i++) {
    l = JLINE{};
    l.kind = 'C';
    l.run = 1;
    l.area = changes[i].area;
    l.off = FOFF(128 * i);
    l.msgnum = MSGNUM(before);
    l.id = JMSGKEY(before);
    strcpy(l.path, changes[i].path.c_str());
    memcpy(l.before, before + REC_TO, REC_NAMELEN);
    memcpy(l.after, after + REC_TO, REC_NAMELEN);
    want.append(line, JFORMAT(l, line));
  }
  EXPECT_EQ(want, j);
}

#ifndef _WIN32
// Puts a new journal at the path on the first try to hold the old one, as
// another run's trim would while this run waited for its lock.
TempDir* PLACEDIR;
int REPLACED;
int REPLACINGFLOCK(SYSFILE f, int op) {
  if (op == FLOCK_TRY && REPLACED++ == 0) {
    WRITEFILE(PLACEDIR->Full("NEW"), HEADER + CHECKED("RUN 5 2026-01-01 00:00:00 \"X\""));
    EXPECT_EQ(0, rename(PLACEDIR->Full("NEW").c_str(), PLACEDIR->Full("TOSWAP.UND").c_str()));
  }
  return SYSFS.flock(f, op);
}

TEST_F(UndoJournalFile, AJournalReplacedBeforeItIsHeldIsOpenedAgainAtItsPath) {
  dir.Write("TOSWAP.UND", HEADER);
  PLACEDIR = &dir;
  REPLACED = 0;
  FS.flock = REPLACINGFLOCK;
  SYSFILE f;
  ASSERT_EQ(0, JOPEN(1, &f)) << Report();
  FS = SYSFS;
  EXPECT_EQ(2, REPLACED);
  SYSFILE now = OPENHOST(dir.Full("TOSWAP.UND"));
  EXPECT_EQ(1, SAMEFILE(f, now));
  SYSFS.close(now);
  SYSFS.close(f);
}
#endif

}  // namespace
