// Windows: Ctrl-C, Ctrl-Break and a closed console window.
#include <windows.h>

#include "toswap/state.h"
#include "toswap/stop.h"

// How long the handler keeps a closing console open for the run to reach
// the end of its record and print its totals (Windows allows about 5 s).
enum { CLOSEGRACE_MS = 4000 };

// Runs on a thread of its own that the system starts for the event.
static BOOL WINAPI ONCONSOLE(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (STOPSIG == 0)
        STOPSIG = STOP_INT;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (STOPSIG == 0)
        STOPSIG = STOP_HUP;
      // The process ends as soon as this returns: give the run its time,
      // in which it exits by itself.
      Sleep(CLOSEGRACE_MS);
      return TRUE;
  }
  return FALSE;
}

void SETSIGNALS() { SetConsoleCtrlHandler(ONCONSOLE, TRUE); }
