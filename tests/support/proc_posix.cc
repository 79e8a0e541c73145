// POSIX hosts: temporary directories and child processes for the tests.
#include "tests/support/board.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <system_error>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
  char tmpl[] = "/tmp/toswap-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  chmod(path_.c_str(), 0755);
}

void SETENV(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

bool HAVE(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// The user-mode emulator and its options that cross-built programs are
// started through; empty for a native build.
static std::vector<std::string> EMULATOR() {
  std::vector<std::string> parts;
#ifdef TOSWAP_EMULATOR
  std::string all = TOSWAP_EMULATOR;
  for (size_t at = 0; at <= all.size();) {
    size_t bar = all.find('|', at);
    if (bar == std::string::npos)
      bar = all.size();
    parts.push_back(all.substr(at, bar - at));
    at = bar + 1;
  }
#endif
  return parts;
}

bool EMULATED() { return !EMULATOR().empty(); }

// The emulators (programs named dosbox...) this test process started and
// has not reaped: the only DOSBox processes a run of the program started
// from here may take for the board's (the test aid TOSWAP_TEST_DOSBOXES),
// so that no other DOSBox on the machine changes what a test sees.
static std::mutex EMUGUARD;
static std::vector<int> OURDOSBOXES;

// True when pid is a child of this process (reaped, its number may be another's).
static bool OURCHILD(int pid) {
  std::string stat = READFILE("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  int parent = 0;
  return paren != std::string::npos && sscanf(stat.c_str() + paren + 1, " %*c %d", &parent) == 1 &&
         parent == int(getpid());
}

// TOSWAP_TEST_DOSBOXES for a run started now: our emulators still running.
static std::string OURSETTING() {
  std::lock_guard<std::mutex> g(EMUGUARD);
  std::string list;
  std::vector<int> alive;
  for (int pid : OURDOSBOXES)
    if (OURCHILD(pid)) {
      alive.push_back(pid);
      list += (list.empty() ? "" : ",") + std::to_string(pid);
    }
  OURDOSBOXES = alive;
  return "TOSWAP_TEST_DOSBOXES=" + (list.empty() ? std::string("0") : list);
}

Child START(const RunOpts& o) {
  // Everything the child needs is made before the fork: a test may start
  // programs from several threads, and the child of a threaded process
  // must not allocate.
  std::vector<std::string> argv = o.wrapper;
  std::string bin = o.binary.empty() ? TOSWAPBIN() : o.binary;
  // A program of ours (a path, not a name looked up on PATH) may need the emulator.
  if (bin.find('/') != std::string::npos)
    for (const std::string& e : EMULATOR())
      argv.push_back(e);
  argv.push_back(bin);
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  std::vector<char*> av, ev;
  for (auto& a : argv)
    av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> env = o.env;
  // A test that names the board's emulators itself keeps its own list.
  bool named = false;
  for (const std::string& e : env)
    named |= e.rfind("TOSWAP_TEST_DOSBOXES=", 0) == 0;
  if (!named)
    env.push_back(OURSETTING());
  size_t slash = bin.rfind('/');
  bool emulator = strncasecmp(bin.c_str() + (slash == std::string::npos ? 0 : slash + 1), "dosbox", 6) == 0;
  // Sanitizer settings must reach the program when the tests run under them.
  for (const char* keep : {"UBSAN_OPTIONS", "PATH"})
    if (const char* v = getenv(keep))
      env.push_back(std::string(keep) + "=" + v);
  // LeakSanitizer cannot run under a tracer such as strace.
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  if (!o.wrapper.empty())
    asan += (asan.empty() ? "" : ":") + std::string("detect_leaks=0");
  if (!asan.empty())
    env.push_back("ASAN_OPTIONS=" + asan);
  for (auto& e : env)
    ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (o.nonblock_out)
    fcntl(pfd[1], F_SETFL, fcntl(pfd[1], F_GETFL) | O_NONBLOCK);
  pid_t pid = fork();
  if (pid == 0) {
    int out = pfd[1];
    if (!o.stdout_path.empty())
      out = open(o.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o.stdout_fd >= 0)
      out = o.stdout_fd;
    for (int sig : o.ignored)
      signal(sig, SIG_IGN);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(pfd[1], 2);  // anything on standard error shows up in the captured output
    // The program starts with 0, 1 and 2 only (limits on open files count them).
    close_range(3, ~0u, 0);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
      _exit(126);
    if (o.as_nobody && geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(126);
    }
    execvpe(av[0], av.data(), ev.data());
    _exit(127);
  }
  close(pfd[1]);
  if (emulator && pid > 0) {
    std::lock_guard<std::mutex> g(EMUGUARD);
    OURDOSBOXES.push_back(pid);
  }
  return Child{pid, pfd[0]};
}

Result FINISH(Child c, const RunOpts& o) {
  int pfd[2] = {c.out, -1};
  pid_t pid = c.pid;
  Result r;
  char buf[65536];
  ssize_t n;
  while ((n = read(pfd[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    r.out.append(buf, size_t(n));
    if (o.read_limit && r.out.size() >= o.read_limit)
      break;
  }
  close(pfd[0]);
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

