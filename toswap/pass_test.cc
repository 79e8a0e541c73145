#include "toswap/pass.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <sys/file.h>
#include <unistd.h>
#endif

#include "tests/support/board.h"
#include "tests/support/hostfile.h"
#include "toswap/fsys.h"
#include "toswap/holders.h"
#include "toswap/rdlist.h"
#include "toswap/report.h"
#include "toswap/state.h"

namespace {

// What the fault hooks below do, and how often they were called.
int PREADS, PWRITES;
int CHANGEAT;             // before this pread, the "board" rewrites the record
int CHANGEEVERY;          // ... or before every pread from this one on
std::string BOARDREC;     // what the board writes
SYSFILE BOARDFD;
FOFF BOARDOFF;
int WRITEFAIL;            // 1: fail at once; 2: write 10 bytes, then fail; 3: and the restore fails

ssize_t BOARDPREAD(SYSFILE fd, void* buf, size_t n, FOFF off) {
  ++PREADS;
  if (PREADS == CHANGEAT || (CHANGEEVERY && PREADS >= CHANGEEVERY)) {
    BOARDREC[0] = char(BOARDREC[0] + 1);  // every board write differs from the last
    EXPECT_EQ(128, SYSFS.pwrite(BOARDFD, BOARDREC.data(), 128, BOARDOFF));
  }
  return SYSFS.pread(fd, buf, n, off);
}

ssize_t FAILPWRITE(SYSFILE fd, const void* buf, size_t n, FOFF off) {
  ++PWRITES;
  // Call 1 is the record's write, 2 its second part, 3 the restore.
  bool fail = (WRITEFAIL == 1 && PWRITES == 1) || (WRITEFAIL >= 2 && PWRITES == 2) ||
              (WRITEFAIL == 3 && PWRITES == 3);
  if (fail) {
    errno = HOSTENOSPC;
    return -1;
  }
  if (WRITEFAIL >= 2 && PWRITES == 1)
    return SYSFS.pwrite(fd, buf, 10, off);
  return SYSFS.pwrite(fd, buf, n, off);
}

int FAILSYNC(SYSFILE) {
  errno = HOSTEIO;
  return -1;
}

ssize_t FAILREAD(SYSFILE, void*, size_t, FOFF) {
  errno = HOSTEIO;
  return -1;
}

// Fails the second read only: the check before the write.
ssize_t FAILSECOND(SYSFILE fd, void* buf, size_t n, FOFF off) {
  if (++PREADS == 2)
    return FAILREAD(fd, buf, n, off);
  return SYSFS.pread(fd, buf, n, off);
}

// A clock that moves only when the program pauses: waits take no time.
int64_t FAKETIME;
int64_t FAKENOW() { return FAKETIME; }
void FAKESLEEP(int ms) { FAKETIME += ms; }

struct Pass : ::testing::Test {
  TempDir dir;
  SYSFILE fd = -1;  // the header file
  int out = -1;     // the report
  std::string recs;

  void SetUp() override {
    CLEARLIST();
    RESETSTATE();
    List("a > new\n");
    out = REPORTFD(dir.Full("report"));
    OUTTARGET(out);
    // The pass looks at the file's path again: C:\M\MESSAGE.CTL is the file.
    SETENV("TOSWAP_DRIVE_C", dir.path().c_str());
    // No DOSBox on the machine is the board's but a stand-in started here.
    SETENV("TOSWAP_TEST_DOSBOXES", "0");
    fd = -1;
    PREADS = PWRITES = CHANGEAT = CHANGEEVERY = WRITEFAIL = 0;
  }
  // Loads the readdressing list from text.
  void List(const std::string& text) {
    CLEARLIST();
    SYSFILE lf = HOSTFILE(dir.Full("list"), text);
    DOSTEXT t;
    DOSOPEN(&t, lf);
    ASSERT_EQ(0, LOADLIST(&t));
    SYSFS.close(lf);
  }
  void TearDown() override {
    FS = SYSFS;
    SETENV("TOSWAP_DRIVE_C", nullptr);
    OUTTARGET(-1);
    CLEARLIST();
    if (fd >= 0)
      SYSFS.close(fd);
    if (out >= 0)
      CLOSEREPORT(out);
    fd = out = -1;
  }
  void File(const std::string& bytes) {
    recs = bytes;
    dir.Write("M/MESSAGE.CTL", bytes);
    fd = OPENHOST(dir.Full("M/MESSAGE.CTL"));
    BOARDFD = fd;
  }
  std::string Report() {
    OUTFLUSH();
    return dir.Read("report");
  }
  std::string Now() { return dir.Read("M/MESSAGE.CTL"); }
};

// The host's texts for the faults injected.
const std::string NOSPACE = ERRTEXT(HOSTENOSPC), IOERROR = ERRTEXT(HOSTEIO);

const char LINES1[] =
    "00001 from F                              subj: S\r\n"
    "       was A                                now New\r\n";

TEST_F(Pass, RecordChangedBetweenReadsIsDecidedAgain) {
  std::string r1 = REC({1, "F", "A", "S"});
  File(r1);
  BOARDREC = REC({1, "F", "A", "Edited by the board"});
  BOARDOFF = 0;
  CHANGEAT = 2;  // between the first read and the check
  FS.pread = BOARDPREAD;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  // The record written is the board's fresh copy with only the new name in it.
  EXPECT_EQ(READDRESSED(BOARDREC, "New"), Now());
  EXPECT_EQ(1, TOTALCHANGED);
  EXPECT_EQ(0, RUNSTATUS);
  EXPECT_NE(std::string::npos, Report().find("subj: Edited by the board\r\n"));
}

TEST_F(Pass, RecordNoLongerAddressedIsLeftAlone) {
  File(REC({1, "F", "A", "S"}));
  BOARDREC = REC({1, "F", "Someone Else", "S"});
  CHANGEAT = 2;
  FS.pread = BOARDPREAD;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_EQ(0, TOTALCHANGED);
  EXPECT_EQ(1, TOTALSCANNED);
  EXPECT_EQ("", Report());
  EXPECT_EQ(0, RUNSTATUS);
  EXPECT_EQ(std::string::npos, Now().find("New"));
}

TEST_F(Pass, RecordThatNeverSettlesIsNotWritten) {
  File(REC({7, "F", "A", "S"}));
  BOARDREC = REC({7, "F", "A", "S"});
  CHANGEEVERY = 2;
  FS.pread = BOARDPREAD;
  FS.pwrite = FAILPWRITE;  // with WRITEFAIL at 0 it only counts the writes
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_EQ("** WARNING **: message 00007 changed while being read: left as it is\r\n", Report());
  EXPECT_EQ(0, PWRITES);
  EXPECT_EQ(std::string::npos, Now().find("New"));
  EXPECT_EQ(0, TOTALCHANGED);
  EXPECT_EQ(2, RUNSTATUS);
}

TEST_F(Pass, FailedWritesAreToldAndNotCounted) {
  struct Case {
    int mode;
    std::string line;
  } cases[] = {
      {1, "** ERROR **: message 00001 not rewritten: " + NOSPACE + "\r\n"},
      {2, "** ERROR **: message 00001 not rewritten: " + NOSPACE + " (original record put back)\r\n"},
      {3, "** ERROR **: message 00001 not rewritten: " + NOSPACE + " (original record NOT put back: " + NOSPACE +
              ")\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SetUp();
    std::string r1 = REC({1, "F", "A", "S"}), r2 = REC({2, "F", "A", "S"});
    File(r1 + r2);
    WRITEFAIL = c.mode;
    FS.pwrite = FAILPWRITE;
    HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
    std::string rep = Report();
    // The first record's failure is told after its two lines; the run goes on.
    EXPECT_EQ(std::string(LINES1) + c.line, rep.substr(0, strlen(LINES1) + c.line.size()));
    EXPECT_EQ(2, RUNSTATUS);
    std::string now = Now();
    if (c.mode != 3)
      EXPECT_EQ(r1, now.substr(0, 128));
    else  // the first 10 bytes of the new record stayed, the name is still the old one
      EXPECT_EQ(r1.substr(10), now.substr(10, 118));
    TearDown();
  }
}

TEST_F(Pass, FailedFlushIsTold) {
  File(REC({1, "F", "A", "S"}));
  FS.fdatasync = FAILSYNC;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_EQ(std::string(LINES1) +
                "** ERROR **: C:\\M\\MESSAGE.CTL: changes to this file may be lost: " + IOERROR + "\r\n",
            Report());
  EXPECT_EQ(2, RUNSTATUS);
}

TEST_F(Pass, NoFlushWithoutWrites) {
  File(REC({1, "F", "B", "S"}));
  FS.fdatasync = FAILSYNC;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_EQ("", Report());
  EXPECT_EQ(0, RUNSTATUS);
}

TEST_F(Pass, FailedReadIsNotTheEnd) {
  File(REC({1, "F", "A", "S"}));
  FS.pread = FAILREAD;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_EQ("** ERROR **: C:\\M\\MESSAGE.CTL: read error: " + IOERROR + "\r\n", Report());
  EXPECT_EQ(2, RUNSTATUS);
  EXPECT_EQ(0, TOTALSCANNED);
}

TEST_F(Pass, FailedCheckReadLeavesTheRecord) {
  std::string r1 = REC({1, "F", "A", "S"}), r2 = REC({2, "F", "A", "S"});
  File(r1 + r2);
  FS.pread = FAILSECOND;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_EQ("** ERROR **: C:\\M\\MESSAGE.CTL: read error: " + IOERROR + "; message 00001 not rewritten\r\n"
            "00002 from F                              subj: S\r\n"
            "       was A                                now New\r\n",
            Report());
  EXPECT_EQ(r1 + READDRESSED(r2, "New"), Now());
  EXPECT_EQ(1, TOTALCHANGED);
  EXPECT_EQ(2, RUNSTATUS);
}

#ifdef _WIN32
// Another program keeps bytes locked (Windows locks are mandatory; wine's
// are not, so the seam stands for it): LOCKEDAT's reads, or every write.
FOFF LOCKEDAT = -1;
bool WRITELOCKED;
// ERROR_LOCK_VIOLATION (33) as fsys_windows.cc tells it; <windows.h> would
// clash with this program's names.
const int LOCKERR = 33;
ssize_t LOCKEDPREAD(SYSFILE fd, void* buf, size_t n, FOFF off) {
  if (off == LOCKEDAT)
    return errno = LOCKERR, -1;
  return SYSFS.pread(fd, buf, n, off);
}
ssize_t LOCKEDPWRITE(SYSFILE fd, const void* buf, size_t n, FOFF off) {
  if (WRITELOCKED)
    return errno = LOCKERR, -1;
  return SYSFS.pwrite(fd, buf, n, off);
}

TEST_F(Pass, LockedRecordsAreLeftAndTold) {
  std::string r1 = REC({1, "F", "A", "S"}), r2 = REC({2, "F", "A", "S"}), r3 = REC({3, "F", "A", "S"});
  // A record locked when it is first read: passed over, the rest goes on.
  File(r1 + r2 + r3);
  LOCKEDAT = 128;
  WRITELOCKED = false;
  FS.pread = LOCKEDPREAD;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  FS = SYSFS;
  EXPECT_EQ(std::string("00001 from F                              subj: S\r\n"
                        "       was A                                now New\r\n"
                        "** WARNING **: C:\\M\\MESSAGE.CTL: record 2 is locked by another program: left as it is\r\n"
                        "00003 from F                              subj: S\r\n"
                        "       was A                                now New\r\n"),
            Report());
  EXPECT_EQ(READDRESSED(r1, "New") + r2 + READDRESSED(r3, "New"), Now());
  EXPECT_EQ(2, TOTALCHANGED);
  EXPECT_EQ(2, RUNSTATUS);
}

TEST_F(Pass, LockedWriteIsLeftAndTold) {
  std::string r1 = REC({1, "F", "A", "S"});
  File(r1 + r1 + r1);
  LOCKEDAT = -1;
  WRITELOCKED = true;
  FS.pwrite = LOCKEDPWRITE;
  FS.now = FAKENOW;
  FS.sleep = FAKESLEEP;
  int64_t t0 = NOWMS();
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  int64_t took = NOWMS() - t0;
  FS = SYSFS;
  std::string one = std::string(LINES1) + "** WARNING **: message 00001 not rewritten: another program has it locked\r\n";
  EXPECT_EQ(one + one + one, Report());
  EXPECT_EQ(r1 + r1 + r1, Now());
  EXPECT_EQ(0, TOTALCHANGED);
  EXPECT_EQ(2, RUNSTATUS);
  // The file is locked as a whole: one wait for it, not one a record.
  EXPECT_GE(took, LOCKWAIT_MS);
  EXPECT_LT(took, LOCKWAIT_MS * 18 / 10);
}
#endif

}  // namespace

#ifndef _WIN32
// A board under dosemu2: each of its writes is made under flock(LOCK_EX)
// on a file description of its own, tried without blocking and, when that
// fails, made as soon as the lock is free again.
int DOSEMUFD = -1;
bool DOSEMUPENDING;

void DOSEMUWRITE() {
  ASSERT_EQ(0, flock(DOSEMUFD, LOCK_EX));
  EXPECT_EQ(128, SYSFS.pwrite(DOSEMUFD, BOARDREC.data(), 128, BOARDOFF));
  flock(DOSEMUFD, LOCK_UN);
}

// The board's write comes right after our check read, before our write.
ssize_t DOSEMUPREAD(SYSFILE fd, void* buf, size_t n, FOFF off) {
  ssize_t r = SYSFS.pread(fd, buf, n, off);
  if (++PREADS == 2) {
    if (flock(DOSEMUFD, LOCK_EX | LOCK_NB) == 0) {
      flock(DOSEMUFD, LOCK_UN);
      DOSEMUWRITE();
    } else {
      DOSEMUPENDING = true;
    }
  }
  return r;
}

int DOSEMUFLOCK(SYSFILE fd, int op) {
  int r = SYSFS.flock(fd, op);
  if (op == FLOCK_UNDO && DOSEMUPENDING) {
    DOSEMUPENDING = false;
    DOSEMUWRITE();
  }
  return r;
}

TEST_F(Pass, BoardWriteUnderDosemuLockIsNeverLost) {
  File(REC({1, "F", "A", "S"}));
  DOSEMUFD = open(dir.Full("M/MESSAGE.CTL").c_str(), O_RDWR);
  DOSEMUPENDING = false;
  BOARDREC = REC({1, "F", "A", "S", 1, 0});  // the board flags the message
  BOARDOFF = 0;
  FS.pread = DOSEMUPREAD;
  FS.flock = DOSEMUFLOCK;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  close(DOSEMUFD);
  // The board's write waited for ours and landed after it.
  EXPECT_EQ(BOARDREC, Now());
  EXPECT_FALSE(DOSEMUPENDING);
}

// A lock someone holds for longer than a DOS read or write.
int HELDFLOCK(SYSFILE, int op) {
  if (op == FLOCK_UNDO)
    return 0;
  errno = EWOULDBLOCK;
  return -1;
}

// A packer that, right after the pass's first write, builds a new copy of
// the file from the old one (with its records as PACKED makes them) and
// renames it over the file.
std::string PACKPATH;
std::string (*PACKED)(const std::string&);

ssize_t PACKEDAFTERWRITE(SYSFILE fd, const void* buf, size_t n, FOFF off) {
  ssize_t r = SYSFS.pwrite(fd, buf, n, off);
  if (++PWRITES == 1) {
    WRITEFILE(PACKPATH + ".NEW", PACKED(READFILE(PACKPATH)));
    EXPECT_EQ(0, rename((PACKPATH + ".NEW").c_str(), PACKPATH.c_str()));
  }
  return r;
}

std::string SWAPPED(const std::string& s) { return s.substr(128, 128) + s.substr(0, 128) + s.substr(256); }
std::string FIRSTDROPPED(const std::string& s) { return s.substr(128); }

TEST_F(Pass, AReplacedFileCountsTheChangesItsMessagesCarried) {
  // Message 1 was readdressed before the packer copied the file: it
  // carried that change, wherever it put the message.
  std::string r1 = REC({1, "F", "A", "S"}), r2 = REC({2, "G", "A", "T"}), r3 = REC({3, "H", "Z", "U"});
  const std::string L1 = LINES1, L2 = "00002 from G                              subj: T\r\n"
                                         "       was A                                now New\r\n";
  const std::string REPLACED =
      "** WARNING **: C:\\M\\MESSAGE.CTL was replaced by another program during the pass: the changes"
      " listed for it so far went to the old file and count only where the new one holds them; the pass"
      " starts again in the file now there\r\n";
  struct Case {
    const char* what;
    std::string (*packed)(const std::string&);
    std::string file, report;
    long done;
    int status;
  } cases[] = {
      // Message 2's change went to the old file only: the new pass makes it.
      {"swapped", SWAPPED, READDRESSED(r2, "New") + READDRESSED(r1, "New") + r3, L1 + L2 + REPLACED + L2, 2, 0},
      // Message 1 is gone with its change: nothing holds it.
      {"first dropped", FIRSTDROPPED, READDRESSED(r2, "New") + r3, L1 + L2 + REPLACED + L2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    List("a > new\nnew > newer\n");
    File(r1 + r2 + r3);
    PACKPATH = dir.Full("M/MESSAGE.CTL");
    PACKED = c.packed;
    FS.pwrite = PACKEDAFTERWRITE;
    fd = HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
    FS = SYSFS;
    EXPECT_EQ(c.file, Now());
    EXPECT_EQ(c.report, Report());
    EXPECT_EQ(c.done, TOTALCHANGED);
    EXPECT_EQ(c.status, RUNSTATUS);
    TearDown();
  }
}

TEST_F(Pass, FileThatStaysLockedIsNotWritten) {
  std::string rec = REC({9, "F", "A", "S"});
  File(rec + rec + rec);
  FS.flock = HELDFLOCK;
  FS.now = FAKENOW;
  FS.sleep = FAKESLEEP;
  int64_t t0 = NOWMS();
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  int64_t took = NOWMS() - t0;
  std::string one = "** WARNING **: message 00009 not rewritten: the file stayed locked\r\n";
  EXPECT_EQ(one + one + one, Report());
  EXPECT_EQ(rec + rec + rec, Now());
  EXPECT_EQ(0, TOTALCHANGED);
  EXPECT_EQ(2, RUNSTATUS);
  // One wait for the file, not one a record; the next file waits afresh.
  EXPECT_GE(took, LOCKWAIT_MS);
  EXPECT_LT(took, LOCKWAIT_MS * 18 / 10);
  SYSFS.close(fd);
  File(rec);
  t0 = NOWMS();
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  EXPECT_GE(NOWMS() - t0, LOCKWAIT_MS);
}

// The emulator stand-in (tests/support/holder.cc, run as "dosbox"),
// started from inside our write: it takes its copy of the file before the
// write lands, and writes that stale copy back when it closes the file.
std::string STANDIN, STANDINFILE;
std::vector<std::string> STANDINMODES = {"stale"};
Child STARTED;
int STARTAT = 1;  // the write the stand-in is started in

ssize_t OPENEDDURINGWRITE(SYSFILE fd, const void* buf, size_t n, FOFF off) {
  if (STARTED.pid < 0 && ++PWRITES == STARTAT) {
    RunOpts o;
    o.binary = STANDIN;
    o.args = {STANDINFILE, "300"};
    o.args.insert(o.args.end(), STANDINMODES.begin(), STANDINMODES.end());
    STARTED = START(o);
    SETENV("TOSWAP_TEST_DOSBOXES", std::to_string(STARTED.pid).c_str());
    char said[5];
    EXPECT_EQ(5, read(STARTED.out, said, 5));
    // A real DOSBox takes far longer to start than the program lets its
    // list of emulators grow old; the stand-in waits out that time.
    usleep(150000);
  }
  return SYSFS.pwrite(fd, buf, n, off);
}

// Runs the pass with the stand-in started, in the given modes, from inside
// the first write; waits for the stand-in to end.
void PASSBESIDE(const TempDir& dir, SYSFILE fd, const std::vector<std::string>& modes, int at = 1) {
  STARTAT = at;
  STANDIN = dir.Full("dosbox");
  std::filesystem::copy_file(HOLDER_BIN, STANDIN, std::filesystem::copy_options::overwrite_existing);
  chmod(STANDIN.c_str(), 0755);
  STANDINFILE = dir.Full("M/MESSAGE.CTL");
  STANDINMODES = modes;
  STARTED = Child();
  FS.pwrite = OPENEDDURINGWRITE;
  HDRPASS(fd, "C:\\M\\MESSAGE.CTL", 1, READDRESSING);
  FS = SYSFS;
  ASSERT_GT(STARTED.pid, 0);
  EXPECT_EQ(0, FINISH(STARTED, RunOpts()).status);
}

std::string WAITINGLINE() {
  return "** WAITING **: C:\\M\\MESSAGE.CTL is open in dosbox (pid " + std::to_string(STARTED.pid) +
         "); waiting for it to be closed\r\n";
}

TEST_F(Pass, WriteThatRacedAnEmulatorsOpenIsCheckedAgain) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  std::string rec = REC({1, "F", "A", "S"});
  File(rec);
  PASSBESIDE(dir, fd, {"stale"});
  // The stand-in put the old name back as it closed; the pass waited for
  // that and readdressed the record again.
  EXPECT_EQ(READDRESSED(rec, "New"), Now());
  EXPECT_EQ(std::string(LINES1) + "** WAITING **: C:\\M\\MESSAGE.CTL is open in dosbox (pid " +
                std::to_string(STARTED.pid) + "); waiting for it to be closed\r\n",
            Report());
  EXPECT_EQ(1, TOTALCHANGED);
  EXPECT_EQ(0, RUNSTATUS);
}
TEST_F(Pass, AChangeIsFoundByItsMessageWhereverTheBoardPutsIt) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  // The stand-in writes its stale copy back in the reverse order: message 1,
  // with its old name, now stands where message 2 was, and message 2 is
  // already addressed to the new name.
  std::string r1 = REC({1, "F", "A", "S"}), r2 = REC({2, "G", "New", "T"});
  File(r1 + r2);
  PASSBESIDE(dir, fd, {"reversed"});
  EXPECT_EQ(r2 + READDRESSED(r1, "New"), Now());
  EXPECT_EQ(std::string(LINES1) + WAITINGLINE(), Report());
  EXPECT_EQ(1, TOTALCHANGED);
  EXPECT_EQ(0, RUNSTATUS);
}

TEST_F(Pass, AChangeTheFileNoLongerHoldsIsNotCounted) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  // The file is cut to its first record while the stand-in, which opened
  // it as the second record was written, holds it.
  std::string r1 = REC({1, "F", "A", "S"}), r2 = REC({2, "F", "A", "S"});
  File(r1 + r2);
  PASSBESIDE(dir, fd, {"cut"}, 2);
  EXPECT_EQ(READDRESSED(r1, "New"), Now());
  EXPECT_EQ(std::string(LINES1) +
                "00002 from F                              subj: S\r\n"
                "       was A                                now New\r\n" +
                WAITINGLINE() +
                "** WARNING **: C:\\M\\MESSAGE.CTL: message 00002 is no longer in the file (the file shrank):"
                " its change is not counted\r\n",
            Report());
  EXPECT_EQ(1, TOTALCHANGED);
  EXPECT_EQ(2, RUNSTATUS);
}
#endif

TEST(Holders, OnlyTheListedDosboxesAreTheBoardsWhenATestListsThem) {
  struct Case {
    const char* listed;  // TOSWAP_TEST_DOSBOXES, or nullptr for unset
    const char* name;
    int pid;
    int counts;
  } cases[] = {
      // Unset, as a sysop runs it: every DOSBox counts, and nothing else does.
      {nullptr, "dosbox", 4242, 1},
      {nullptr, "DOSBox-X", 4242, 1},
      {nullptr, "bash", 4242, 0},
      // A test names the DOSBoxes it started; none (0, which no process
      // of ours is) when it started none.
      {"0", "dosbox", 4242, 0},
      {"4242", "dosbox", 4242, 1},
      {"17,4242", "dosbox", 4242, 1},
      {"17, 4242", "dosbox", 4242, 1},
      {"42420,424", "dosbox", 4242, 0},
      {"4242", "bash", 4242, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.listed ? k.listed : "(unset)") + " " + k.name);
    SETENV("TOSWAP_TEST_DOSBOXES", k.listed);
    EXPECT_EQ(k.counts, BOARDEMULATOR(k.pid, k.name));
  }
  SETENV("TOSWAP_TEST_DOSBOXES", nullptr);
}
