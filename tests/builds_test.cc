// Every build of the program gives the same report and the same files on
// the sample board, and writes the same journal, which each of them can
// undo: the builds for other hosts (Windows under wine, Linux on aarch64
// under qemu-user) are run beside the one under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/board.h"

namespace {

// One other build: the program, and what runs it here.
struct Build {
  std::string runner, binary;
};

// TOSWAP_COMPARE_BUILDS: "runner|binary" entries, "," between them.
std::vector<Build> OTHERS() {
  std::vector<Build> all;
  std::string list = TOSWAP_COMPARE_BUILDS;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos)
      end = list.size();
    std::string e = list.substr(at, end - at);
    size_t bar = e.find('|');
    if (bar != std::string::npos)
      all.push_back({e.substr(0, bar), e.substr(bar + 1)});
    at = end + 1;
  }
  return all;
}

bool WINDOWSBUILD(const Build& b) {
  return b.binary.size() > 4 && b.binary.compare(b.binary.size() - 4, 4, ".exe") == 0;
}

// Sets wine up once, before the first comparison with a Windows build:
// unless the caller named a prefix (WINEPREFIX, as .ci/run does, which then
// is set up already), one of the tests' own in the build tree, initialised
// now rather than by a run in the middle of a comparison, with a wineserver
// kept alive for every run and ended when the tests are done.
void WINEUP(const std::vector<Build>& others) {
  static bool done = false;
  if (done || getenv("WINEPREFIX") != nullptr)
    return;
  done = true;
  for (const Build& b : others) {
    if (!WINDOWSBUILD(b))
      continue;
    std::string prefix = std::string(TESTS_BINARY_DIR) + "/wine";
    std::filesystem::create_directories(prefix);
    SETENV("WINEPREFIX", prefix.c_str());
    SETENV("WINEDEBUG", "-all");
    SETENV("WINEDLLOVERRIDES", "mscoree,mshtml=");
    static std::string server = (std::filesystem::path(b.runner).parent_path() / "wineserver64").string();
    std::string quiet = " >/dev/null 2>&1 </dev/null";
    if (system((server + " -p" + quiet).c_str()) != 0 || system((b.runner + " wineboot --init" + quiet).c_str()) != 0)
      ADD_FAILURE() << "wine could not be set up in " << prefix;
    atexit([] {
      if (system((server + " -k >/dev/null 2>&1 </dev/null").c_str()) != 0) {
      }
    });
    return;
  }
}

// Every file under dir, by its path inside it, with its bytes.
std::vector<std::pair<std::string, std::string>> FILES(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      got.push_back({std::filesystem::relative(e.path(), dir).string(), READFILE(e.path().string())});
  std::sort(got.begin(), got.end());
  return got;
}

// Runs a build (runner empty: the one under test) on the board in d with
// args; returns its report and status.
Result ONBOARD(const Build& b, const std::vector<std::string>& args, const TempDir& d,
               const std::vector<std::string>& env = {}) {
  std::string drive = d.path();
  bool windows = WINDOWSBUILD(b);
  if (windows) {
    // wine sees the host's root as drive Z:.
    drive = "Z:" + drive;
    for (char& c : drive)
      if (c == '/')
        c = '\\';
  }
  RunOpts o;
  o.args = args;
  o.env = {"TOSWAP_DRIVE_C=" + drive, "GTPATH=C:\\BBS"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  // wine's own messages would go to the captured output.
  if (windows)
    o.env.push_back("WINEDEBUG=-all");
  for (const char* keep : {"HOME", "WINEPREFIX", "WINEDLLOVERRIDES"})
    if (const char* v = getenv(keep))
      o.env.push_back(std::string(keep) + "=" + v);
  if (!b.runner.empty()) {
    o.wrapper = {b.runner};
    o.binary = b.binary;
  }
  return RUN(o);
}

// The same on a fresh copy of the sample board.
Result ONSAMPLE(const Build& b, const std::vector<std::string>& args, const TempDir& d,
                const std::vector<std::string>& env = {}) {
  std::filesystem::copy(SAMPLEDIR, d.path(), std::filesystem::copy_options::recursive);
  return ONBOARD(b, args, d, env);
}

// Odd boards, written into d: what one host could tell and another not.
void ODDBOARD(int which, const TempDir& d) {
  std::string rec = REC({1, "F", "A", "S"});
  d.Write("BBS/TOSWAP.BBS", "a > b\r\n");
  d.Write("MSG/OK/MESSAGE.CTL", rec);
  std::string areas = "1 C:\\MSG\\OK\\ Fine\r\n";
  switch (which) {
    case 0:  // names no DOS file can have, though a POSIX host could hold them
      for (const char* n : {"A?B", "A*", "A\x01", "A<B", "A|B", "A:B"}) {
        areas += std::string("1 C:\\MSG\\") + n + "\\ Odd\r\n";
        d.Write(std::string("MSG/") + n + "/MESSAGE.CTL", rec);
      }
      break;
    case 1:  // a file where a directory should be, and a directory for a file
      d.Write("MSG/FILE", "x");
      d.Write("MSG/DIR/MESSAGE.CTL/x", "x");
      areas += "1 C:\\MSG\\FILE\\ File\r\n1 C:\\MSG\\DIR\\ Dir\r\n1 C:\\MSG\\NONE\\ None\r\n";
      break;
  }
  d.Write("BBS/GTMDIR.BBS", areas);
}

TEST(Builds, SameReportAndFilesOnOddBoards) {
  std::vector<Build> others = OTHERS();
  if (others.empty())
    GTEST_SKIP() << "no other builds named (TOSWAP_COMPARE_BUILDS; .ci/run names them)";
  WINEUP(others);
  for (const Build& other : others) {
    SCOPED_TRACE(other.binary);
    for (int which = 0; which < 2; which++) {
      for (std::vector<std::string> args :
           {std::vector<std::string>{"/T"}, {}, {"/NTOSWAP.BBS\\X"}, {"/NTO*.BBS"}, {"/N..\\MSG"}}) {
        SCOPED_TRACE(std::to_string(which) + (args.empty() ? "" : " " + args[0]));
        TempDir here, there;
        ODDBOARD(which, here);
        ODDBOARD(which, there);
        Result want = ONBOARD(Build(), args, here);
        Result got = ONBOARD(other, args, there);
        EXPECT_EQ(want.out, got.out);
        EXPECT_EQ(want.status, got.status);
        EXPECT_EQ(FILES(here.path()), FILES(there.path()));
      }
    }
  }
}

TEST(Builds, SameReportAndFilesOnTheSampleBoard) {
  std::vector<Build> others = OTHERS();
  if (others.empty())
    GTEST_SKIP() << "no other builds named (TOSWAP_COMPARE_BUILDS; .ci/run names them)";
  WINEUP(others);
  for (const Build& other : others) {
    SCOPED_TRACE(other.binary);
    ASSERT_TRUE(std::filesystem::exists(other.binary)) << "not built";
    for (std::vector<std::string> args : {std::vector<std::string>{"/T"}, {}, {"/?"}, {"--version"}}) {
      SCOPED_TRACE(args.empty() ? "" : args[0]);
      TempDir here, there;
      Result want = ONSAMPLE(Build(), args, here);
      Result got = ONSAMPLE(other, args, there);
      // Help names what applies on the build's own platform.
      bool windows = other.binary.size() > 4 && other.binary.compare(other.binary.size() - 4, 4, ".exe") == 0;
      if (args == std::vector<std::string>{"/?"} && windows)
        EXPECT_EQ("", HELPFAULTS(want.out, got.out, "Windows")) << got.out;
      else
        EXPECT_EQ(want.out, got.out);
      EXPECT_EQ(want.status, got.status);
      EXPECT_EQ(FILES(here.path()), FILES(there.path()));
      // The sample board has messages to readdress: a run that changed
      // nothing would compare equal for no reason.
      if (args.empty()) {
        EXPECT_NE(std::string::npos, want.out.find("now ")) << want.out;
      }
    }
  }
}

// The journal moves with the board: each build writes the same one, and
// each takes back the run the other made.
TEST(Builds, SameJournalAndEachUndoesTheOthersRun) {
  std::vector<Build> others = OTHERS();
  if (others.empty())
    GTEST_SKIP() << "no other builds named (TOSWAP_COMPARE_BUILDS; .ci/run names them)";
  WINEUP(others);
  const std::vector<std::string> journal = {"TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND"};
  auto undated = [](const std::string& t) {
    return std::regex_replace(UNCHECKED(t), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "D T");
  };
  for (const Build& other : others) {
    SCOPED_TRACE(other.binary);
    TempDir here, there, orig;
    std::filesystem::copy(SAMPLEDIR, orig.path(), std::filesystem::copy_options::recursive);
    Result want = ONSAMPLE(Build(), {}, here, journal);
    Result got = ONSAMPLE(other, {}, there, journal);
    EXPECT_EQ(want.out, got.out);
    EXPECT_EQ(0, want.status);
    EXPECT_EQ(want.status, got.status);
    std::string mine = here.Read("BBS/TOSWAP.UND");
    EXPECT_NE(std::string::npos, mine.find("\r\nCHG 1 ")) << mine;
    EXPECT_EQ(undated(mine), undated(there.Read("BBS/TOSWAP.UND")));
    // Each undoes the other's run.
    want = ONBOARD(Build(), {"/U"}, there, journal);
    got = ONBOARD(other, {"/U"}, here, journal);
    EXPECT_EQ(want.out, got.out);
    EXPECT_EQ(0, want.status) << want.out;
    EXPECT_EQ(want.status, got.status);
    for (const TempDir* d : {&here, &there}) {
      EXPECT_EQ(undated(mine) + "UNDONE 1 D T 0\r\n", undated(d->Read("BBS/TOSWAP.UND")));
      std::filesystem::remove(d->Full("BBS/TOSWAP.UND"));
      EXPECT_EQ(FILES(orig.path()), FILES(d->path()));
    }
    // Random boards: two runs, then /U twice, the same step by step, and
    // the board as it was at the end.
    int undid = 0;
    for (unsigned seed = 1; seed <= 4; seed++) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      Board a, b;
      std::string list2;
      RANDOMBOARD(seed, a, &list2);
      RANDOMBOARD(seed, b, &list2);
      auto start = FILES(a.dir.path());
      for (int step = 0; step < 4; step++) {
        if (step == 1) {
          a.List(list2);
          b.List(list2);
        }
        std::vector<std::string> args = step < 2 ? std::vector<std::string>{} : std::vector<std::string>{"/U"};
        Result want = ONBOARD(Build(), args, a.dir, journal);
        Result got = ONBOARD(other, args, b.dir, journal);
        EXPECT_EQ(want.out, got.out) << "step " << step;
        EXPECT_EQ(want.status, got.status) << "step " << step;
        undid += step >= 2 && want.out.find("Total messages restored") != std::string::npos;
      }
      auto kept = [](const Board& x) {
        return std::filesystem::exists(x.dir.Full("BBS/TOSWAP.UND")) ? x.dir.Read("BBS/TOSWAP.UND") : "";
      };
      EXPECT_EQ(undated(kept(a)), undated(kept(b)));
      for (const Board* x : {&a, &b}) {
        std::filesystem::remove(x->dir.Full("BBS/TOSWAP.UND"));
        auto now = FILES(x->dir.path());
        EXPECT_EQ(start.size(), now.size());
        for (size_t i = 0; i < start.size() && i < now.size(); i++) {
          if (start[i].first != "BBS/TOSWAP.BBS") {
            EXPECT_EQ(start[i], now[i]);
          }
        }
      }
    }
    EXPECT_GT(undid, 0) << "no random board had a run to undo";
  }
}

}  // namespace
