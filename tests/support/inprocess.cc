/*
 * Runs MAIN inside the test process, first resetting the list and state and setting the
 * environment, arguments and report descriptor. INPROCESSDONE clears these globals afterwards;
 * JRUN gives a child process its settings through RunOpts instead.
 */
#include "tests/support/inprocess.h"

#include "tests/support/hostfile.h"
#include "toolkit/parse.h"
#include "toswap/fsys.h"
#include "toswap/rdlist.h"
#include "toswap/report.h"
#include "toswap/run.h"
#include "toswap/state.h"

int INPROCESS(const Board& b, std::vector<std::string> args, std::string* out) {
  // The list first: the state's reset forgets how many entries it holds.
  CLEARLIST();
  RESETSTATE();
  for (const std::string& e : b.Env()) {
    size_t eq = e.find('=');
    SETENV(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
  }
  // Set after the board's environment, so these two win over values it may hold.
  SETENV("TOSWAP_JOURNAL", "C:\\BBS\\TOSWAP.UND");
  SETENV("TOSWAP_WAIT", "0");
  std::vector<std::string> store = {"toswap"};
  store.insert(store.end(), args.begin(), args.end());
  // argv points into store's strings, so store must be complete by now: growing it could move
  // them.
  std::vector<char*> argv;
  for (auto& s : store)
    argv.push_back(s.data());
  SETARGS(int(argv.size()), argv.data());
  int fd = REPORTFD(b.dir.Full("report"));
  OUTTARGET(fd);
  int st = MAIN();
  OUTTARGET(-1);
  CLOSEREPORT(fd);
  *out = READFILE(b.dir.Full("report"));
  FS = SYSFS;
  return st;
}

void INPROCESSDONE() {
  FS = SYSFS;
  for (const char* v : {"TOSWAP_DRIVE_C", "GTPATH", "TOSWAP_JOURNAL", "TOSWAP_WAIT"})
    SETENV(v, nullptr);
  CLEARLIST();
  RESETSTATE();
}

Result JRUN(const Board& b, std::vector<std::string> args, const std::string& journal, RunOpts o) {
  o.env = b.Env();
  o.env.push_back("TOSWAP_JOURNAL=" + journal);
  o.args = args;
  return RUN(o);
}
