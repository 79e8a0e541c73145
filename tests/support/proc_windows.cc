// Windows: temporary directories and child processes for the tests, with
// CreateProcessW and pipes. Under wine, the build machine's paths (from
// CMake) are seen through drive Z:, which wine maps to its root.
#include "tests/support/board.h"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <windows.h>

static std::wstring WIDE(const std::string& s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
  w.resize(wcslen(w.c_str()));
  return w;
}

static std::string NARROW(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 1), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.resize(strlen(s.c_str()));
  return s;
}

// A path CMake gave in the build machine's form, as this host opens it.
static std::string HOSTPATH(std::string p) {
  if (!p.empty() && p[0] == '/')
    p = "Z:" + p;
  for (char& c : p)
    if (c == '/')
      c = '\\';
  return p;
}

TempDir::TempDir() {
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  if (n == 0 || n > MAX_PATH)
    throw std::runtime_error("GetTempPathW failed");
  for (int tries = 0; tries < 100; tries++) {
    char name[64];
    snprintf(name, sizeof name, "toswap-test-%08lx%04x", GetTickCount(), unsigned(rand() & 0xffff));
    std::string p = NARROW(tmp) + name;
    if (CreateDirectoryW(WIDE(p).c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

void SETENV(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

bool HAVE(const char* tool) {
  char found[MAX_PATH];
  return SearchPathA(nullptr, tool, ".exe", MAX_PATH, found, nullptr) != 0;
}

bool EMULATED() { return false; }

// One argument quoted as the C runtime of the child takes it apart.
static std::wstring QUOTE(const std::string& a) {
  std::wstring w = WIDE(a), q = L"\"";
  if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos)
    return w;
  size_t slashes = 0;
  for (wchar_t c : w) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    if (c == L'"')
      q.append(slashes + 1, L'\\');
    else
      q.append(slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

Child START(const RunOpts& o) {
  if (!o.wrapper.empty() || o.as_nobody || !o.ignored.empty() || o.nonblock_out || o.stdout_fd >= 0)
    throw std::runtime_error("a POSIX-only run option on Windows");
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0))
    throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  HANDLE out = wr;
  if (!o.stdout_path.empty()) {
    out = CreateFileW(WIDE(o.stdout_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot write " + o.stdout_path);
  }
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                          nullptr);

  std::string bin = HOSTPATH(o.binary.empty() ? TOSWAPBIN() : o.binary);
  std::wstring cmd = QUOTE(bin);
  for (const std::string& a : o.args)
    cmd += L" " + QUOTE(a);
  // The environment holds what the test gives, and what Windows itself needs.
  std::vector<std::string> env = o.env;
  // No emulator on the machine is the board's: no test here starts one.
  // (0 lists none: Windows keeps no variable whose value is empty.)
  env.push_back("TOSWAP_TEST_DOSBOXES=0");
  for (const char* keep : {"SystemRoot", "PATH", "TEMP", "TMP", "WINEPREFIX"})
    if (const char* v = getenv(keep))
      env.push_back(std::string(keep) + "=" + v);
  std::wstring block;
  for (const std::string& e : env)
    block += WIDE(e) + L'\0';
  block += L'\0';

  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = wr;
  PROCESS_INFORMATION pi;
  std::wstring cwd = WIDE(o.cwd);
  BOOL ok = CreateProcessW(WIDE(bin).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           block.data(), o.cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  CloseHandle(wr);
  if (out != wr)
    CloseHandle(out);
  CloseHandle(in);
  if (!ok) {
    DWORD why = GetLastError();
    CloseHandle(rd);
    throw std::runtime_error("cannot start " + bin + ": error " + std::to_string(why));
  }
  CloseHandle(pi.hThread);
  Child c;
  c.pid = int(pi.dwProcessId);
  c.process = reinterpret_cast<intptr_t>(pi.hProcess);
  c.out = _open_osfhandle(reinterpret_cast<intptr_t>(rd), _O_RDONLY | _O_BINARY);
  return c;
}

Result FINISH(Child c, const RunOpts& o) {
  Result r;
  char buf[65536];
  int n;
  while ((n = _read(c.out, buf, sizeof buf)) > 0) {
    r.out.append(buf, size_t(n));
    if (o.read_limit && r.out.size() >= o.read_limit)
      break;
  }
  _close(c.out);
  HANDLE p = reinterpret_cast<HANDLE>(c.process);
  WaitForSingleObject(p, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(p, &code);
  CloseHandle(p);
  r.status = int(code);
  return r;
}

// Windows runs no test as another user.
