// The program beside an emulator that holds a header file open. The
// stand-in (tests/support/holder.cc) runs under the name "dosbox" and,
// like DOSBox, may write a stale copy back when it closes the file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/board.h"
#include "tests/support/heldboard.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Emulator, NoWaitLeavesTheChangesAndSaysSo) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  HeldBoard h;
  RunOpts ho;
  Child c = h.Hold("M", 5000, false, &ho);
  Result r = h.Run("0");
  KILLED(c, ho);
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                MSGLINES(2, "F", "T", "A", "B") + "** WARNING **: " + OPENIN("M", c.pid) +
                ": the changes listed for it were not made; run again when the board has closed it\r\n" +
                TOTALS(2, 0),
            r.out);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(h.rec1 + h.rec2, h.b.Ctl("M"));
}

TEST(Emulator, AWaitThatRunsOutCountsForTheWholeRun) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  HeldBoard h(2);
  RunOpts hm, hn;
  Child cm = h.Hold("M", 8000, false, &hm);
  Child cn = h.Hold("N", 8000, false, &hn);
  auto t0 = Clock::now();
  Result r = h.Run("1");
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  KILLED(cm, hm);
  KILLED(cn, hn);
  std::string notmade = ": the changes listed for it were not made; run again when the board has closed it\r\n";
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + "** WAITING **: " + OPENIN("M", cm.pid) +
                "; waiting for it to be closed\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                MSGLINES(2, "F", "T", "A", "B") + "** WARNING **: " + OPENIN("M", cm.pid) + notmade +
                // The run's time to wait is spent: the second area is not waited on.
                "\r\n    2:  N\r\n" + MSGLINES(1, "F", "S", "A", "B") + "** WARNING **: " + OPENIN("N", cn.pid) +
                notmade + TOTALS(3, 0),
            r.out);
  EXPECT_EQ(2, r.status);
  EXPECT_GE(secs, 1.0);
  EXPECT_LT(secs, 1.9);
  EXPECT_EQ(h.rec1 + h.rec2, h.b.Ctl("M"));
  EXPECT_EQ(h.rec1, h.b.Ctl("N"));
}

TEST(Emulator, WaitsForTheEmulatorThenReaddresses) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  // The stand-in writes its stale copy back as it lets go of the file: had
  // the run written before, its change would be undone. It holds the file
  // as a descriptor, from a second thread once its main thread has exited
  // (/proc/PID/fd then lists nothing), or as a shared mapping only.
  for (const char* how : {"", "thread", "mapped"}) {
    SCOPED_TRACE(how);
    HeldBoard h;
    RunOpts ho;
    Child c = h.Hold("M", 600, {"stale", how}, &ho);
    Result r = h.Run("10");
    EXPECT_EQ(0, FINISH(c, ho).status);
    EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + "** WAITING **: " + OPENIN("M", c.pid) +
                  "; waiting for it to be closed\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                  MSGLINES(2, "F", "T", "A", "B") + TOTALS(2, 2),
              r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(READDRESSED(h.rec1, "B") + READDRESSED(h.rec2, "B"), h.b.Ctl("M"));
  }
}

TEST(Emulator, TestModeNeverWaits) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  HeldBoard h;
  RunOpts ho;
  Child c = h.Hold("M", 5000, false, &ho);
  auto t0 = Clock::now();
  Result r = h.Run("60", {"/T"});
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                MSGLINES(2, "F", "T", "A", "B") + "(open in dosbox, pid " + std::to_string(c.pid) +
                ": a real run would wait for it to be closed)\r\n" + TOTALS(2, 2) + TESTLINE,
            r.out);
  EXPECT_EQ(0, r.status);
  EXPECT_LT(secs, 1.0);
  // Where a real run would write nothing, it would not wait either.
  h.b.List("nobody > b\n");
  r = h.Run("60", {"/T"});
  KILLED(c, ho);
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + TOTALS(2, 0) + TESTLINE, r.out);
}

TEST(Emulator, AHolderCheckThatCannotLookIsNoAnswer) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  NEED("prlimit");
  // With few descriptors the look at /proc fails somewhere: that must
  // never read as "nobody holds it".
  HeldBoard h;
  RunOpts ho;
  Child c = h.Hold("M", 30000, false, &ho);
  bool untold = false;
  for (int n = 6; n <= 20; n++) {
    SCOPED_TRACE("--nofile=" + std::to_string(n));
    RunOpts o;
    o.env = h.b.Env();
    o.env.push_back("TOSWAP_WAIT=0");
    o.wrapper = {"prlimit", "--nofile=" + std::to_string(n), "--"};
    Result r = RUN(o);
    EXPECT_NE(0, r.status) << r.out;
    EXPECT_EQ(h.rec1 + h.rec2, h.b.Ctl("M")) << r.out;
    untold |= r.out.find("may be open in DOSBox: there is no telling (/proc") != std::string::npos;
  }
  KILLED(c, ho);
  EXPECT_TRUE(untold) << "no limit made the look at /proc fail";
}

// A board of n records to readdress in area M, and the busy board
// stand-in under the name dosbox beside it.
struct BusyBoard {
  Board b;
  std::vector<std::string> recs;
  std::string dosbox;
  explicit BusyBoard(int n) {
    b.List("a > b\n");
    b.Areas("1 C:\\MSG\\M\\ M\n");
    for (int i = 0; i < n; i++)
      recs.push_back(REC({i + 1, "F", "A", "S"}));
    b.Msgs("M", recs);
    dosbox = b.dir.Full("dosbox");
    std::filesystem::copy_file(BUSYBOARD, dosbox);
    chmod(dosbox.c_str(), 0755);
  }
  Child Start(const std::vector<std::string>& args, RunOpts* o) const {
    o->binary = dosbox;
    o->args = args;
    Child c = START(*o);
    char buf[8];
    EXPECT_EQ(5, read(c.out, buf, 5)) << "the stand-in did not start";
    return c;
  }
  // How many records of M hold the new name.
  int Held() const {
    std::string now = b.Ctl("M");
    int held = 0;
    for (size_t i = 0; i < recs.size(); i++)
      held += now.substr(i * 128, 128) == READDRESSED(recs[i], "B");
    return held;
  }
};

// The readdressed total a report gives.
long DONE(const std::string& out) {
  size_t at = out.find("Total messages readdressed:");
  return at == std::string::npos ? -1 : atol(out.c_str() + at + 27);
}

TEST(Emulator, AClaimedChangeIsAHeldChange) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  // Always reading and writing back stale copies: open for no time and
  // closed for a moment, held for a moment and closed for no time, or held
  // 20 ms of every 21 and opened again at once.
  for (auto [hold, closed] : {std::pair<int, int>{0, 20}, {20, 0}, {20000, 1000}}) {
    SCOPED_TRACE("held " + std::to_string(hold) + " us, closed " + std::to_string(closed) + " us");
    BusyBoard bb(200);
    RunOpts so;
    Child c = bb.Start({"cycle", bb.b.CtlPath("M"), std::to_string(hold), std::to_string(closed)}, &so);
    RunOpts o;
    o.env = bb.b.Env();
    o.env.push_back("TOSWAP_WAIT=3");
    auto t0 = Clock::now();
    Result r = RUN(o);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    kill(c.pid, SIGTERM);
    EXPECT_EQ(0, FINISH(c, so).status);
    int held = bb.Held();
    if (r.status == 0) {
      EXPECT_EQ(200, held) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
      EXPECT_EQ(200, DONE(r.out));
    } else {
      // The board would not let go in the run's time to wait: either it
      // opened the file again after the pass (the changes are undone and
      // told), or it held it all along (none was made). Either way no
      // change is claimed that the file does not hold.
      std::string tail = r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
      EXPECT_EQ(2, r.status);
      EXPECT_TRUE(r.out.find("C:\\MSG\\M\\MESSAGE.CTL was opened by the board") != std::string::npos ||
                  r.out.find("C:\\MSG\\M\\MESSAGE.CTL is open in dosbox (pid " + std::to_string(c.pid) +
                             "): the changes listed for it were not made") != std::string::npos)
          << tail;
      EXPECT_LE(DONE(r.out), held) << tail;
    }
    // Out of the run's time to wait (3 s), not a wait a record (200 x 3 s):
    // the bound leaves room for a loaded machine.
    EXPECT_LT(secs, 60.0);
  }
}

TEST(Emulator, AFileReplacedDuringAWaitIsPassedOverAgain) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  // A packer holds the file, and once the run waits for it puts a new copy
  // in its place.
  BusyBoard bb(3);
  RunOpts so;
  Child c = bb.Start({"pack", bb.b.CtlPath("M")}, &so);
  RunOpts o;
  o.env = bb.b.Env();
  o.env.push_back("TOSWAP_WAIT=10");
  Result r = RUN(o);
  EXPECT_EQ(0, FINISH(c, so).status) << "the packer did not see the run wait";
  std::string lines;
  for (int i = 1; i <= 3; i++)
    lines += MSGLINES(i, "F", "S", "A", "B");
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n** WAITING **: " + OPENIN("M", c.pid) +
                "; waiting for it to be closed\r\n"
                "** WARNING **: C:\\MSG\\M\\MESSAGE.CTL was replaced by another program during the pass: the"
                " pass starts again in the file now there\r\n" +
                lines + TOTALS(3, 3),
            r.out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(3, bb.Held());
}

TEST(Emulator, AFileReplacedDuringItsFlushIsPassedOverAgain) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  NEED("strace");
  // A packer puts a stale copy in the file's place while the file is being
  // flushed (made to last by strace): the changes went to the old file, so
  // the file at the path must be looked at after the flush, not before.
  BusyBoard bb(3);
  RunOpts so;
  Child c = bb.Start({"flushpack", bb.b.CtlPath("M")}, &so);
  RunOpts o;
  o.env = bb.b.Env();
  o.wrapper = {"strace", "-f", "-o", "/dev/null", "-e", "inject=fdatasync:delay_enter=300000"};
  Result r = RUN(o);
  EXPECT_EQ(0, FINISH(c, so).status) << "the packer did not meet the flush";
  std::string lines;
  for (int i = 1; i <= 3; i++)
    lines += MSGLINES(i, "F", "S", "A", "B");
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + lines +
                "** WARNING **: C:\\MSG\\M\\MESSAGE.CTL was replaced by another program during the pass: the"
                " changes listed for it so far went to the old file and count only where the new one holds"
                " them; the pass starts again in the file now there\r\n" +
                lines + TOTALS(3, 3),
            r.out);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(3, bb.Held());
}

TEST(Emulator, OtherHoldersAreNotWaitedOn) {
  // The same stand-in under another name: a board writing straight through.
  HeldBoard h;
  std::string other = h.b.dir.Full("bbsboard");
  std::filesystem::rename(h.dosbox, other);
  h.dosbox = other;
  RunOpts ho;
  Child c = h.Hold("M", 3000, false, &ho);
  Result r = h.Run("60");
  KILLED(c, ho);
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                MSGLINES(2, "F", "T", "A", "B") + TOTALS(2, 2),
            r.out);
  EXPECT_EQ(0, r.status);
}

TEST(Emulator, WaitMustBeAWholeNumberOfSeconds) {
  HeldBoard h;
  for (const char* bad : {"-1", "1.5", "soon", "9999999"}) {
    SCOPED_TRACE(bad);
    Result r = h.Run(bad);
    EXPECT_EQ(std::string(BANNER) + "** ERROR **: TOSWAP_WAIT must be a whole number of seconds, up to 999999, not \"" +
                  bad + "\"\r\n",
              r.out);
    EXPECT_EQ(1, r.status);
  }
}

}  // namespace
