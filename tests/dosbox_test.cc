// A real board under real DOSBox: a DOS program (tests/dos/board.asm)
// stores and flags messages in C:\MSG\A\MESSAGE.CTL while the program runs
// again and again on the host directory that DOSBox mounts as C:.
// Afterwards every record is checked against what the board wrote: no
// board write lost, no record torn, no readdress that a run reported later
// undone, and every message to the old name readdressed by a last run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/board.h"
#include "tests/support/dosboard.h"

namespace {

const int COUNT = 40;

// Message i as the board stores and then flags it.
std::string BOARDREC(int i) {
  std::string r(128, '\0');
  r[1] = char(i & 0xff);
  r[2] = char(i >> 8);
  memcpy(&r[3], "Board", 5);
  const char* to = i % 2 == 0 ? "Old Name" : "Someone";
  memcpy(&r[34], to, strlen(to));
  memcpy(&r[65], "Stored by the board", 19);
  r[120] = char(0xb0);
  if (i % 4 == 0)
    r[105] = 1;  // flag word 1: no run may readdress it from now on
  return r;
}

void BoardUnderDosbox(bool permsg) {
  if (!HAVE("dosbox") || !HAVE("nasm"))
    GTEST_SKIP() << "dosbox or nasm is not installed (.ci/run installs them)";
  Board b;
  b.List("old name > new name\n");
  b.Areas("1 C:\\MSG\\A\\ A\n");
  b.dir.Write("MSG/A/MESSAGE.CTL", "");
  std::string cmd = std::string("nasm -f bin ") + (permsg ? "-DPERMSG " : "") + "-DCOUNT=" +
                    std::to_string(COUNT) + " -o " + b.dir.Full("BOARD.COM") + " " + BOARDASM;
  ASSERT_EQ(0, system(cmd.c_str())) << cmd;

  RunOpts d = DOSBOXRUN(b.dir.path());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  Child dosbox = START(d);

  RunOpts o;
  o.env = b.Env();
  o.env.push_back("TOSWAP_WAIT=1");
  std::set<int> made;
  int runs = 0, st = 0;
  while (waitpid(dosbox.pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(dosbox.pid, SIGKILL);
      waitpid(dosbox.pid, &st, 0);
      FAIL() << "DOSBox did not finish in time";
    }
    Result r = RUN(o);
    runs++;
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("** ERROR **")) << r.out;
    MADE(r.out, &made);
  }
  close(dosbox.out);
  ASSERT_TRUE(std::filesystem::exists(b.dir.Full("DONE.TXT"))) << "the board failed: " << b.dir.Read("dosbox.out");

  // What the board wrote is all there, whole; what the runs said they did held.
  std::string now = b.Ctl("A");
  ASSERT_EQ(size_t(COUNT) * 128, now.size()) << "a message the board stored is missing";
  for (int i = 0; i < COUNT; i++) {
    std::string rec = now.substr(size_t(i) * 128, 128);
    bool readdressed = rec == READDRESSED(BOARDREC(i), "New Name");
    EXPECT_TRUE(rec == BOARDREC(i) || readdressed) << "message " << i << " is not as the board left it";
    if (made.count(i)) {
      EXPECT_TRUE(readdressed) << "the readdress of message " << i << " was reported, then undone";
    }
  }

  // A last run with the board gone readdresses every message to the old name.
  Result r = b.Run();
  EXPECT_EQ(0, r.status) << r.out;
  now = b.Ctl("A");
  for (int i = 0; i < COUNT; i++) {
    std::string rec = now.substr(size_t(i) * 128, 128);
    if (i % 4 == 0)  // flagged by the board: readdressed only if a run got there first
      EXPECT_TRUE(rec == BOARDREC(i) || rec == READDRESSED(BOARDREC(i), "New Name")) << "message " << i;
    else
      EXPECT_EQ(i % 2 == 0 ? READDRESSED(BOARDREC(i), "New Name") : BOARDREC(i), rec) << "message " << i;
  }
  EXPECT_GT(runs, 1);
  printf("%d runs beside the board, %zu readdresses made while it ran\n", runs, made.size());
}

TEST(Dosbox, BoardHoldingTheFileOpen) { BoardUnderDosbox(false); }

TEST(Dosbox, BoardOpeningTheFilePerMessage) { BoardUnderDosbox(true); }

}  // namespace
