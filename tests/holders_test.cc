// The holder check where it cannot simply look: holders whose descriptors
// are closed to us, and views of the processes that may miss DOSBox.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/heldboard.h"
#include "toswap/holders.h"

namespace {

const std::string NOTMADE =
    ": the changes listed for it were not made; run again when the board has closed it\r\n";

// The board's files open to the unprivileged user, for runs as that user.
void OPENTOALL(const HeldBoard& h) {
  for (const char* f : {"MSG/M/MESSAGE.CTL", "BBS/TOSWAP.BBS", "BBS/GTMDIR.BBS"})
    chmod(h.b.dir.Full(f).c_str(), 0666);
  chmod(h.b.dir.Full("MSG/M").c_str(), 0777);
}

// True when the wrapper can run a program here (namespaces may be closed
// to us: a container, or no root).
bool WRAPS(const std::vector<std::string>& wrapper) {
  RunOpts o;
  o.binary = "true";
  o.wrapper = wrapper;
  return RUN(o).status == 0;
}

TEST(Holders, ADosboxWhoseFilesCannotBeSeenLeavesTheChangesUnproven) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the program and the stand-in as two users";
  struct Case {
    const char* what;
    bool standin_nobody;
    std::vector<std::string> modes;
    std::string told;
  } cases[] = {
      {"another user's DOSBox", false, {"stale"},
       " runs as another user: which files it holds cannot be seen, and it is not waited for: the"
       " changes made while it runs are not proven; run toswap as the board's user, or as root\r\n"},
      {"a DOSBox of ours that is not dumpable", true, {"stale", "hidden"},
       " hides which files it holds (it is not dumpable), and it is not waited for: the changes made"
       " while it runs are not proven; run toswap as root to see them\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HeldBoard h;
    OPENTOALL(h);
    RunOpts ho;
    ho.as_nobody = k.standin_nobody;
    Child c = h.Hold("M", 5000, k.modes, &ho);
    RunOpts o;
    o.env = h.b.Env();
    o.env.push_back("TOSWAP_WAIT=0");
    o.as_nobody = true;
    Result r = RUN(o);
    KILLED(c, ho);
    EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n** WARNING **: dosbox (pid " + std::to_string(c.pid) +
                  ")" + k.told + MSGLINES(1, "F", "S", "A", "B") + MSGLINES(2, "F", "T", "A", "B") +
                  TOTALS(2, 2),
              r.out);
    EXPECT_EQ(2, r.status);
  }
}

TEST(Holders, APartialViewOfTheProcessesLeavesTheChangesUnproven) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to make namespaces and mounts of /proc";
  NEED("unshare");
  const std::string NEWNS = "toswap runs in a PID namespace of its own (a container or sandbox), so DOSBox"
                            " processes outside it cannot be seen";
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    std::string why;
  } cases[] = {
      {"a PID namespace of its own", {"unshare", "-p", "-f", "--mount-proc", "--"}, NEWNS},
      {"an empty /proc",
       {"unshare", "-m", "--propagation", "private", "--", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""},
       "/proc is not the process file system here, so no DOSBox process can be seen"},
      {"hidepid, as another user than the board's",
       {"unshare", "-m", "--propagation", "private", "--", "sh", "-c",
        "mount -t proc -o hidepid=2 proc /proc && exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\""},
       "/proc hides other users' processes (hidepid), so a DOSBox process of another user cannot be seen"},
  };
  std::string unmade;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime reads /proc itself, and fails without it.
    if (k.why[0] == '/' && k.why.find("not the process") != std::string::npos) {
      unmade += std::string(unmade.empty() ? "" : ", ") + k.what + " (under the sanitizers)";
      continue;
    }
#endif
    if (!WRAPS(k.wrapper)) {
      unmade += std::string(unmade.empty() ? "" : ", ") + k.what;
      continue;
    }
    HeldBoard h;
    OPENTOALL(h);
    RunOpts ho;
    Child c = h.Hold("M", 5000, true, &ho);
    RunOpts o;
    o.env = h.b.Env();
    o.env.push_back("TOSWAP_WAIT=0");
    o.wrapper = k.wrapper;
    Result r = RUN(o);
    KILLED(c, ho);
    EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") + "** WARNING **: " +
                  k.why +
                  ": the changes made cannot be proven to hold; run toswap where the board's processes are seen\r\n" +
                  MSGLINES(2, "F", "T", "A", "B") + TOTALS(2, 2),
              r.out);
    EXPECT_EQ(2, r.status);
  }
  if (!unmade.empty())
    GTEST_SKIP() << "cannot be made here (namespaces or mounts refused): " << unmade;
}

TEST(Holders, DescriptorsThatCannotBeLookedAtAreNoAnswer) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  // In a user namespace of its own (a rootless container) the program may
  // list a DOSBox process's descriptors but not look at them.
  std::vector<std::string> userns = {"unshare", "-U", "-r", "--"};
  if (!HAVE("unshare") || !WRAPS(userns))
    GTEST_SKIP() << "no user namespace can be made here";
  HeldBoard h;
  RunOpts ho;
  Child c = h.Hold("M", 5000, true, &ho);
  RunOpts o;
  o.env = h.b.Env();
  o.env.push_back("TOSWAP_WAIT=0");
  o.wrapper = userns;
  Result r = RUN(o);
  KILLED(c, ho);
  // The only DOSBox this run may take for the board's is named.
  EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") +
                MSGLINES(2, "F", "T", "A", "B") + "** WARNING **: C:\\MSG\\M\\MESSAGE.CTL may be open in DOSBox:" +
                " there is no telling (/proc/" + std::to_string(c.pid) + "/fd: Permission denied)" + NOTMADE +
                TOTALS(2, 0),
            r.out);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(h.rec1 + h.rec2, h.b.Ctl("M"));
}

// A FUSE view of a directory (bindfs), unmounted as it goes; why when it
// cannot be made here.
struct FuseView {
  TempDir at;
  std::string why;
  explicit FuseView(const std::string& of) {
    RunOpts o;
    o.binary = "bindfs";
    o.args = {of, at.path()};
    o.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    Result r = RUN(o);
    if (r.status != 0)
      why = "bindfs cannot mount here (" + r.out + ")";
  }
  ~FuseView() {
    if (why.empty()) {
      RunOpts o;
      o.binary = "fusermount";
      o.args = {"-u", at.path()};
      o.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
      RUN(o);
    }
  }
};

TEST(Holders, AFileReachedThroughAnotherViewIsUnprovenBesideDosbox) {
  NATIVE("the stand-in shows in /proc as the emulator, not as dosbox");
  NEED("bindfs");
  // The board's DOSBox and the program reach the file through two views,
  // the directory itself and a FUSE view of it, where neither the file's
  // device and inode nor the watch meet: the program cannot tell that the
  // DOSBox holds it, and must not claim its changes hold.
  const std::string tail =
      ", where a DOSBox process holding it through another view cannot be seen: the changes made"
      " cannot be proven to hold; run toswap where the board's processes are seen\r\n";
  struct Case {
    const char* what;
    bool dosbox, dosbox_in_view, run_in_view;
    std::string told;
  } cases[] = {
      {"DOSBox in the directory, the run through FUSE", true, false, true,
       "** WARNING **: C:\\MSG\\M\\MESSAGE.CTL is reached through FUSE" + tail},
      {"DOSBox through FUSE, the run in the directory", true, true, false,
       "** WARNING **: C:\\MSG\\M\\MESSAGE.CTL is open, and a DOSBox process works through FUSE" + tail},
      {"no DOSBox, the run through FUSE", false, false, true, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HeldBoard h;
    FuseView v(h.b.dir.path());
    if (!v.why.empty())
      GTEST_SKIP() << v.why;
    RunOpts ho;
    Child c;
    if (k.dosbox) {
      ho.binary = h.dosbox;
      ho.args = {(k.dosbox_in_view ? v.at.path() : h.b.dir.path()) + "/MSG/M/MESSAGE.CTL", "5000", "stale"};
      c = START(ho);
      char buf[8];
      ASSERT_EQ(5, read(c.out, buf, 5)) << "the stand-in did not start";
    }
    RunOpts o;
    o.env = {"TOSWAP_DRIVE_C=" + (k.run_in_view ? v.at.path() : h.b.dir.path()), "GTPATH=C:\\BBS", "TOSWAP_WAIT=0"};
    Result r = RUN(o);
    if (k.dosbox)
      KILLED(c, ho);
    EXPECT_EQ(std::string(BANNER) + "\r\n\r\n    1:  M\r\n" + MSGLINES(1, "F", "S", "A", "B") + k.told +
                  MSGLINES(2, "F", "T", "A", "B") + TOTALS(2, 2),
              r.out);
    EXPECT_EQ(k.dosbox ? 2 : 0, r.status);
  }
}

TEST(Holders, LostEventsCountAsAnything) {
  // The queue overflowed: anyone may have opened, written or closed the file.
  struct inotify_event ev = {};
  ev.wd = -1;
  ev.mask = IN_Q_OVERFLOW;
  unsigned mask = INEVENTS(reinterpret_cast<const char*>(&ev), sizeof ev);
  EXPECT_TRUE(mask & IN_OPEN);
  EXPECT_TRUE(mask & IN_MODIFY);
  EXPECT_TRUE(mask & IN_CLOSE_WRITE);
  ev.mask = IN_CLOSE_NOWRITE;
  EXPECT_EQ(unsigned(IN_CLOSE_NOWRITE), INEVENTS(reinterpret_cast<const char*>(&ev), sizeof ev));
}

TEST(Holders, AnOpenerNotYetInProcIsLookedForAgain) {
  NATIVE("the stand-ins show in /proc as the emulator, not as dosbox");
  // The kernel tells of an open a moment before the opener's descriptor
  // shows in /proc: a look between the two finds nobody, though the board
  // then reads the file and may write a stale copy back. Here the test's
  // own open is seen by the look, and its descriptor then goes to a
  // stand-in DOSBox (sleep under that name) without any event: the look
  // before the program's next write must find it.
  TempDir d;
  d.Write("MESSAGE.CTL", std::string(128, 'x'));
  const std::string file = d.Full("MESSAGE.CTL"), dosbox = d.Full("dosbox");
  std::filesystem::copy_file("/bin/sleep", dosbox);
  chmod(dosbox.c_str(), 0755);
  auto start = [&](int keep) {
    pid_t pid = fork();
    if (pid == 0) {
      if (keep >= 0)
        dup2(keep, 9);
      execl(dosbox.c_str(), "dosbox", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  pid_t about = start(-1);  // a DOSBox about, holding nothing
  setenv("TOSWAP_TEST_DOSBOXES", std::to_string(about).c_str(), 1);
  usleep(200000);
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  HOLDER h;
  WATCHFILE(fd, &h);
  EXPECT_EQ(0, h.pid);
  int opener = open(file.c_str(), O_RDWR);
  WATCHOPENS(&h);
  EXPECT_EQ(0, h.pid) << "no DOSBox holds it yet";
  pid_t board = start(opener);
  close(opener);
  setenv("TOSWAP_TEST_DOSBOXES", (std::to_string(about) + " " + std::to_string(board)).c_str(), 1);
  usleep(200000);  // past the age a process list may have
  WATCHOPENS(&h);
  EXPECT_EQ(board, h.pid) << "the DOSBox that got the file after the look is not seen";
  UNWATCH();
  close(fd);
  unsetenv("TOSWAP_TEST_DOSBOXES");
  for (pid_t p : {about, board}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

}  // namespace
