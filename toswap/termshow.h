// How bytes from the board's files are shown on the sysop's terminal.
#ifndef TOSWAP_TERMSHOW_H_
#define TOSWAP_TERMSHOW_H_

#include <cstddef>

// The longest text SHOWBYTE gives for one byte.
enum { SHOWMAX = 3 };

// Puts the terminal-safe form of byte c into out and returns its length:
// control bytes (0x00-0x1F, 0x7F) in caret notation ("^[" for ESC), so no
// caller's text can drive the terminal; bytes 0x80-0xFF as the code page
// 437 characters they stand for when utf8 is set, else as they are; every
// other byte as it is.
size_t SHOWBYTE(unsigned char c, int utf8, char out[SHOWMAX]);

#endif  // TOSWAP_TERMSHOW_H_
