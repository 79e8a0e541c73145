// The ANSI colour switch.
#ifndef TOOLKIT_AC_H_
#define TOOLKIT_AC_H_

#include <cstdint>

// Nonzero lets AC write; the using program sets it (0 at start).
extern int16_t ANSI;

// Writes to standard output (through stdio, no line end, no flush) the
// ANSI sequence for PC text colour n: bits 0-2 the colour, bit 3 bright.
// Writes nothing while ANSI is 0.
void AC(int16_t n);

#endif  // TOOLKIT_AC_H_
