// The report's way out, with real processes and real signals: a pipe
// nobody reads, a non-blocking pipe read late, a start with signals
// ignored, and a terminal (a pseudo-terminal) that callers' text must not
// drive.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/support/board.h"

namespace {

// A board whose report is several times what a pipe holds.
struct BigBoard {
  enum { N = 2000 };
  Board b;
  BigBoard() {
    b.List("a > b\n");
    b.Areas("1 C:\\MSG\\M\\ M\n");
    std::vector<std::string> recs;
    for (int i = 1; i <= N; i++)
      recs.push_back(REC({i, "F", "A", "S"}));
    b.Msgs("M", recs);
  }
  std::string Report() const {
    std::string s = std::string(BANNER) + "\r\n\r\n    1:  M\r\n";
    for (int i = 1; i <= N; i++)
      s += MSGLINES(i, "F", "S", "A", "B");
    return s + TOTALS(N, N);
  }
  int Readdressed() const {
    std::string ctl = b.Ctl("M");
    int n = 0;
    for (int i = 0; i < N; i++) {
      std::string r = ctl.substr(size_t(i) * 128, 128);
      std::string orig = REC({i + 1, "F", "A", "S"});
      EXPECT_TRUE(r == orig || r == READDRESSED(orig, "B")) << "record " << i;
      n += r != orig;
    }
    return n;
  }
};

// Waits until the pipe read by fd is full, as far as the writer can fill
// it (pages part-filled by small writes stay so): the writer is then blocked.
bool PIPEFULL(int fd) {
  int cap = fcntl(fd, F_GETPIPE_SZ), last = -1, still = 0;
  for (int i = 0; i < 1000 && still < 10; i++) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    still = (n == last && n > cap / 2) ? still + 1 : 0;
    last = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return still >= 10;
}

// Waits up to secs for pid to end; its exit status (128 + signal), or -1.
int WAITFOR(pid_t pid, int secs) {
  for (int i = 0; i < secs * 100; i++) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid)
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(Output, StopSignalEndsABlockedReportWrite) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    BigBoard bb;
    RunOpts o;
    o.env = bb.b.Env();
    Child c = START(o);
    ASSERT_TRUE(PIPEFULL(c.out));
    kill(c.pid, sig);
    // Nobody reads: the run must still end, as stopped by the signal.
    int status = WAITFOR(c.pid, 10);
    if (status < 0)
      kill(c.pid, SIGKILL), waitpid(c.pid, nullptr, 0);
    close(c.out);
    EXPECT_EQ(128 + sig, status);
    int done = bb.Readdressed();
    EXPECT_GT(done, 0);
    EXPECT_LT(done, int(BigBoard::N)) << "the run went on after the stop";
  }
}

TEST(Output, AStopBesideASlowReaderStillEndsTheReport) {
  // Ctrl-C while the report waits for a reader (toswap | less, at a
  // prompt): a reader that comes back within the grace still gets the line
  // that says so and the totals; one that comes later gets what the pipe
  // held, and standard error says how far the run got.
  for (int late_ms : {300, 2500}) {
    SCOPED_TRACE(late_ms);
    BigBoard bb;
    int pfd[2];
    ASSERT_EQ(0, pipe(pfd));
    RunOpts o;
    o.env = bb.b.Env();
    o.stdout_fd = pfd[1];
    Child c = START(o);
    close(pfd[1]);
    ASSERT_TRUE(PIPEFULL(pfd[0]));
    kill(c.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(pfd[0], buf, sizeof buf)) > 0;)
      out.append(buf, size_t(n));
    close(pfd[0]);
    Result r = FINISH(c, o);
    EXPECT_EQ(130, r.status);
    int done = bb.Readdressed();
    EXPECT_GT(done, 0);
    EXPECT_LT(done, int(BigBoard::N));
    std::string tail = "\r\n** INTERRUPTED **: the run was stopped before its end; running it again finishes the job\r\n" +
                       TOTALS(done, done);
    EXPECT_EQ(bb.Report().substr(0, out.size() - (late_ms < 1000 ? tail.size() : 0)),
              out.substr(0, out.size() - (late_ms < 1000 ? tail.size() : 0)));
    if (late_ms < 1000) {
      ASSERT_GE(out.size(), tail.size());
      EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
      EXPECT_EQ("", r.out);
    } else {
      EXPECT_EQ(std::string::npos, out.find("Total messages"));
      EXPECT_EQ("toswap: the run was interrupted, and its report did not reach its reader to the end: " +
                    std::to_string(done) + " messages checked, " + std::to_string(done) +
                    " readdressed; running it again finishes the job\n",
                r.out);
    }
  }
}

TEST(Output, SignalsIgnoredAtStartStayIgnored) {
  BigBoard bb;
  RunOpts o;
  o.env = bb.b.Env();
  o.ignored = {SIGHUP, SIGINT};
  Child c = START(o);
  ASSERT_TRUE(PIPEFULL(c.out));
  kill(c.pid, SIGHUP);
  kill(c.pid, SIGINT);
  Result r = FINISH(c, o);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(bb.Report(), r.out);
  EXPECT_EQ(int(BigBoard::N), bb.Readdressed());
}

TEST(Output, NonBlockingOutputIsWaitedOn) {
  BigBoard bb;
  RunOpts o;
  o.env = bb.b.Env();
  o.nonblock_out = true;
  Child c = START(o);
  ASSERT_TRUE(PIPEFULL(c.out));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // read late
  Result r = FINISH(c, o);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(bb.Report(), r.out);
  EXPECT_EQ(int(BigBoard::N), bb.Readdressed());
}

// A board whose callers wrote terminal controls and DOS characters.
struct HostileBoard {
  Board b;
  HostileBoard() {
    b.List("a > b\n");
    // No DOS name holds ESC; DEL and the DOS characters may stand in one.
    b.Areas("1 C:\\MSG\\M\\ \x1b]0;owned\x07" "Chat\n2 C:\\MSG\\E\x7f\xc4\\ Red\n");
    b.Msgs("M", {REC({1, "M\x81ller", "A", "\x1b[2J\xc4\x7f"})});
    std::filesystem::create_directories(b.dir.Full("MSG/E\x7f\xc4/MESSAGE.CTL"));
  }
  // The report with from, subj, the area name and the path shown as given.
  static std::string Report(const std::string& from, const std::string& subj, const std::string& name,
                            const std::string& dir) {
    return std::string(BANNER) + "\r\n\r\n    1:  " + name + "\r\n" + "00001 from " + from +
           std::string(24, ' ') + " subj: " + subj + "\r\n       was A" + std::string(29, ' ') +
           "   now B\r\n" + "\r\n    2:  Red\r\n** WARNING **: Area skipped: C:\\MSG\\" + dir +
           "\\MESSAGE.CTL: not a regular file\r\n" + TOTALS(1, 1) + TESTLINE;
  }
};

// Runs the program on a raw pseudo-terminal (so what it writes arrives as
// written) and returns what the terminal received.
std::string ONTERMINAL(const HostileBoard& h, const std::string& lang, int* status) {
  int master, slave;
  EXPECT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  RunOpts o;
  o.env = h.b.Env();
  o.env.push_back("LANG=" + lang);
  o.args = {"/T"};
  o.stdout_fd = slave;
  Child c = START(o);
  close(slave);
  std::string got;
  char buf[4096];
  ssize_t n;
  // The terminal's reader sees an error once the program has closed it.
  while ((n = read(master, buf, sizeof buf)) > 0)
    got.append(buf, size_t(n));
  close(master);
  Result r = FINISH(c, o);
  EXPECT_EQ("", r.out) << "nothing goes to standard error";
  *status = r.status;
  return got;
}

TEST(Output, CallersTextCannotDriveTheTerminal) {
  HostileBoard h;
  int status;
  // A UTF-8 terminal: controls in caret notation, DOS characters as such.
  EXPECT_EQ(HostileBoard::Report("M\xc3\xbcller", "^[[2J\xe2\x94\x80^?", "^[]0;owned^GChat", "E^?\xe2\x94\x80"),
            ONTERMINAL(h, "C.UTF-8", &status));
  EXPECT_EQ(0, status);
  // Any other terminal: controls in caret notation, other bytes as they are.
  EXPECT_EQ(HostileBoard::Report("M\x81ller", "^[[2J\xc4^?", "^[]0;owned^GChat", "E^?\xc4"),
            ONTERMINAL(h, "C", &status));
  // Redirected: byte for byte what the files hold.
  RunOpts o;
  o.env = h.b.Env();
  o.env.push_back("LANG=C.UTF-8");
  o.args = {"/T"};
  Result r = RUN(o);
  EXPECT_EQ(HostileBoard::Report("M\x81ller", "\x1b[2J\xc4\x7f", "\x1b]0;owned\x07" "Chat", "E\x7f\xc4"), r.out);
}

}  // namespace
