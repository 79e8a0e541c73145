#include "toswap/dospath.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

static char UPPER(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

static int SAMENAME(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (UPPER(*a) != UPPER(*b))
      return 0;
  return *a == *b;
}

char DOSDRIVE(const char* dos) {
  char c = UPPER(dos[0]);
  if (c >= 'A' && c <= 'Z' && dos[1] == ':')
    return c;
  return 0;
}

// Appends component c to host, or the directory entry that matches it
// ignoring case when c itself is not there. Returns 0 once nothing matched.
static int ADDPART(std::string* host, const std::string& c) {
  std::string dir = host->empty() ? "." : *host;
  std::string path = *host;
  if (!path.empty() && path.back() != '/')
    path += '/';
  struct stat st;
  if (c == "." || c == ".." || lstat((path + c).c_str(), &st) == 0) {
    *host = path + c;
    return 1;
  }
  std::string best;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (SAMENAME(e->d_name, c.c_str()) && (best.empty() || strcmp(e->d_name, best.c_str()) < 0))
        best = e->d_name;
    }
    closedir(d);
  }
  *host = path + (best.empty() ? c : best);
  return !best.empty();
}

int HOSTPATH(const char* dos, std::string* host, char* drive) {
  const char* p = dos;
  host->clear();
  if (char d = DOSDRIVE(dos)) {
    char name[] = "TOSWAP_DRIVE_X";
    name[sizeof name - 2] = d;
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') {
      *drive = d;
      return 1;
    }
    *host = v;
    p += 2;
  } else if (*p == '\\' || *p == '/') {
    *host = "/";
  }
  int found = 1;
  while (*p) {
    while (*p == '\\' || *p == '/')
      p++;
    const char* q = p;
    while (*q && *q != '\\' && *q != '/')
      q++;
    if (q == p)
      break;
    std::string part(p, q);
    if (found) {
      found = ADDPART(host, part);
    } else {
      // Below a component that is not there nothing can match: keep as written.
      *host += '/';
      *host += part;
    }
    p = q;
  }
  if (host->empty())
    *host = ".";
  return 0;
}
