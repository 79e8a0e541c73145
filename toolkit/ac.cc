#include "toolkit/ac.h"

#include <cstdio>

int16_t ANSI = 0;

// ANSI colour codes for the PC colours black to light grey; black resets.
static const int CODES[8] = {0, 34, 32, 36, 31, 35, 33, 37};

void AC(int16_t n) {
  if (ANSI == 0)
    return;
  printf("%c[%d;%dm", 27, (n & 8) ? 1 : 0, CODES[n & 7]);
}
