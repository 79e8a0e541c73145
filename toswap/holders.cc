// The rule for which holders matter, the same on every host.
#include "toswap/holders.h"

#include "toswap/dospath.h"

int ISDOSBOX(const char* name) {
  static const char DOSBOX[] = "DOSBOX";
  for (int i = 0; DOSBOX[i]; i++)
    if (DOSUPPER(name[i]) != DOSBOX[i])
      return 0;
  return 1;
}
