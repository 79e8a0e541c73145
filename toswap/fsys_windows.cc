// Windows: BBS files are HANDLEs, opened deny-none with CreateFileW.
#include "toswap/fsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

#include "toswap/dospath.h"

// Every failure of this host is told in errno with the system's own error
// code (never a C library errno value), which only ERRTEXT and the
// classifiers below read.

// Fails the call in hand with the thread's last Windows error.
static int FAIL() {
  errno = int(GetLastError());
  return -1;
}

// path (ANSI code page, as DOS programs and the environment give names)
// for the wide-character calls.
static std::wstring WIDE(const char* path) {
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, path, -1, w.data(), n);
  w.resize(wcslen(w.c_str()));
  return w;
}

// The journal (DOS_CREATE, DOS_HOLD) is shared for reading only: while a
// run has it open, no other can open it to write (the second open fails
// with a sharing violation), and it cannot open one that another has open.
static SYSFILE SYSOPEN(SYSFILE, const char* name, int rw) {
  int journal = rw == DOS_CREATE || rw == DOS_HOLD;
  DWORD access = rw == DOS_LOOK ? 0 : GENERIC_READ | (rw == DOS_RDWR || journal ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (journal ? 0 : FILE_SHARE_WRITE) | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(WIDE(name).c_str(), access, share, nullptr,
                         rw == DOS_CREATE ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return FAIL();
  return reinterpret_cast<SYSFILE>(h);
}

static HANDLE H(SYSFILE f) { return reinterpret_cast<HANDLE>(f); }

static ssize_t SYSREAD(SYSFILE f, void* buf, size_t n) {
  DWORD got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  if (!ReadFile(H(f), buf, want, &got, nullptr))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : FAIL();
  return ssize_t(got);
}

// The OVERLAPPED that puts a synchronous read or write at off.
static OVERLAPPED AT(FOFF off) {
  OVERLAPPED o;
  memset(&o, 0, sizeof o);
  o.Offset = DWORD(uint64_t(off) & 0xffffffffu);
  o.OffsetHigh = DWORD(uint64_t(off) >> 32);
  return o;
}

static ssize_t SYSPREAD(SYSFILE f, void* buf, size_t n, FOFF off) {
  OVERLAPPED o = AT(off);
  DWORD got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  if (ReadFile(H(f), buf, want, &got, &o))
    return ssize_t(got);
  DWORD err = GetLastError();
  if (err == ERROR_HANDLE_EOF)
    return 0;
  // A lock may reach past the end of the file (DOS programs lock whole
  // files that way): there it is the end all the same, or the pass over
  // the records would take every offset after it for a locked record.
  LARGE_INTEGER size;
  if (err == ERROR_LOCK_VIOLATION && GetFileSizeEx(H(f), &size) && off >= size.QuadPart)
    return 0;
  SetLastError(err);
  return FAIL();
}

static ssize_t SYSPWRITE(SYSFILE f, const void* buf, size_t n, FOFF off) {
  OVERLAPPED o = AT(off);
  DWORD put = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  if (!WriteFile(H(f), buf, want, &put, &o))
    return FAIL();
  return ssize_t(put);
}

static int SYSSYNC(SYSFILE f) { return FlushFileBuffers(H(f)) ? 0 : FAIL(); }
static int SYSCLOSE(SYSFILE f) { return CloseHandle(H(f)) ? 0 : FAIL(); }
// Windows has no whole-file advisory lock; LOCKWANTED keeps this unused.
static int SYSFLOCK(SYSFILE, int) {
  errno = ERROR_NOT_SUPPORTED;
  return -1;
}

static int64_t SYSNOW();
static void SYSSLEEP(int ms);
static int SYSTRUNCATE(SYSFILE f, FOFF size) {
  FILE_END_OF_FILE_INFO e;
  e.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(H(f), FileEndOfFileInfo, &e, sizeof e) ? 0 : FAIL();
}
// Renamed over a file there, and on the disk before the call returns.
static int SYSRENAME(SYSFILE, const char* from, const char* to) {
  return MoveFileExW(WIDE(from).c_str(), WIDE(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : FAIL();
}
static int SYSREMOVE(SYSFILE, const char* name) { return DeleteFileW(WIDE(name).c_str()) ? 0 : FAIL(); }
const FSOPS SYSFS = {SYSOPEN,  SYSREAD, SYSPREAD, SYSPWRITE,   SYSSYNC,   SYSCLOSE,
                     SYSFLOCK, SYSNOW,  SYSSLEEP, SYSTRUNCATE, SYSRENAME, SYSREMOVE};
FSOPS FS = SYSFS;

// The host path of DOS path dos in *path, and where each of its directories
// ends in it (ends). Returns OPEN_OK, OPEN_NODRIVE, or OPEN_FAILED with
// errno set; *drive as OPENDOS says.
static int HOSTPATH(const char* dos, std::string* path, std::vector<size_t>* ends, char* drive) {
  HOSTWAY way;
  *drive = 0;
  int split = SPLITDOS(dos, &way, drive);
  if (split == SPLIT_NODRIVE)
    return OPEN_NODRIVE;
  if (split != SPLIT_HOSTDRIVE)
    *drive = 0;
  // Windows would call the name invalid; DOS finds no such file.
  if (way.badname) {
    errno = ERROR_FILE_NOT_FOUND;
    return OPEN_FAILED;
  }
  // Names are found in any letter case by Windows itself.
  *path = way.start;
  for (const std::string& part : way.parts) {
    if (!path->empty() && path->back() != '\\' && path->back() != '/')
      *path += '\\';
    *path += part;
    ends->push_back(path->size());
  }
  return OPEN_OK;
}

int OPENDOS(const char* dos, int rw, SYSFILE* fd, char* drive) {
  std::string path;
  std::vector<size_t> ends;  // where each directory of the way ends in path
  if (int o = HOSTPATH(dos, &path, &ends, drive); o != OPEN_OK)
    return o;
  SYSFILE f = FS.open(-1, path.c_str(), rw);
  if (f == -1) {
    int err = errno;
    // A directory cannot be opened as a file; say what stands there.
    DWORD at = GetFileAttributesW(WIDE(path.c_str()).c_str());
    if (at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DIRECTORY))
      return OPEN_NOTREG;
    // Windows says "path not found" for a file where a directory should
    // be; POSIX hosts say "Not a directory", and so do we (ERRTEXT).
    if (err == ERROR_PATH_NOT_FOUND && !ends.empty()) {
      ends.pop_back();
      for (size_t end : ends) {
        at = GetFileAttributesW(WIDE(path.substr(0, end).c_str()).c_str());
        if (at == INVALID_FILE_ATTRIBUTES)
          break;
        if (!(at & FILE_ATTRIBUTE_DIRECTORY)) {
          err = ERROR_DIRECTORY;
          break;
        }
      }
    }
    errno = err;
    return OPEN_FAILED;
  }
  // Devices (NUL, CON, COM1) and pipes open by name as well.
  if (GetFileType(H(f)) != FILE_TYPE_DISK) {
    FS.close(f);
    return OPEN_NOTREG;
  }
  *fd = f;
  return OPEN_OK;
}

int SAMEFILE(SYSFILE a, SYSFILE b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!GetFileInformationByHandle(H(a), &ia) || !GetFileInformationByHandle(H(b), &ib))
    return FAIL();
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

const char* ERRTEXT(int err) {
  // Set for a file where a directory of the path should be (OPENDOS).
  if (err == ERROR_DIRECTORY)
    return "Not a directory";
  static char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(err), 0,
                           text, sizeof text, nullptr);
  // The system ends its sentences with a full stop and a line break; the
  // report goes on after the text.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
    n--;
  text[n] = '\0';
  if (n == 0)
    snprintf(text, sizeof text, "Windows error %d", err);
  return text;
}

// Windows's calls on files are not interrupted by a stop request.
int ERRINTR(int) { return 0; }
const int ERR_WROTENOTHING = ERROR_DISK_FULL;

int ERRMISSING(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

int ERRREFUSED(int err) { return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT; }

int ERRLOCKED(int err) { return err == ERROR_LOCK_VIOLATION; }

int ERRHELD(int err) { return err == ERROR_SHARING_VIOLATION; }

// Windows has no owner and mode of the POSIX kind to judge; the journal's
// folder's access rights are the sysop's.
int TRUSTFILE(SYSFILE, char*) { return 1; }
// The share mode of the open holds the journal.
int HOLDFILE(SYSFILE) { return 0; }

int REPLACEWAY = 1;

// A path for FS.rename and FS.remove: the host path of dos, or -1 with errno set.
static int NAMED(const char* dos, std::string* path) {
  std::vector<size_t> ends;
  char drive;
  int o = HOSTPATH(dos, path, &ends, &drive);
  if (o == OPEN_NODRIVE)
    errno = ERROR_PATH_NOT_FOUND;
  return o == OPEN_OK ? 0 : -1;
}

int REMOVEDOS(const char* dos) {
  std::string path;
  return NAMED(dos, &path) != 0 ? -1 : FS.remove(-1, path.c_str());
}

int RENAMEDOS(const char* from, const char* to) {
  std::string a, b;
  return NAMED(from, &a) != 0 || NAMED(to, &b) != 0 ? -1 : FS.rename(-1, a.c_str(), b.c_str());
}

// MOVEFILE_WRITE_THROUGH has put the rename on the disk; a file made is
// in its folder as Windows writes it.
int SYNCDIRDOS(const char*) { return 0; }

int LOCKWANTED(SYSFILE) { return 0; }
int LOCKFILE(SYSFILE) { return -1; }
void UNLOCKFILE(SYSFILE) {}

static int64_t SYSNOW() { return int64_t(GetTickCount64()); }
static void SYSSLEEP(int ms) { Sleep(DWORD(ms)); }

void NOWTEXT(char out[20]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  snprintf(out, 20, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.wYear) % 10000, t.wMonth % 100, t.wDay % 100,
           t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
}
