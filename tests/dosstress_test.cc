// The program beside busy boards under real DOSBox, many sessions side by
// side on a loaded machine: every readdress a run claims as made, and every
// name an undo (/U, after every second run) claims as put back, must be in
// the file once DOSBox is done with it. Three DOS boards:
//   permsg  opens the file for each message, appends it, re-reads it, flags
//           it and writes it back, closes it (tests/dos/board.asm -DPERMSG);
//   holding the same with the file held open throughout (board.asm);
//   cycle   opens the file, reads it whole, holds it a tick, writes its copy
//           back, closes it and opens it again at once (tests/dos/cycle.asm).
// TOSWAP_STRESS_RUNS sets the sessions of each board (default 30; 5, one
// at a time, under a user-mode emulator).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/dosboard.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Kind { PERMSG, HOLDING, CYCLE, KINDS };
const char* const KINDNAME[KINDS] = {"permsg", "holding", "cycle"};
const int COUNT = 16;      // messages the boards store
const int CYCLERECS = 48;  // records the cycling board holds
// Sessions at a time. Under a user-mode emulator (a cross build) one: a
// fork from one of several threads can deadlock qemu-user in the child.
int PARALLEL() { return EMULATED() ? 1 : 8; }

struct Outcome {
  int runs = 0, claims = 0, restores = 0, unheld = 0;
  std::string broke;   // why a session could not be run
  std::string unheldwhy;  // each claim not held: what the file holds, and the reports of the session
};

// The cycling board's records: even ones addressed to the old name.
std::string CYCLEREC(int i) {
  return REC({i, "Board", i % 2 == 0 ? "Old Name" : "Someone", "Kept in the board's buffers"});
}

// Follows what a run's report claims: each message it readdressed (or an
// undo put back) is to hold name from then on. One it listed without that
// claim, or a report that could not prove its changes, leaves the message
// either way: it is no longer checked.
// A claim carries the report (its index in the session's reports) that made it.
struct Want {
  const char* name;
  size_t by;
};
void FOLLOW(const std::string& report, const char* name, size_t by, std::map<int, Want>* want) {
  std::set<int> made, listed;
  MADE(report, &made);
  std::istringstream in(report);
  std::regex msg(R"(^(\d{5}) from )");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, msg))
      listed.insert(std::stoi(m[1]));
  for (int i : listed)
    if (!made.count(i))
      want->erase(i);
  for (int i : made)
    (*want)[i] = {name, by};
}

// Builds the DOS programs once, in dir.
bool BUILD(const std::string& dir, std::string* why) {
  const std::string src = DOSDIR;
  for (auto [out, args] : {std::pair<const char*, const char*>{"PERMSG.COM", "-DPERMSG board.asm"},
                           {"HOLDING.COM", "board.asm"},
                           {"CYCLE.COM", "cycle.asm"}}) {
    std::string a = args;
    size_t sp = a.rfind(' ');
    std::string file = sp == std::string::npos ? a : a.substr(sp + 1);
    std::string flags = sp == std::string::npos ? "" : a.substr(0, sp);
    std::string cmd = "nasm -f bin -DCOUNT=" + std::to_string(COUNT) + " " + flags + " -o " + dir + "/" + out +
                      " " + src + "/" + file;
    if (system(cmd.c_str()) != 0) {
      *why = cmd + " failed";
      return false;
    }
  }
  return true;
}

// One DOSBox session running board kind k beside runs of the program.
Outcome SESSION(Kind k, const std::string& progs) {
  Outcome o;
  o.runs = 1;
  Board b;
  b.List("old name > new name\n");
  b.Areas("1 C:\\MSG\\A\\ A\n");
  std::string recs;
  if (k == CYCLE)
    for (int i = 0; i < CYCLERECS; i++)
      recs += CYCLEREC(i);
  b.dir.Write("MSG/A/MESSAGE.CTL", recs);
  const char* prog = k == PERMSG ? "PERMSG.COM" : k == HOLDING ? "HOLDING.COM" : "CYCLE.COM";
  std::filesystem::copy_file(progs + "/" + prog, b.dir.Full("BOARD.COM"));
  RunOpts d = DOSBOXRUN(b.dir.path());
  auto deadline = Clock::now() + std::chrono::seconds(90);
  Child dosbox = START(d);
  close(dosbox.out);
  RunOpts r;
  r.env = b.Env();
  r.env.push_back("TOSWAP_WAIT=2");
  r.env.push_back("TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND");
  RunOpts u = r;
  u.args = {"/U"};
  const char NEWTO[] = "New Name", OLDTO[] = "Old Name";
  std::map<int, Want> want;
  std::vector<std::string> reports;  // every run's and undo's report, led by which it was
  int st = 0, done = 0;
  auto alive = [&] { return waitpid(dosbox.pid, &st, WNOHANG) == 0; };
  while (alive() && Clock::now() < deadline) {
    if (k == CYCLE && !std::filesystem::exists(b.dir.Full("UP.TXT"))) {
      usleep(20000);
      continue;
    }
    std::string run = RUN(r).out;
    reports.push_back("run " + std::to_string(done + 1) + ":\n" + run);
    FOLLOW(run, NEWTO, reports.size() - 1, &want);
    // Every second run is taken back at once, while the board still works.
    if (++done % 2 == 0) {
      std::string undo = RUN(u).out;
      reports.push_back("undo after run " + std::to_string(done) + ":\n" + undo);
      std::set<int> put;
      MADE(undo, &put);
      o.restores += int(put.size());
      FOLLOW(undo, OLDTO, reports.size() - 1, &want);
    }
    // The cycling board never ends by itself: a few runs beside it, then stop it.
    if (k == CYCLE && done == 4)
      b.dir.Write("STOP.TXT", "");
  }
  if (waitpid(dosbox.pid, &st, WNOHANG) == 0) {
    kill(dosbox.pid, SIGKILL);
    waitpid(dosbox.pid, &st, 0);
    o.broke = std::string(KINDNAME[k]) + ": DOSBox did not finish in time";
    return o;
  }
  if (k != CYCLE && !std::filesystem::exists(b.dir.Full("DONE.TXT"))) {
    o.broke = std::string(KINDNAME[k]) + ": the board failed: " + b.dir.Read("dosbox.out");
    return o;
  }
  std::string now = b.Ctl("A");
  std::set<size_t> cited;
  for (auto [i, w] : want) {
    o.claims++;
    size_t at = size_t(i) * 128;
    if (now.size() >= at + 128 && memcmp(now.data() + at + 34, w.name, strlen(w.name) + 1) == 0)
      continue;
    o.unheld++;
    cited.insert(w.by);
    char num[8];
    snprintf(num, sizeof num, "%05d", i);
    std::string held = now.size() < at + 128
                           ? std::string("no such record")
                           : "To \"" + std::string(now.data() + at + 34, strnlen(now.data() + at + 34, 31)) + "\"";
    o.unheldwhy += std::string(KINDNAME[k]) + ": message " + num + " claimed to hold \"" + w.name + "\" by " +
                   reports[w.by].substr(0, reports[w.by].find(':')) + "; the file (" + std::to_string(now.size()) +
                   " bytes) holds " + held + "\n";
  }
  // The reports that made those claims, each with the one before it (for an
  // undo, the run it took back); no later report listed their messages.
  std::set<size_t> shown;
  for (size_t by : cited)
    for (size_t r = by > 0 ? by - 1 : by; r <= by; r++)
      if (shown.insert(r).second)
        o.unheldwhy += "--- " + reports[r];
  if (o.unheld)
    o.unheldwhy += "--- (" + std::to_string(reports.size()) + " reports in the session)\n";
  return o;
}

TEST(DosboxStress, EveryClaimHoldsBesideBusyBoards) {
  NEED("dosbox");
  NEED("nasm");
  const char* env = getenv("TOSWAP_STRESS_RUNS");
  int runs = env && atoi(env) > 0 ? atoi(env) : EMULATED() ? 5 : 30;
  TempDir progs;
  std::string why;
  ASSERT_TRUE(BUILD(progs.path(), &why)) << why;
  std::vector<Kind> todo;
  for (int n = 0; n < runs; n++)
    for (int k = 0; k < KINDS; k++)
      todo.push_back(Kind(k));
  std::atomic<size_t> next{0};
  std::mutex mu;
  Outcome total[KINDS];
  std::vector<std::string> broke;
  std::string unheldwhy[KINDS];
  auto work = [&] {
    for (size_t t; (t = next++) < todo.size();) {
      Outcome o = SESSION(todo[t], progs.path());
      std::lock_guard<std::mutex> lock(mu);
      Outcome& sum = total[todo[t]];
      sum.runs += o.runs;
      sum.claims += o.claims;
      sum.restores += o.restores;
      sum.unheld += o.unheld;
      if (o.unheld)
        unheldwhy[todo[t]] += o.unheldwhy;
      if (!o.broke.empty())
        broke.push_back(o.broke);
    }
  };
  // One at a time runs in this thread: no other thread is about at a fork.
  std::vector<std::thread> workers;
  for (int w = 0; PARALLEL() > 1 && w < PARALLEL(); w++)
    workers.emplace_back(work);
  if (workers.empty())
    work();
  for (auto& w : workers)
    w.join();
  for (int k = 0; k < KINDS; k++) {
    printf("%-8s %3d sessions, %5d claims checked (%d restores made), %d not held\n", KINDNAME[k], total[k].runs,
           total[k].claims, total[k].restores, total[k].unheld);
    EXPECT_EQ(0, total[k].unheld) << KINDNAME[k] << ": claimed readdresses or restores the file does not hold:\n"
                                 << unheldwhy[k];
  }
  fflush(stdout);
  // A session or two may fail to start on a loaded machine; most must run.
  EXPECT_LE(broke.size(), todo.size() / 10) << (broke.empty() ? "" : broke[0]);
  EXPECT_GT(total[CYCLE].claims + total[PERMSG].claims, 0) << "no run got to readdress beside the boards";
  EXPECT_GT(total[CYCLE].restores + total[PERMSG].restores, 0) << "no undo got to put a name back beside the boards";
}

}  // namespace
