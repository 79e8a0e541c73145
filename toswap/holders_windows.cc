// Windows: DOSBox processes are found with a process snapshot, and which of
// them holds the file with the Restart Manager. Windows tells no opens, so
// the holder is looked for again at every call while a DOSBox runs.
#include "toswap/holders.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>
#include <restartmanager.h>
#include <tlhelp32.h>

#include "toswap/fsys.h"
#include "toswap/state.h"

// The DOSBox processes found at the last look at the process list, and
// when that was (see holders_linux.cc for why it may be that old).
enum { REFRESH_MS = 100 };
static std::vector<HOLDER> DOSBOXES;
static int64_t LISTED_MS = -1000000;
// Why the last look at the process list failed (a Windows error), or 0.
static DWORD LISTFAILED = 0;

// The Restart Manager session that has the watched file registered.
static DWORD SESSION;
static int INSESSION = 0;
static int WATCHING = 0;  // a file is being watched (its session may have failed)

// A process's executable name (no directory), in the ANSI code page.
static void EXENAME(const wchar_t* exe, char* out, size_t n) {
  int k = WideCharToMultiByte(CP_ACP, 0, exe, -1, out, int(n), nullptr, nullptr);
  if (k <= 0)
    out[0] = '\0';
  out[n - 1] = '\0';
}

static void LISTDOSBOXES() {
  int64_t now = NOWMS();
  if (now - LISTED_MS < REFRESH_MS)
    return;
  LISTED_MS = now;
  DOSBOXES.clear();
  LISTFAILED = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    LISTFAILED = GetLastError();
    return;
  }
  PROCESSENTRY32W e;
  e.dwSize = sizeof e;
  DWORD self = GetCurrentProcessId();
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    HOLDER h;
    EXENAME(e.szExeFile, h.name, sizeof h.name);
    if (e.th32ProcessID != self && BOARDEMULATOR(int(e.th32ProcessID), h.name)) {
      h.pid = int(e.th32ProcessID);
      DOSBOXES.push_back(h);
    }
  }
  CloseHandle(snap);
}

// Why the file could not be registered with the Restart Manager, or 0.
static DWORD SESSIONFAILED = 0;

// Makes *h stand for a holder we could not rule out (the file is then
// treated as held): what could not be asked, and the error.
static void UNKNOWNHOLDER(HOLDER* h, const char* what, DWORD err) {
  h->pid = -1;
  snprintf(h->name, sizeof h->name, "%s: %s", what, ERRTEXT(int(err)));
}

// Asks the Restart Manager which processes have the file open; the first
// of them that is a DOSBox is the holder. A question that cannot be asked
// while a DOSBox runs is no answer: the file is then treated as held.
static void FINDHOLDER(HOLDER* h) {
  h->pid = 0;
  h->name[0] = '\0';
  LISTDOSBOXES();
  if (LISTFAILED) {
    UNKNOWNHOLDER(h, "the process list", LISTFAILED);
    return;
  }
  if (DOSBOXES.empty())
    return;
  if (!INSESSION) {
    UNKNOWNHOLDER(h, "the Restart Manager", SESSIONFAILED);
    return;
  }
  std::vector<RM_PROCESS_INFO> info(8);
  UINT count = 0;
  for (int tries = 0; tries < 4; tries++) {
    UINT needed = 0;
    count = UINT(info.size());
    DWORD reasons = 0;
    DWORD r = RmGetList(SESSION, &needed, &count, info.data(), &reasons);
    if (r == ERROR_MORE_DATA) {
      info.resize(needed + 4);
      continue;
    }
    if (r != ERROR_SUCCESS) {
      UNKNOWNHOLDER(h, "the Restart Manager", r);
      return;
    }
    break;
  }
  for (UINT i = 0; i < count && i < info.size(); i++)
    for (const HOLDER& b : DOSBOXES)
      if (DWORD(b.pid) == info[i].Process.dwProcessId) {
        *h = b;
        return;
      }
}

void WATCHFILE(SYSFILE fd, HOLDER* h) {
  h->pid = 0;
  h->name[0] = '\0';
  UNWATCH();
  WATCHING = 1;
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(fd), path, DWORD(std::size(path)),
                                      FILE_NAME_NORMALIZED);
  if (n == 0 || n >= std::size(path)) {
    SESSIONFAILED = n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    FINDHOLDER(h);
    return;
  }
  // The Restart Manager wants a plain path: C:\... or \\server\share\...
  const wchar_t* p = path;
  std::wstring unc;
  if (wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
    unc = std::wstring(L"\\\\") + (p + 8);
    p = unc.c_str();
  } else if (wcsncmp(p, L"\\\\?\\", 4) == 0) {
    p += 4;
  }
  wchar_t key[CCH_RM_SESSION_KEY + 1];
  DWORD r = RmStartSession(&SESSION, 0, key);
  if (r == ERROR_SUCCESS) {
    INSESSION = 1;
    LPCWSTR files[] = {p};
    r = RmRegisterResources(SESSION, 1, files, 0, nullptr, 0, nullptr);
    if (r != ERROR_SUCCESS) {
      RmEndSession(SESSION);
      INSESSION = 0;
    }
  }
  SESSIONFAILED = r;
  FINDHOLDER(h);
}

int WATCHOPENS(HOLDER* h) {
  if (!WATCHING)
    return 0;
  int before = h->pid;
  FINDHOLDER(h);
  return h->pid != 0 && h->pid != before;
}

void HOLDERNOW(HOLDER* h) {
  LISTED_MS = -1000000;  // the holder may have exited, or a new one started
  FINDHOLDER(h);
}

void HOLDERPAUSE(int ms) { SLEEPMS(ms); }

int DOSBOXABOUT() {
  LISTDOSBOXES();
  return LISTFAILED || !DOSBOXES.empty();
}

// The Restart Manager answers for every process, whoever runs it.
const char* UNSEEN() { return nullptr; }
const char* VIEWUNSEEN() { return nullptr; }

// Windows shows no opens: only a holder tells that the file is in use.
int WATCHOPENED() { return 0; }

int TOUCHED() {
  HOLDER h;
  FINDHOLDER(&h);
  return h.pid != 0;
}


void UNWATCH() {
  if (INSESSION)
    RmEndSession(SESSION);
  INSESSION = 0;
  WATCHING = 0;
}
