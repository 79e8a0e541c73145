// Faults injected for real: failed and interrupted system calls (strace),
// kills, signals, a file-size limit, a full or closed standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/board.h"

namespace {

// A board whose one header file has targets and non-targets, and a tail.
struct FaultBoard {
  Board b;
  std::vector<std::string> orig;  // the records as written
  std::vector<bool> target;       // records the list readdresses
  std::string tail = std::string(50, 'T');
  FaultBoard(int n = 6) {
    b.List("a > new name\nc > other\n");
    b.Areas("1 C:\\MSG\\M\\ M\n");
    for (int i = 0; i < n; i++) {
      int kind = i % 6;
      const char* to[] = {"A", "B", "C", "ALL", "A", "A"};
      orig.push_back(REC({i + 1, "F", to[kind], "S", kind == 4 ? 1u : 0u, 0}));
      target.push_back(kind == 0 || kind == 2 || kind == 5);
    }
    Reset();
  }
  // The file as one undisturbed run leaves it.
  std::string Done() const {
    std::string s;
    for (size_t i = 0; i < orig.size(); i++)
      s += target[i] ? New(i) : orig[i];
    return s + tail;
  }
  std::string New(size_t i) const {
    return READDRESSED(orig[i], orig[i][34] == 'A' ? "New Name" : "Other");
  }
  void Reset() const {
    std::string s;
    for (auto& r : orig)
      s += r;
    b.dir.Write("MSG/M/MESSAGE.CTL", s + tail);
  }
  // Every record is its original or its readdressed image; nothing else moved.
  void ExpectWhole() const {
    std::string now = b.Ctl("M");
    ASSERT_EQ(orig.size() * 128 + tail.size(), now.size());
    for (size_t i = 0; i < orig.size(); i++) {
      std::string r = now.substr(i * 128, 128);
      if (target[i])
        EXPECT_TRUE(r == orig[i] || r == New(i)) << "record " << i << " is torn";
      else
        EXPECT_EQ(orig[i], r) << "record " << i;
    }
    EXPECT_EQ(tail, now.substr(orig.size() * 128));
  }
  Result Strace(const std::vector<std::string>& opts, const std::string& file, std::string* trace) const {
    TempDir t;
    RunOpts o;
    o.env = b.Env();
    // The file, and its directory: the file is opened by name within it.
    std::string dir = file.substr(0, file.rfind('/'));
    o.wrapper = {"strace", "-f", "-qq", "-s", "0", "-o", t.Full("trace"), "-P", file, "-P", dir};
    o.wrapper.insert(o.wrapper.end(), opts.begin(), opts.end());
    o.wrapper.push_back("--");
    Result r = RUN(o);
    *trace = t.Read("trace");
    return r;
  }
};

TEST(Contract, HeaderFileIsOnlyRewrittenInPlace) {
  NEED("strace");
  FaultBoard f(12);
  std::string trace;
  Result r = f.Strace({}, f.b.CtlPath("M"), &trace);
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ(f.Done(), f.b.Ctl("M"));
  size_t size = f.orig.size() * 128 + f.tail.size();
  std::regex open_re(R"(open(at)?\(.*MESSAGE\.CTL", ([A-Z_|]+))");
  std::regex pwrite_re(R"(pwrite64\(\d+, ""\.\.\., (\d+), (\d+)\)\s+= (-?\d+))");
  std::regex flock_re(R"(flock\(\d+, ([A-Z_|]+)\))");
  int opens = 0, writes = 0, locks = 0;
  bool locked = false;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // dosemu2's whole-file lock, taken without blocking around each write.
    if (std::regex_search(line, m, flock_re)) {
      std::string op = m[1];
      EXPECT_TRUE(op == (locked ? "LOCK_UN" : "LOCK_EX|LOCK_NB")) << line;
      locks += !locked;
      locked = !locked;
      continue;
    }
    if (std::regex_search(line, m, open_re)) {
      std::string flags = m[2];
      if (flags.find("O_PATH") != std::string::npos)
        continue;  // a handle on the name, for the walk: no data can pass
      opens++;
      EXPECT_NE(std::string::npos, flags.find("O_RDWR")) << line;
      for (const char* bad : {"O_APPEND", "O_TRUNC", "O_CREAT"})
        EXPECT_EQ(std::string::npos, flags.find(bad)) << line;
    } else if (std::regex_search(line, m, pwrite_re)) {
      writes++;
      EXPECT_TRUE(locked) << "a write outside the lock: " << line;
      long n = std::stol(m[1]), off = std::stol(m[2]);
      EXPECT_EQ(128, n) << line;
      EXPECT_EQ(0, off % 128) << line;
      EXPECT_LE(off + 128, long(size)) << line;
    } else {
      for (const char* bad : {"write(", "writev(", "pwritev", "truncate(", "fallocate(", "F_SETLK", "F_OFD_SETLK"})
        EXPECT_EQ(std::string::npos, line.find(bad)) << line;
    }
  }
  EXPECT_EQ(1, opens);
  EXPECT_EQ(6, writes);  // one per target, nothing more
  EXPECT_EQ(6, locks);
  EXPECT_FALSE(locked);
}

// Fails the Nth call for N = 1, 2, ... until a run gets through untouched.
TEST(FaultSweep, HeaderFileCalls) {
  NEED("strace");
  for (const char* call : {"pread64", "pwrite64", "fdatasync"}) {
    for (const char* err : {"EIO", "ENOSPC", "EINTR"}) {
      for (int n = 1; n < 100; n++) {
        SCOPED_TRACE(std::string(call) + " " + err + " #" + std::to_string(n));
        FaultBoard f;
        std::string trace;
        std::string inject = std::string("inject=") + call + ":error=" + err + ":when=" + std::to_string(n);
        Result r = f.Strace({"-e", inject}, f.b.CtlPath("M"), &trace);
        bool injected = trace.find("(INJECTED)") != std::string::npos;
        f.ExpectWhole();
        if (!injected || std::string(err) == "EINTR") {
          EXPECT_EQ(0, r.status) << r.out;
          EXPECT_EQ(f.Done(), f.b.Ctl("M"));
        } else {
          EXPECT_EQ(2, r.status) << r.out;
          EXPECT_NE(std::string::npos, r.out.find("** ERROR **")) << r.out;
        }
        Result again = f.b.Run();
        EXPECT_EQ(0, again.status) << again.out;
        EXPECT_EQ(f.Done(), f.b.Ctl("M"));
        if (!injected)
          break;
      }
    }
  }
}

TEST(FaultSweep, TextFileReads) {
  NEED("strace");
  for (const char* file : {"BBS/TOSWAP.BBS", "BBS/GTMDIR.BBS"}) {
    for (const char* err : {"EIO", "EINTR"}) {
      SCOPED_TRACE(std::string(file) + " " + err);
      FaultBoard f;
      std::string trace;
      Result r = f.Strace({"-e", std::string("inject=read:error=") + err + ":when=1"}, f.b.dir.Full(file), &trace);
      ASSERT_NE(std::string::npos, trace.find("(INJECTED)"));
      f.ExpectWhole();
      if (std::string(err) == "EINTR") {
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(f.Done(), f.b.Ctl("M"));
      } else {
        // Nothing was read: the run goes on without entries or areas, and says why.
        std::string dos = std::string("C:\\BBS\\") + (file + 4);
        EXPECT_NE(std::string::npos, r.out.find("** ERROR **: " + dos + ": read error: Input/output error\r\n"))
            << r.out;
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.out.find("Total messages readdressed:      0\r\n"));
      }
    }
  }
}

TEST(Kill, NeverLeavesATornRecord) {
  NEED("strace");
  for (int n = 1; n <= 3; n++) {
    SCOPED_TRACE(n);
    FaultBoard f;
    std::string trace;
    Result r = f.Strace({"-e", "inject=pwrite64:signal=KILL:when=" + std::to_string(n)}, f.b.CtlPath("M"), &trace);
    EXPECT_EQ(128 + 9, r.status);
    f.ExpectWhole();
    EXPECT_EQ(0, f.b.Run().status);
    EXPECT_EQ(f.Done(), f.b.Ctl("M"));
  }
}

// A run killed, or whose journal write fails, at any of its writes: /U
// then gives back every record as it was before the run.
TEST(Kill, AnyStopOfAJournaledRunIsUndoneWhole) {
  NEED("strace");
  for (const char* how : {"signal=KILL", "error=EIO", "error=ENOSPC"}) {
    for (int n = 1; n < 60; n++) {
      SCOPED_TRACE(std::string(how) + " at write #" + std::to_string(n));
      FaultBoard f(12);
      TempDir t;
      RunOpts o;
      o.env = f.b.Env();
      o.env.push_back("TOSWAP_JOURNAL=C:\\BBS\\TOSWAP.UND");
      std::string ctl = f.b.CtlPath("M"), journal = f.b.dir.Full("BBS/TOSWAP.UND");
      o.wrapper = {"strace", "-f", "-qq", "-s", "0", "-o", t.Full("trace"), "-P", ctl, "-P", journal,
                   "-e", "inject=pwrite64:" + std::string(how) + ":when=" + std::to_string(n), "--"};
      Result r = RUN(o);
      // (A killed run's strace may not get to write what it injected.)
      bool injected = t.Read("trace").find("(INJECTED)") != std::string::npos || r.status == 128 + 9;
      f.ExpectWhole();
      if (!injected) {
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(f.Done(), f.b.Ctl("M"));
      }
      RunOpts u;
      u.env = o.env;
      u.args = {"/U"};
      Result undo = RUN(u);
      EXPECT_TRUE(undo.status == 0 || undo.status == 1) << undo.out;
      std::string orig;
      for (auto& rec : f.orig)
        orig += rec;
      EXPECT_EQ(orig + f.tail, f.b.Ctl("M")) << r.out << undo.out;
      if (!injected)
        break;
    }
  }
}

TEST(Signals, StopBetweenRecords) {
  NEED("strace");
  struct Case {
    const char* sig;
    int status;
  } cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.sig);
    FaultBoard f(24);
    std::string trace;
    // The signal arrives while the third record is being read.
    Result r = f.Strace({"-e", std::string("inject=pread64:signal=") + c.sig + ":when=4"}, f.b.CtlPath("M"), &trace);
    EXPECT_EQ(c.status, r.status) << r.out;
    std::string stop =
        "\r\n** INTERRUPTED **: the run was stopped before its end; running it again finishes the job\r\n\r\n"
        "Total messages checked    :";
    EXPECT_NE(std::string::npos, r.out.find(stop)) << r.out;
    f.ExpectWhole();
    EXPECT_NE(f.Done(), f.b.Ctl("M"));  // it did stop early
    EXPECT_EQ(0, f.b.Run().status);
    EXPECT_EQ(f.Done(), f.b.Ctl("M"));
  }
}

TEST(Limits, FileSizeLimitIsAnErrorNotADeath) {
  NEED("prlimit");
  FaultBoard f;
  RunOpts o;
  o.env = f.b.Env();
  // Records 1 and 3 are below the limit; record 6 (at 640) is past it.
  o.wrapper = {"prlimit", "--fsize=700", "--"};
  Result r = RUN(o);
  EXPECT_EQ(2, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("** ERROR **: message 00006 not rewritten: File too large (original record put back)\r\n"))
      << r.out;
  f.ExpectWhole();
  std::string now = f.b.Ctl("M");
  EXPECT_EQ(f.New(0), now.substr(0, 128));
  EXPECT_EQ(f.New(2), now.substr(256, 128));
  EXPECT_EQ(f.orig[5], now.substr(640, 128));
}

TEST(Limits, FewDescriptorsNeverReadAsAMissingFile) {
  NEED("prlimit");
  // Five directories deep, in exact and in lower-case names (found by listing).
  for (const char* home : {"A/B/C/D/E", "a/b/c/d/e"}) {
    TempDir d;
    std::string h = home;
    d.Write(h + "/TOSWAP.BBS", "a > b\r\n");
    d.Write(h + "/GTMDIR.BBS", "1 C:\\A\\B\\C\\D\\E\\M\\ M\r\n");
    d.Write(h + "/M/MESSAGE.CTL", REC({1, "F", "A", "S"}));
    for (int n = 4; n <= 14; n++) {
      SCOPED_TRACE(h + " --nofile=" + std::to_string(n));
      RunOpts o;
      o.env = {"TOSWAP_DRIVE_C=" + d.path(), "GTPATH=C:\\A\\B\\C\\D\\E", "TOSWAP_WAIT=0"};
      o.args = {"/T"};
      o.wrapper = {"prlimit", "--nofile=" + std::to_string(n), "--"};
      Result r = RUN(o);
      for (const char* file : {"TOSWAP.BBS", "GTMDIR.BBS"}) {
        std::string path = std::string("C:\\A\\B\\C\\D\\E\\") + file;
        size_t at = r.out.find(path + " does not exist\r\n");
        if (at == std::string::npos)
          continue;
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.out.find("\r\n" + path + ": Too many open files\r\n")) << r.out;
      }
      if (r.status == 0) {
        EXPECT_NE(std::string::npos, r.out.find(TOTALS(1, 1))) << r.out;
      }
    }
  }
}

// Areas A1 to A6 of three records each to readdress, in message
// directories that the test moves while the run, its reads slowed by
// strace, is under way.
TEST(Busy, MessageDirectoriesReplacedDuringTheRun) {
  NEED("strace");
  struct Case {
    const char* what;
    void (*change)(const TempDir&);
    bool live;  // the live directory holds the changes made before the change
  } cases[] = {
      {"renamed away and copied back",
       [](const TempDir& d) {
         std::filesystem::rename(d.Full("MSG"), d.Full("MSG.OLD"));
         std::filesystem::copy(d.Full("MSG.OLD"), d.Full("MSG"), std::filesystem::copy_options::recursive);
       },
       true},
      {"removed and restored from a copy",
       [](const TempDir& d) {
         std::filesystem::rename(d.Full("MSG"), d.Full("MSG.GONE"));
         std::filesystem::rename(d.Full("MSG.COPY"), d.Full("MSG"));
         std::filesystem::remove_all(d.Full("MSG.GONE"));
       },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.List("a > b\n");
    std::string areas;
    std::vector<std::string> recs = {REC({1, "F", "A", "S"}), REC({2, "F", "A", "S"}), REC({3, "F", "A", "S"})};
    for (int i = 1; i <= 6; i++) {
      areas += "1 C:\\MSG\\A" + std::to_string(i) + "\\ Area\n";
      b.Msgs("A" + std::to_string(i), recs);
    }
    b.Areas(areas);
    std::filesystem::copy(b.dir.Full("MSG"), b.dir.Full("MSG.COPY"), std::filesystem::copy_options::recursive);
    RunOpts o;
    o.env = b.Env();
    o.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pread64", "-e",
                 "inject=pread64:delay_enter=20000", "--"};
    Child ch = START(o);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.change(b.dir);
    Result r = FINISH(ch, o);
    // No area was passed over as having no messages.
    EXPECT_NE(std::string::npos, r.out.find("Total messages checked    :     18\r\n")) << r.out;
    int held = 0;
    for (int i = 1; i <= 6; i++) {
      std::string now = b.Ctl("A" + std::to_string(i));
      for (int k = 0; k < 3; k++)
        held += now.substr(size_t(k) * 128, 128) == READDRESSED(recs[size_t(k)], "B");
    }
    // What the report claims is in the files at the paths.
    if (c.live) {
      EXPECT_EQ(18, held) << r.out;
      EXPECT_NE(std::string::npos, r.out.find("Total messages readdressed:     18\r\n")) << r.out;
    } else {
      EXPECT_GT(held, 0) << "the areas after the change were not readdressed: " << r.out;
    }
  }
}

TEST(Busy, AHeldLockCostsOneWaitAFile) {
  NEED("flock");
  // Another program holds dosemu2's whole-file lock on the first area's
  // file far longer than a DOS read or write; the second area is free.
  Board b;
  b.List("a > b\n");
  b.Areas("1 C:\\MSG\\L\\ Locked\n2 C:\\MSG\\F\\ Free\n");
  std::vector<std::string> recs;
  for (int i = 1; i <= 5; i++)
    recs.push_back(REC({i, "F", "A", "S"}));
  b.Msgs("L", recs);
  b.Msgs("F", {recs[0]});
  RunOpts lo;
  lo.binary = "flock";  // by name: the host's own, never through an emulator
  // Held longer than a run with a wait a record would take (5 x 1 s).
  lo.args = {"-x", b.CtlPath("L"), "sh", "-c", "echo held; sleep 6"};
  Child holder = START(lo);
  char said[5];
  ASSERT_EQ(5, read(holder.out, said, 5));
  auto t0 = std::chrono::steady_clock::now();
  Result r = b.Run();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  FINISH(holder, lo);
  std::string want = std::string(BANNER) + "\r\n\r\n    1:  Locked\r\n";
  for (int i = 1; i <= 5; i++)
    want += "** WARNING **: message 0000" + std::to_string(i) + " not rewritten: the file stayed locked\r\n";
  want += "\r\n    2:  Free\r\n" + MSGLINES(1, "F", "S", "A", "B") + TOTALS(6, 1);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ(2, r.status);
  EXPECT_GE(secs, 1.0);
  // A wait a record would take 5 s at the least, whatever the load; one
  // wait a file takes 1 s and the rest is the machine's.
  EXPECT_LT(secs, 5.0) << "a wait a record, not one a file";
  EXPECT_EQ(recs[0] + recs[1] + recs[2] + recs[3] + recs[4], b.Ctl("L"));
  EXPECT_EQ(READDRESSED(recs[0], "B"), b.Ctl("F"));
}

TEST(Limits, FullStandardOutputTouchesNothing) {
  FaultBoard f;
  RunOpts o;
  o.env = f.b.Env();
  o.stdout_path = "/dev/full";
  Result r = RUN(o);
  EXPECT_EQ(2, r.status);
  // Standard error alone says so.
  EXPECT_EQ("toswap: the report could not be written, so the run stopped after 0 messages readdressed;"
            " running it again finishes the job\n",
            r.out);
  f.ExpectWhole();
  EXPECT_NE(f.Done(), f.b.Ctl("M"));
}

TEST(Limits, ClosedPipeEndsTheRunCleanly) {
  FaultBoard f(3000);  // a report well past one buffer
  // Standard output is a pipe whose reader goes away after 1,000 bytes, as
  // `toswap | head` does; standard error is read to its end.
  int pfd[2];
  ASSERT_EQ(0, pipe(pfd));
  RunOpts o;
  o.env = f.b.Env();
  o.stdout_fd = pfd[1];
  Child c = START(o);
  close(pfd[1]);
  std::string head;
  char buf[1000];
  for (ssize_t n; head.size() < sizeof buf && (n = read(pfd[0], buf, sizeof buf - head.size())) > 0;)
    head.append(buf, size_t(n));
  close(pfd[0]);
  Result r = FINISH(c, o);
  EXPECT_EQ(2, r.status);  // not killed by SIGPIPE
  std::regex said(
      "toswap: the report could not be written, so the run stopped after [0-9]+ messages readdressed;"
      " running it again finishes the job\n");
  EXPECT_TRUE(std::regex_match(r.out, said)) << r.out;
  f.ExpectWhole();
  EXPECT_NE(f.Done(), f.b.Ctl("M"));
  EXPECT_EQ(0, f.b.Run().status);
  EXPECT_EQ(f.Done(), f.b.Ctl("M"));
}

TEST(Limits, OddFileLengths) {
  for (size_t len : {0, 1, 127, 128, 129, 255, 300}) {
    SCOPED_TRACE(len);
    Board b;
    b.List("a > b\n");
    b.Areas("1 C:\\MSG\\M\\ M\n");
    std::string rec = REC({1, "F", "A", "S"});
    std::string bytes;
    while (bytes.size() < len)
      bytes += rec;
    bytes.resize(len);
    b.dir.Write("MSG/M/MESSAGE.CTL", bytes);
    Result r = b.Run();
    EXPECT_EQ(0, r.status);
    size_t full = len / 128;
    std::string want;
    for (size_t i = 0; i < full; i++)
      want += READDRESSED(rec, "B");
    want += bytes.substr(full * 128);
    EXPECT_EQ(want, b.Ctl("M"));
    char totals[128];
    snprintf(totals, sizeof totals, "checked    : %6zu\r\nTotal messages readdressed: %6zu\r\n", full, full);
    EXPECT_NE(std::string::npos, r.out.find(totals)) << r.out;
  }
}

}  // namespace
