// The undo's own steps, built here with parts of 8 changes and 4 files
// (TOSWAP_UNDOROOM), so that a run of a few dozen changes goes back in
// parts as a large one does in DOS: the run it picks, the parts read from
// the journal once, what the test mode shows of them, and a journal that
// reads otherwise the second time. The program under test is run in this
// process; the toswap built for the host (one part) is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/inprocess.h"
#include "tests/support/journallines.h"
#include "toswap/fsys.h"
#include "toswap/journal.h"

namespace {

const char JOURNAL[] = "C:\\BBS\\TOSWAP.UND";

// The program built here (in parts) runs on a board through INPROCESS.
int HERE(const Board& b, std::vector<std::string> args, std::string* out) { return INPROCESS(b, args, out); }

// Runs the host's toswap (one part) on board b with args.
Result THERE(const Board& b, std::vector<std::string> args) { return JRUN(b, args, JOURNAL); }

struct Here : ::testing::Test {
  void TearDown() override { INPROCESSDONE(); }
};

struct UndoParts : Here {};
struct UndoPick : Here {};

bool HAS(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of a report that match re, in order.
std::vector<std::string> LINES(const std::string& out, const char* re) {
  std::vector<std::string> got;
  std::regex r(re);
  for (std::sregex_iterator i(out.begin(), out.end(), r), e; i != e; ++i)
    got.push_back(i->str());
  return got;
}

const char HEADING[] = R"(\r\n +\d+:  [^\r]*\r\n)";
const char TOLD[] = R"(\*\* [A-Z]+ \*\*[^\r]*)";
const char TOTAL[] = R"(Total messages [^\r]*)";

// A board whose run goes back in many parts: the header file M in areas 1
// and 2, so that the run writes each of its 20 records twice (Old > New in
// area 1, New > Newer in area 2), then one record in each of the areas 3
// to 10, more files than a part holds.
std::vector<std::string> MAKE(const Board& b) {
  std::string areas = "1 C:\\MSG\\M\\ M\n2 C:\\MSG\\M\\ M again\n";
  std::vector<std::string> m;
  for (int i = 1; i <= 20; i++)
    m.push_back(REC({i, "F" + std::to_string(i), "Old", "S"}));
  b.Msgs("M", m);
  std::vector<std::string> files = {m[0]};
  for (int a = 3; a <= 10; a++) {
    std::string name = "A" + std::to_string(a);
    areas += std::to_string(a) + " C:\\MSG\\" + name + "\\ " + name + "\n";
    b.Msgs(name, {REC({a, "G", "Old", "T"})});
  }
  b.Areas(areas);
  b.List("old > new\nnew > newer\n");
  std::vector<std::string> all = {b.Ctl("M")};
  for (int a = 3; a <= 10; a++)
    all.push_back(b.Ctl("A" + std::to_string(a)));
  return all;
}

std::vector<std::string> FILES(const Board& b) {
  std::vector<std::string> all = {b.Ctl("M")};
  for (int a = 3; a <= 10; a++)
    all.push_back(b.Ctl("A" + std::to_string(a)));
  return all;
}

// /U /T in parts says what /U in parts does (no record "changed since"
// because a newer part only showed its change), with the status /U gives;
// /U in parts puts back what one part puts back; each file is headed once,
// as in one part, and the report says that the undo goes in parts.
TEST_F(UndoParts, TestModeSaysWhatTheUndoDoesAndEndsAsOnePart) {
  Board one, parts;
  const std::vector<std::string> before = MAKE(one);
  MAKE(parts);
  ASSERT_EQ(0, THERE(one, {}).status);
  ASSERT_EQ(0, THERE(parts, {}).status);
  const std::vector<std::string> changed = FILES(parts);
  ASSERT_NE(before, changed);

  Result onet = THERE(one, {"/U", "/T"});
  std::string partst, partsu;
  int st = HERE(parts, {"/U", "/T"}, &partst);
  EXPECT_EQ(onet.status, st) << partst;
  EXPECT_EQ(0, st) << partst;
  EXPECT_EQ(changed, FILES(parts));
  EXPECT_TRUE(HAS(partst, "Undoing run 1 of the journal: 48 changes, in parts of at most 8, the newest first\r\n"))
      << partst;
  EXPECT_EQ(std::vector<std::string>{}, LINES(partst, TOLD)) << partst;
  EXPECT_EQ(LINES(onet.out, HEADING), LINES(partst, HEADING)) << partst;
  EXPECT_EQ(9u, LINES(partst, HEADING).size()) << partst;

  st = HERE(parts, {"/U"}, &partsu);
  Result oneu = THERE(one, {"/U"});
  EXPECT_EQ(0, oneu.status) << oneu.out;
  EXPECT_EQ(0, st) << partsu;
  EXPECT_EQ(before, FILES(one));
  EXPECT_EQ(before, FILES(parts));
  EXPECT_EQ(std::vector<std::string>{}, LINES(partsu, TOLD)) << partsu;
  EXPECT_EQ(LINES(onet.out, HEADING), LINES(partsu, HEADING)) << partsu;
  // Test mode counts what the undo restores, part by part: a record
  // changed in two parts is restored in each.
  EXPECT_EQ(LINES(partsu, TOTAL), LINES(partst, TOTAL)) << partst << partsu;
  EXPECT_TRUE(HAS(parts.dir.Read("BBS/TOSWAP.UND"), "\r\nUNDONE 1 "));
}

// A run's line and n change lines, Al to Bo in records 0 to n - 1 of M.
std::string RUNOF(long run, int n) {
  std::string text = RUNLINE(run);
  for (int i = 0; i < n; i++)
    text += CHGLINE(run, 1, "C:\\MSG\\M\\MESSAGE.CTL", FOFF(i) * REC_SIZE, 0, 0, "Al", "Bo");
  return text;
}

// The run taken back is the newest not marked undone, however many runs
// the journal holds, in whatever order their lines stand, and its changes
// are counted wherever it stands.
TEST_F(UndoPick, TheNewestRunNotUndone) {
  std::string many, undone;
  for (long r = 1; r <= 40; r++)
    many += RUNOF(r, 1);
  for (long r = 5; r <= 40; r++)
    undone += UNDONELINE(r);
  struct Case {
    const char* what;
    std::string lines;
    const char* says;
  } cases[] = {
      {"the last", RUNOF(1, 1) + RUNOF(2, 1) + RUNOF(3, 1), "Undoing run 3 of the journal\r\n"},
      {"the last undone", RUNOF(1, 1) + RUNOF(2, 1) + RUNOF(3, 1) + UNDONELINE(3), "Undoing run 2 of the journal\r\n"},
      {"more runs undone than one look holds", many + undone, "Undoing run 4 of the journal\r\n"},
      {"out of order", RUNOF(9, 1) + RUNOF(5, 1) + UNDONELINE(9) + RUNOF(7, 1), "Undoing run 7 of the journal\r\n"},
      {"far apart", RUNOF(1, 12) + RUNOF(100, 1) + UNDONELINE(100),
       "Undoing run 1 of the journal: 12 changes, in parts of at most 8"},
      {"an undone line for no run", RUNOF(3, 1) + UNDONELINE(50), "Undoing run 3 of the journal\r\n"},
      {"a run in two stretches", RUNOF(2, 5) + RUNOF(3, 1) + RUNOF(2, 6) + UNDONELINE(3),
       "Undoing run 2 of the journal: 11 changes, in parts of at most 8"},
      {"none left", RUNOF(1, 1) + UNDONELINE(1), "has been undone\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.Areas("1 C:\\MSG\\M\\ M\n");
    b.Msgs("M", {});
    b.dir.Write("BBS/TOSWAP.UND", JHEADER + c.lines);
    std::string out;
    HERE(b, {"/U", "/T"}, &out);
    EXPECT_TRUE(HAS(out, c.says)) << out;
  }
}

// The file-system seam: reads of the journal after the first scan came to
// its end find one change line otherwise (a byte of it changed), as a disk
// may give back what it did not hold.
std::vector<SYSFILE> JFDS;
int SCANNED;  // the first scan read to the journal's end
FOFF FLIPAT;  // the journal's byte read otherwise

SYSFILE WATCHOPEN(SYSFILE dir, const char* name, int mode) {
  SYSFILE f = SYSFS.open(dir, name, mode);
  size_t n = strlen(name);
  if (f >= 0 && n >= 10 && strcasecmp(name + n - 10, "TOSWAP.UND") == 0)
    JFDS.push_back(f);
  return f;
}

ssize_t FLIPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  ssize_t got = SYSFS.pread(f, buf, n, off);
  if (std::find(JFDS.begin(), JFDS.end(), f) == JFDS.end() || got < 0)
    return got;
  if (got == 0)
    SCANNED = 1;
  else if (SCANNED && FLIPAT >= off && FLIPAT < off + got)
    static_cast<char*>(buf)[FLIPAT - off] ^= 1;
  return got;
}

// Changes read otherwise in the part than in the first look: the run is
// not marked undone, what is left is left for now (status 2), and the next
// /U, reading them as first, finishes it. Tried in the newest part (nothing
// is written) and in an older one (the newer parts are).
TEST_F(UndoParts, ChangesReadOtherwiseLeaveTheRunForNow) {
  for (int part : {0, 1}) {
    SCOPED_TRACE(part ? "an older part" : "the newest part");
    Board b;
    std::vector<std::string> m;
    for (int i = 1; i <= 12; i++)
      m.push_back(REC({i, "F", "Old", "S"}));
    b.Msgs("M", m);
    b.Areas("1 C:\\MSG\\M\\ M\n");
    b.List("old > new\n");
    ASSERT_EQ(0, THERE(b, {}).status);
    const std::string journal = b.dir.Read("BBS/TOSWAP.UND");
    // The name in the last change line, or in the first.
    size_t at = part ? journal.find("\"New\"") : journal.rfind("\"New\"");
    ASSERT_NE(std::string::npos, at);
    JFDS.clear();
    SCANNED = 0;
    FLIPAT = FOFF(at + 1);
    FS.open = WATCHOPEN;
    FS.pread = FLIPREAD;
    std::string out;
    EXPECT_EQ(2, HERE(b, {"/U"}, &out)) << out;
    EXPECT_TRUE(HAS(out, "run 1 reads otherwise than before: left for now\r\n")) << out;
    EXPECT_TRUE(HAS(out, "\r\nRun 1 is not wholly undone: toswap /U tries it again\r\n")) << out;
    EXPECT_EQ(journal, b.dir.Read("BBS/TOSWAP.UND"));
    std::string all;
    for (auto& r : m)
      all += r;
    EXPECT_NE(all, b.Ctl("M"));
    EXPECT_EQ(0, HERE(b, {"/U"}, &out)) << out;
    EXPECT_EQ(all, b.Ctl("M")) << out;
    EXPECT_TRUE(HAS(b.dir.Read("BBS/TOSWAP.UND"), "\r\nUNDONE 1 "));
  }
}

}  // namespace
