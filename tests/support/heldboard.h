// A tiny board beside the stand-in emulator (tests/support/holder.cc),
// which runs under the name "dosbox" and, like DOSBox, may write a stale
// copy back when it closes the file.
#ifndef TESTS_SUPPORT_HELDBOARD_H_
#define TESTS_SUPPORT_HELDBOARD_H_

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/board.h"

// Area M holds two messages to A (and N, with two areas, one); the list
// readdresses A to B.
struct HeldBoard {
  Board b;
  std::string rec1 = REC({1, "F", "A", "S"}), rec2 = REC({2, "F", "A", "T"});
  std::string dosbox;  // the stand-in's path
  explicit HeldBoard(int areas = 1) {
    b.List("a > b\n");
    b.Areas(areas == 1 ? "1 C:\\MSG\\M\\ M\n" : "1 C:\\MSG\\M\\ M\n2 C:\\MSG\\N\\ N\n");
    b.Msgs("M", {rec1, rec2});
    if (areas > 1)
      b.Msgs("N", {rec1});
    dosbox = b.dir.Full("dosbox");
    std::filesystem::copy_file(HOLDER_BIN, dosbox);
    chmod(dosbox.c_str(), 0755);
  }
  // Starts the stand-in on area's file with the modes holder.cc takes,
  // and waits until it holds it.
  Child Hold(const std::string& area, int ms, const std::vector<std::string>& modes, RunOpts* o) const {
    o->binary = dosbox;
    o->args = {b.CtlPath(area), std::to_string(ms)};
    o->args.insert(o->args.end(), modes.begin(), modes.end());
    Child c = START(*o);
    char buf[8];
    EXPECT_EQ(5, read(c.out, buf, 5)) << "the stand-in did not start";
    return c;
  }
  Child Hold(const std::string& area, int ms, bool stale, RunOpts* o) const {
    return Hold(area, ms, stale ? std::vector<std::string>{"stale"} : std::vector<std::string>{}, o);
  }
  Result Run(const std::string& wait, std::vector<std::string> args = {}) const {
    RunOpts o;
    o.env = b.Env();
    o.env.push_back("TOSWAP_WAIT=" + wait);
    o.args = args;
    return RUN(o);
  }
};

// Ends a stand-in that is still holding its file.
inline void KILLED(Child c, const RunOpts& o) {
  kill(c.pid, SIGKILL);
  FINISH(c, o);
}

inline std::string OPENIN(const std::string& area, int pid) {
  return "C:\\MSG\\" + area + "\\MESSAGE.CTL is open in dosbox (pid " + std::to_string(pid) + ")";
}

#endif  // TESTS_SUPPORT_HELDBOARD_H_
