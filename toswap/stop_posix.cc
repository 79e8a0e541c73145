// POSIX hosts: the stop signals.
#include "toswap/stop.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

#include "toswap/state.h"

sigset_t STOPMASK;

static void ONSIGNAL(int sig) {
  if (STOPSIG == 0)
    STOPSIG = sig;
}

void SETSIGNALS() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = ONSIGNAL;
  sigemptyset(&sa.sa_mask);
  sigemptyset(&STOPMASK);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored at start (nohup, a background job) stays ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &sa, nullptr);
    sigaddset(&STOPMASK, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}
