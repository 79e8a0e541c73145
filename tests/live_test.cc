// The program over a header file that a live board keeps writing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/board.h"

namespace {

// Why a report has exit status 2 beside a live board: every warning names
// the message or the header file it is about, and says what became of it
// (this board changes a record's subject with each write, so a message the
// run changed may be another one, or gone, when the undo comes).
// Returns what is wrong with the report, or "" when it keeps that promise.
std::string UNTOLD(const std::string& out) {
  static const std::regex warning(R"(\*\* WARNING \*\*: (C:\\MSG\\MESSAGE\.CTL: .+|message \d{5} .+))");
  int told = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.rfind("** WARNING **", 0) != 0)
      continue;
    if (!std::regex_match(line, warning))
      return "a warning that names no message: " + line;
    told++;
  }
  return told > 0 ? "" : "exit 2 with no warning that says why";
}

// Checks one report of a run (or of an undo) made while the board wrote.
void CHECKREPORT(const Result& r, bool undo) {
  // A board that is no DOSBox is never waited on.
  EXPECT_EQ(std::string::npos, r.out.find("** WAITING **")) << r.out;
  // An undo may find every run in the journal undone already.
  EXPECT_TRUE(r.status == 0 || r.status == 2 || (undo && r.status == 1)) << r.out;
  if (r.status == 1) {
    EXPECT_NE(std::string::npos, r.out.find("** ERROR **: nothing to undo")) << r.out;
  } else {
    EXPECT_EQ(std::string::npos, r.out.find("** ERROR **")) << r.out;
  }
  if (r.status == 2) {
    EXPECT_EQ("", UNTOLD(r.out)) << r.out;
  }
}

// mode: "" for a board writing straight to the kernel, "flock" for one that
// takes dosemu2's lock around each read and write.
// Runs and undos go on beside the board for as long as it writes, however
// they interleave with its writes; the report of each keeps its promises,
// and the file holds every append and no torn record. First, with the
// board still, a run and its undo are made whole, so each path is taken.
void LiveRun(const std::string& root, const char* mode = "") {
  char tmpl[4096];
  snprintf(tmpl, sizeof tmpl, "%s/toswap-live-XXXXXX", root.c_str());
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/BBS");
  std::filesystem::create_directories(dir + "/MSG");
  WRITEFILE(dir + "/BBS/TOSWAP.BBS", "old name > new name\r\n");
  WRITEFILE(dir + "/BBS/GTMDIR.BBS", "1 C:\\MSG\\ Live\r\n");
  const int start = 8;
  std::string all;
  for (int i = 0; i < start; i++)
    all += LIVEREC(i, 0, i % 2);
  std::string ctl = dir + "/MSG/MESSAGE.CTL";
  WRITEFILE(ctl, all);

  std::string outfile = dir + "/board.out";
  RunOpts bo;
  bo.binary = LIVEBOARD;
  bo.args = {ctl, "2", "7"};
  if (*mode)
    bo.args.push_back(mode);
  bo.stdout_path = outfile;
  Child bc = START(bo);
  close(bc.out);
  pid_t board = bc.pid;
  RunOpts o;
  o.env = {"TOSWAP_DRIVE_C=" + dir, "GTPATH=C:\\BBS", "TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND"};
  RunOpts u = o;
  u.args = {"/U"};
  // First the board is made to stand still, its file open, for one run and
  // its undo, which must then be whole: record 0 holds the old name.
  int st = 0;
  WRITEFILE(ctl + ".pause", "");
  for (int waited = 0; !std::filesystem::exists(ctl + ".paused"); waited++) {
    ASSERT_LT(waited, 60000) << "the board did not stand still within a minute";
    ASSERT_EQ(0, waitpid(board, &st, WNOHANG)) << "the board ended before it stood still";
    usleep(1000);
  }
  std::string first = LIVEREC(0, 1, true);
  int fd = open(ctl.c_str(), O_WRONLY);
  ASSERT_EQ(128, pwrite(fd, first.data(), 128, 0));
  close(fd);
  Result r = RUN(o), back = RUN(u);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("now New Name")) << r.out;
  EXPECT_EQ(0, back.status) << back.out;
  EXPECT_NE(std::string::npos, back.out.find("now Old Name")) << back.out;
  EXPECT_EQ(first, READFILE(ctl).substr(0, 128));
  std::filesystem::remove(ctl + ".pause");
  // Then runs and undos go on for as long as the board writes.
  int runs = 0;
  do {
    // Every second run is an undo of the run before it.
    bool undo = runs++ % 2 == 1;
    CHECKREPORT(RUN(undo ? u : o), undo);
  } while (waitpid(board, &st, WNOHANG) == 0);
  ASSERT_TRUE(WIFEXITED(st));
  std::string said = READFILE(outfile);
  EXPECT_EQ(0, WEXITSTATUS(st)) << said;
  long appended = atol(said.c_str());
  std::string now = READFILE(ctl);
  // No append lost, the file never shrank, no record torn.
  EXPECT_EQ(size_t(start + appended) * 128, now.size());
  EXPECT_EQ(std::string::npos, said.find("torn")) << said;
  for (size_t i = 0; i + 128 <= now.size(); i += 128)
    EXPECT_TRUE(LIVEWHOLE(now.substr(i, 128))) << "record " << i / 128 << " is torn";
  std::filesystem::remove_all(dir);
}

TEST(LiveBoard, DiskFileSystem) { LiveRun("/tmp"); }

TEST(LiveBoard, BoardTakingDosemuLock) { LiveRun("/tmp", "flock"); }

TEST(LiveBoard, MemoryFileSystem) {
  if (!std::filesystem::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm here";
  LiveRun("/dev/shm");
}

}  // namespace
