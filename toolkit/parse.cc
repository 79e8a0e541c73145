/*
 * Searches the argument vector for a switch letter; SETARGS keeps just the pointer, so the vector
 * must outlive the PARSE calls.
 */
#include "toolkit/parse.h"

#include <cstring>

int ARGC = 0;
char** ARGV = nullptr;

void SETARGS(int argc, char** argv) {
  ARGC = argc;
  ARGV = argv;
}

// Upper-casing of the C locale: only a-z change.
static char UPPER(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int16_t PARSE(char c, std::span<char> s) {
  if (!s.empty())
    s[0] = '\0';
  for (int i = 1; i < ARGC; i++) {
    const char* a = ARGV[i];
    if (a == nullptr || (a[0] != '/' && a[0] != '-'))
      continue;
    // Without the NUL test, a lone "/" would match a c of 0, and a + 2 would point past its end.
    if (a[1] == '\0' || UPPER(a[1]) != UPPER(c))
      continue;
    size_t n = strlen(a + 2);
    if (n + 1 > s.size())
      return 1;
    memcpy(s.data(), a + 2, n + 1);
    return -1;
  }
  return 0;
}
