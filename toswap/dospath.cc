#include "toswap/dospath.h"

#include <cstdlib>
#include <cstring>

char DOSUPPER(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

char DOSDRIVE(const char* dos) {
  char c = DOSUPPER(dos[0]);
  if (c >= 'A' && c <= 'Z' && dos[1] == ':')
    return c;
  return 0;
}

// The bytes no DOS name takes: NUL and the other control bytes, and
// " * : < > ? |; bytes of 80h and up are all good. Above '?' only | is
// bad, and most of a path's bytes are there: one test takes them. Below
// it, a bit each from the space up.
static int BADBIT(unsigned char u) {
  if (u > '?')
    return u == '|';
  return u < ' ' || ((0xd4000404u >> (u - ' ')) & 1);
}

int DOSBADBYTE(char c) { return BADBIT(static_cast<unsigned char>(c)); }

size_t DOSGOODSPAN(const char* s) {
  const char* p = s;
  for (;; p++) {
    unsigned char u = static_cast<unsigned char>(*p);
    if (u > '?') {
      if (u == '|')
        break;
    } else if (BADBIT(u)) {
      break;
    }
  }
  return size_t(p - s);
}

int SPLITDOS(const char* dos, HOSTWAY* way, char* drive) {
  const char* p = dos;
  way->parts.clear();
  way->badname = 0;
  int ondrive = 0;
  if (char d = DOSDRIVE(dos)) {
    char name[] = "TOSWAP_DRIVE_X";
    name[sizeof name - 2] = d;
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') {
      *drive = d;
#ifndef _WIN32
      return SPLIT_NODRIVE;
#else
      // Boards that a DOS subsystem of Windows runs see the host's drives.
      way->start = std::string(1, d) + ":\\";
      ondrive = SPLIT_HOSTDRIVE;
#endif
    } else {
      way->start = v;
      ondrive = 1;
    }
    p += 2;
  } else if (*p == '\\' || *p == '/') {
    way->start = "/";
  } else {
    way->start = ".";
  }
  while (*p) {
    while (*p == '\\' || *p == '/')
      p++;
    const char* q = p;
    while (*q && *q != '\\' && *q != '/')
      q++;
    if (q == p)
      break;
    std::string part(p, q);
    p = q;
    if (ondrive && part == ".")
      continue;
    if (ondrive && part == "..") {
      if (!way->parts.empty())
        way->parts.pop_back();
      continue;
    }
    for (char c : part)
      way->badname |= DOSBADBYTE(c);
    way->parts.push_back(part);
  }
  return ondrive == SPLIT_HOSTDRIVE ? SPLIT_HOSTDRIVE : SPLIT_DRIVEDIR;
}
