// The undo journal and /U, end to end: what the journal holds, a run taken
// back byte for byte on random boards, records the board changed since
// left and named, a journal that cannot be kept stopping the run before
// its first change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/inprocess.h"
#include "tests/support/journallines.h"
#include "toswap/fsys.h"
#include "toswap/layout.h"

namespace {

namespace fs = std::filesystem;

// The message key of the record rec: the CRC-32 of its number, sender and
// subject.
std::string KEY(const std::string& rec) { return CRCHEX(rec.substr(1, 33) + rec.substr(65, 40)); }

// Every file of the board but the journal, by its path, with its bytes.
std::map<std::string, std::string> BOARDFILES(const Board& b) {
  std::map<std::string, std::string> got;
  for (auto& e : fs::recursive_directory_iterator(b.dir.path()))
    if (e.is_regular_file() && e.path().filename() != "TOSWAP.UND")
      got[fs::relative(e.path(), b.dir.path()).generic_string()] = READFILE(e.path().string());
  return got;
}

// The order of a run's writes as the seam sees them: each record written,
// with the journal as it was last flushed at that moment.
std::set<SYSFILE> JFDS;  // the journal's open descriptors
std::string FLUSHED;     // the journal as last flushed
std::vector<std::pair<FOFF, std::string>> RECWRITES;

SYSFILE ORDEROPEN(SYSFILE dir, const char* name, int mode) {
  SYSFILE f = SYSFS.open(dir, name, mode);
  // The walk's last step, or (on Windows) the whole host path.
  size_t n = strlen(name);
  if (f >= 0 && n >= 10 && strcasecmp(name + n - 10, "TOSWAP.UND") == 0)
    JFDS.insert(f);
  return f;
}

int ORDERCLOSE(SYSFILE f) {
  JFDS.erase(f);
  return SYSFS.close(f);
}

int ORDERSYNC(SYSFILE f) {
  int r = SYSFS.fdatasync(f);
  if (r == 0 && JFDS.count(f)) {
    FLUSHED.clear();
    char buf[4096];
    ssize_t n;
    for (FOFF at = 0; (n = SYSFS.pread(f, buf, sizeof buf, at)) > 0; at += n)
      FLUSHED.append(buf, size_t(n));
  }
  return r;
}

ssize_t ORDERWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  if (!JFDS.count(f) && n == REC_SIZE)
    RECWRITES.push_back({off, FLUSHED});
  return SYSFS.pwrite(f, buf, n, off);
}

TEST(UndoJournal, EveryChangeIsInItBeforeTheRecord) {
  Board b;
  b.List("john smith > john smythe\njim brown > james brown\nann 100% > ann 50%\n");
  b.Areas("1 C:\\MSG\\GEN\\ General\n2 C:\\MSG\\NONE\\ Empty\n");
  std::string odd = REC({7, "F", "Jim Brown", "S"});
  // Bytes after the name's NUL, which the new name covers but for the last:
  // the journal holds all 31 bytes of both.
  odd.replace(34 + 10, 3, "\r\x1a%");
  std::string john = REC({2, "F", "John Smith", "S"});
  // Names with a byte that is quoted, where the others go in as they stand.
  std::string ann = REC({4, "F", "Ann 100%", "S"});
  b.Msgs("GEN", {john, REC({3, "F", "Sue", "S"}), odd, ann});
  // Test mode writes no journal.
  EXPECT_EQ(0, JRUN(b, {"/T"}).status);
  EXPECT_FALSE(fs::exists(b.dir.Full("BBS/TOSWAP.UND")));
  // The run in this process, its writes watched.
  struct Done {
    ~Done() { INPROCESSDONE(); }
  } done;
  JFDS.clear();
  FLUSHED.clear();
  RECWRITES.clear();
  FS.open = ORDEROPEN;
  FS.close = ORDERCLOSE;
  FS.fdatasync = ORDERSYNC;
  FS.pwrite = ORDERWRITE;
  std::string out;
  EXPECT_EQ(0, INPROCESS(b, {}, &out)) << out;
  // The first line; then each line with its check (taken off here), the
  // change lines with the key of the message as the run found it.
  const std::string gt = " \"C:\\MSG\\GEN\\MESSAGE.CTL\" ";
  const std::string lines[] = {
      "CHG 1 1 0 2 " + KEY(john) + gt + "\"John Smith\" \"John Smythe\"\r\n",
      "CHG 1 1 256 7 " + KEY(odd) + gt + "\"Jim Brown%00%0D%1A%25\" \"James Brown%00%25\"\r\n",
      "CHG 1 1 384 4 " + KEY(ann) + gt + "\"Ann 100%25\" \"Ann 50%25\"\r\n"};
  const std::string want =
      std::string(JOURNALHEAD) + "RUN 1 D T \"C:\\BBS\\TOSWAP.BBS\"\r\n" + lines[0] + lines[1] + lines[2];
  EXPECT_EQ(want, UNDATED(b.dir.Read("BBS/TOSWAP.UND")));
  // Each record was written once its line was on disk.
  ASSERT_EQ(3u, RECWRITES.size());
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(i == 0 ? 0 : i == 1 ? 256 : 384, RECWRITES[i].first);
    EXPECT_NE(std::string::npos, UNDATED(RECWRITES[i].second).find(lines[i])) << UNDATED(RECWRITES[i].second);
  }
  // A run that changes nothing adds nothing.
  EXPECT_EQ(0, JRUN(b).status);
  EXPECT_EQ(want, UNDATED(b.dir.Read("BBS/TOSWAP.UND")));
  // Another list in this process: what the last run found of its first
  // entry's names (none quoted) is not taken for this one's.
  b.List("john smythe > john 100%\n");
  FS = SYSFS;
  EXPECT_EQ(0, INPROCESS(b, {}, &out)) << out;
  EXPECT_NE(std::string::npos, UNDATED(b.dir.Read("BBS/TOSWAP.UND")).find(gt + "\"John Smythe\" \"John 100%25%00e\"\r\n"))
      << UNDATED(b.dir.Read("BBS/TOSWAP.UND"));
}

TEST(UndoJournal, RunsTakenBackByteForByteOnRandomBoards) {
  for (unsigned seed = 1; seed <= 30; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Board b;
    std::string list2;
    RANDOMBOARD(seed, b, &list2);
    auto before = BOARDFILES(b);
    ASSERT_EQ(0, JRUN(b).status);
    auto middle = BOARDFILES(b);
    b.List(list2);
    ASSERT_EQ(0, JRUN(b).status);
    // The newest run first, then the one before it.
    Result u = JRUN(b, {"/U"});
    bool changed = b.dir.Read("BBS/TOSWAP.UND").find("CHG ") != std::string::npos;
    if (!changed) {
      EXPECT_EQ(1, u.status) << u.out;
      continue;
    }
    EXPECT_EQ(0, u.status) << u.out;
    auto afteru = BOARDFILES(b);
    afteru.erase("BBS/TOSWAP.BBS");
    middle.erase("BBS/TOSWAP.BBS");
    before.erase("BBS/TOSWAP.BBS");
    // After the first /U the board is as after the first run (or as at the
    // start, when only one of the runs changed anything).
    EXPECT_TRUE(afteru == middle || afteru == before);
    Result u2 = JRUN(b, {"/U"});
    auto end = BOARDFILES(b);
    end.erase("BBS/TOSWAP.BBS");
    EXPECT_EQ(before, end) << u.out << u2.out;
  }
}

// A record the board changed since, or a message it removed, is left for
// good: named once, the run marked undone with how many were left, and the
// next /U takes the run before it.
TEST(UndoJournal, RecordsTheBoardChangedSinceAreNamedAndLeftForGood) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  std::vector<std::string> recs = {REC({1, "F", "A", "S"}), REC({2, "F", "A", "S"}), REC({3, "F", "A", "S"}),
                                   REC({4, "F", "C", "S"})};
  b.Msgs("M", recs);
  ASSERT_EQ(0, JRUN(b).status);
  b.List("c > d\n");
  ASSERT_EQ(0, JRUN(b).status);
  // The board readdresses message 2 again, and puts message 9 where 3 was.
  std::string ctl = b.Ctl("M");
  ctl.replace(128, 128, READDRESSED(recs[1], "Someone Else"));
  ctl.replace(256, 128, REC({9, "F", "B", "S"}));
  b.dir.Write("MSG/M/MESSAGE.CTL", ctl);
  // Run 2 goes back whole; run 1 but for the two, which /U /T names too.
  Result u2 = JRUN(b, {"/U"});
  EXPECT_EQ(0, u2.status) << u2.out;
  Result t = JRUN(b, {"/U", "/T"});
  EXPECT_EQ(2, t.status) << t.out;
  Result u = JRUN(b, {"/U"});
  EXPECT_EQ(2, u.status);
  std::string gt = "C:\\MSG\\M\\MESSAGE.CTL";
  EXPECT_NE(std::string::npos, u.out.find("Undoing run 1 of the journal\r\n")) << u.out;
  EXPECT_NE(std::string::npos, u.out.find("** WARNING **: " + gt + ": message 00002 (record 2) changed since: left as it is\r\n")) << u.out;
  EXPECT_NE(std::string::npos, u.out.find("** WARNING **: " + gt + ": message 00003 is no longer in the file: left as it is\r\n")) << u.out;
  EXPECT_NE(std::string::npos, t.out.find("** WARNING **: " + gt + ": message 00003 is no longer in the file: left as it is\r\n")) << t.out;
  EXPECT_NE(std::string::npos, u.out.find("Total messages restored   :      1\r\n")) << u.out;
  EXPECT_NE(std::string::npos, u.out.find("\r\nRun 1 is undone but for the 2 changes named above, which cannot be; the next toswap /U takes the run before it\r\n")) << u.out;
  EXPECT_EQ(recs[0], b.Ctl("M").substr(0, 128));
  EXPECT_EQ(recs[3], b.Ctl("M").substr(384, 128));
  EXPECT_NE(std::string::npos, UNDATED(b.dir.Read("BBS/TOSWAP.UND")).find("\r\nUNDONE 1 D T 2\r\n"));
  Result again = JRUN(b, {"/U"});
  EXPECT_EQ(1, again.status);
  EXPECT_NE(std::string::npos, again.out.find("every run in the journal")) << again.out;
}

TEST(UndoJournal, NothingToUndoIsSaidAndTouchesNothing) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "F", "A", "S"})});
  RunOpts o;
  o.env = b.Env();
  o.args = {"/U"};
  Result none = RUN(o);
  EXPECT_EQ(1, none.status);
  EXPECT_EQ(std::string(BANNER) + "** ERROR **: nothing to undo: no journal is kept (set TOSWAP_JOURNAL to keep one)\r\n",
            none.out);
  Result missing = JRUN(b, {"/U"});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ(std::string(BANNER) + "** ERROR **: nothing to undo: the journal C:\\BBS\\TOSWAP.UND does not exist\r\n",
            missing.out);
  ASSERT_EQ(0, JRUN(b).status);
  ASSERT_EQ(0, JRUN(b, {"/U", "/T"}).status);
  EXPECT_EQ(READDRESSED(REC({1, "F", "A", "S"}), "B"), b.Ctl("M")) << "test mode wrote";
  ASSERT_EQ(0, JRUN(b, {"/U"}).status);
  EXPECT_EQ(REC({1, "F", "A", "S"}), b.Ctl("M"));
  Result done = JRUN(b, {"/U"});
  EXPECT_EQ(1, done.status);
  EXPECT_EQ(std::string(BANNER) + "** ERROR **: nothing to undo: every run in the journal C:\\BBS\\TOSWAP.UND has been undone\r\n",
            done.out);
}

// A header file in two areas is passed over twice in a run, and a record
// can change at each: /U takes both steps back, the last first, once each.
TEST(UndoJournal, ARecordChangedTwiceInARunGoesBackBothSteps) {
  for (const char* list : {"al > bo\nbo > cy\n", "al > bo\nbo > al\n"}) {
    SCOPED_TRACE(list);
    Board b;
    b.List(list);
    b.Areas("1 C:\\MSG\\M\\ One\n2 C:\\MSG\\M\\ Again\n");
    b.Msgs("M", {REC({1, "F", "Al", "S"}), REC({2, "F", "Sue", "S"})});
    auto before = BOARDFILES(b);
    ASSERT_EQ(0, JRUN(b).status);
    std::string j = b.dir.Read("BBS/TOSWAP.UND");
    size_t first = j.find("\nCHG 1 ");
    ASSERT_NE(std::string::npos, first) << j;
    ASSERT_NE(std::string::npos, j.find("\nCHG 1 ", first + 1)) << j;
    Result t = JRUN(b, {"/U", "/T"});
    Result u = JRUN(b, {"/U"});
    EXPECT_EQ(0, u.status) << u.out;
    // One message restored, one checked, in test mode as in earnest.
    for (const Result* r : {&t, &u}) {
      EXPECT_NE(std::string::npos, r->out.find("Total messages checked    :      1\r\n")) << r->out;
      EXPECT_NE(std::string::npos, r->out.find("Total messages restored   :      1\r\n")) << r->out;
    }
    EXPECT_EQ(before, BOARDFILES(b)) << u.out;
    EXPECT_NE(std::string::npos, b.dir.Read("BBS/TOSWAP.UND").find("UNDONE 1 "));
  }
}

// A line whose check fails (changed by hand, or a page the disk lost) is
// named by its number and is never a run to undo, nor a record to write.
TEST(UndoJournal, DamagedLinesAreNamedAndNeverWritten) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n2 C:\\MSG\\O\\ Other\n");
  std::string rec = REC({1, "F", "A", "S"}), other = REC({1, "F", "B", "S"});
  b.Msgs("M", {rec});
  b.Msgs("O", {other});
  ASSERT_EQ(0, JRUN(b).status);
  std::string j = b.dir.Read("BBS/TOSWAP.UND");
  // A newer run, whose lines were altered after they were written: run 2
  // "changed" the record of O from A to B.
  std::string run2 = CHECKED("RUN 2 2026-12-23 01:00:00 \"C:\\BBS\\TOSWAP.BBS\"");
  std::string chg2 = CHECKED("CHG 2 2 0 1 " + KEY(other) + " \"C:\\MSG\\O\\MESSAGE.CTL\" \"A\" \"B\"");
  run2[4] = '3';
  chg2[4] = '3';
  b.dir.Write("BBS/TOSWAP.UND", j + run2 + chg2 + "garbage\r\n" + std::string(600, '\0') + "\r\n");
  Result u = JRUN(b, {"/U"});
  EXPECT_NE(std::string::npos, u.out.find("Undoing run 1 of the journal")) << u.out;
  for (int line : {4, 5, 6, 7})
    EXPECT_NE(std::string::npos, u.out.find("journal C:\\BBS\\TOSWAP.UND: line " + std::to_string(line) + " "))
        << line << "\n" << u.out;
  EXPECT_EQ(rec, b.Ctl("M"));
  EXPECT_EQ(other, b.Ctl("O"));
}

TEST(UndoJournal, OneThatCannotBeKeptStopsTheRunBeforeItsFirstChange) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "F", "A", "S"})});
  Result r = JRUN(b, {}, "C:\\NODIR\\TOSWAP.UND");
  EXPECT_EQ(2, r.status);
  // The reason is the host's own text for a missing directory.
#ifdef _WIN32
  const char* why = "Path not found";
#else
  const char* why = "No such file or directory";
#endif
  EXPECT_NE(std::string::npos, r.out.find(std::string("** ERROR **: journal C:\\NODIR\\TOSWAP.UND: ") + why +
                                          "; nothing has been changed\r\n"))
      << r.out;
  EXPECT_EQ(REC({1, "F", "A", "S"}), b.Ctl("M"));
}

// Past its bound, a journal loses its oldest runs, whole, when a run starts;
// the newest are kept, and the new run's changes can be undone.
TEST(UndoJournal, KeepsItsNewestRunsWithinItsBound) {
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\M\\ M\n");
  b.Msgs("M", {REC({1, "F", "A", "S"})});
  // Twelve runs of about 105 KB each, of a board long gone.
  std::string old = JOURNALHEAD;
  for (int run = 1; run <= 12; run++) {
    old += RUNLINE(run, "2026-01-01 00:00:00");
    for (int i = 0; i < 1500; i++)
      old += CHGLINE(run, 1, "C:\\OLD\\MESSAGE.CTL", 128 * i, i, 0x0A1B2C3D, "Old", "New");
  }
  ASSERT_GT(old.size(), 1048576u);
  b.dir.Write("BBS/TOSWAP.UND", old);
  ASSERT_EQ(0, JRUN(b).status);
  std::string now = b.dir.Read("BBS/TOSWAP.UND");
  size_t kept = now.find("RUN 13 ");
  ASSERT_NE(std::string::npos, kept);
  EXPECT_LE(kept, 524288u);
  // The first line, then whole runs, from a run's line on, the newest of
  // them all there.
  const size_t head = strlen(JOURNALHEAD);
  EXPECT_EQ(JOURNALHEAD, now.substr(0, head));
  EXPECT_EQ(head, now.find("RUN "));
  std::string first = now.substr(head, now.find("\r\n", head) - head);
  EXPECT_EQ(old.substr(old.find(first.substr(0, 7))), now.substr(head, kept - head)) << first;
  EXPECT_NE(std::string::npos, now.find("RUN 12 "));
  EXPECT_EQ(0, JRUN(b, {"/U"}).status);
  EXPECT_EQ(REC({1, "F", "A", "S"}), b.Ctl("M"));
}

}  // namespace
