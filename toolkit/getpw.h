// The two-word password maker.
#ifndef TOOLKIT_GETPW_H_
#define TOOLKIT_GETPW_H_

#include <cstdint>

// Returns a password of two words from the word table (eight upper-case
// letters and a NUL) in a static buffer that the next call overwrites.
// Both words are drawn uniformly from the operating system's random source.
char* GETPW();

// Test hook: where GETPW's random 32-bit numbers come from. Starts as the
// operating system's random source; nullptr puts that back.
void SETPWSOURCE(uint32_t (*draw)());

#endif  // TOOLKIT_GETPW_H_
