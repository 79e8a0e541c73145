// The program over a header file that a live board keeps writing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/board.h"

namespace {

// mode: "" for a board writing straight to the kernel, "flock" for one that
// takes dosemu2's lock around each read and write.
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
  int runs = 0, readdressed = 0, restored = 0;
  int st = 0;
  while (waitpid(board, &st, WNOHANG) == 0) {
    // Every second run is an undo of the run before it.
    bool undo = runs++ % 2 == 1;
    Result r = RUN(undo ? u : o);
    // A board that is no DOSBox is never waited on.
    EXPECT_EQ(std::string::npos, r.out.find("** WAITING **")) << r.out;
    readdressed += r.out.find("now New Name") != std::string::npos;
    restored += r.out.find("now Old Name") != std::string::npos;
    // A record that would not hold still, or that the board rewrote since
    // the run to undo (this board's subjects change with each write, so its
    // message is another one then), is told and left; nothing else may go wrong (an undo
    // may find nothing left to undo).
    EXPECT_TRUE(r.status == 0 || r.status == 2 || (undo && r.status == 1)) << r.out;
    if (r.status == 1)
      EXPECT_NE(std::string::npos, r.out.find("** ERROR **: nothing to undo")) << r.out;
    else
      EXPECT_EQ(std::string::npos, r.out.find("** ERROR **")) << r.out;
    if (r.status == 2) {
      EXPECT_TRUE(r.out.find("changed while being read") != std::string::npos ||
                  (undo && (r.out.find("changed since: left as it is") != std::string::npos ||
                            r.out.find("is no longer in the file: left as it is") != std::string::npos)))
          << r.out;
    }
  }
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
  EXPECT_GT(runs, 0);
  EXPECT_GT(readdressed, 0) << "the run never got to readdress beside the board";
  EXPECT_GT(restored, 0) << "the undo never got to put a name back beside the board";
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
