// The walk over the message areas listed in the area directory file.
#ifndef TOSWAP_AREAS_H_
#define TOSWAP_AREAS_H_

#include "toswap/dostext.h"
#include "toswap/layout.h"

// What an area line gives.
enum {
  AREA_OK = 0,      // a message directory, ending in a backslash, in mdir
  AREA_NODIR,       // only one word, or no letter or digit in the second
  AREA_TOOLONG,     // the directory with its backslash would pass 79 characters
                    // (or, from AREAFILE, its MESSAGE.CTL would)
  AREA_CUT,         // (AREAFILE) the line was cut before its directory ended
  AREA_NUL,         // (AREAFILE) a NUL byte in the line
};

// True when the line is an area line: it starts with a byte 0x21 to 0x7E.
int ISAREALINE(const char* line);

// Removes the first character of s in place.
void STRLFT(char* s);

// Takes an area line apart: the level (cut to 19 characters), the message
// directory with its closing backslash, and the name (a pointer into line,
// which is changed). Returns an AREA_ code.
int PARSEAREA(char* line, char level[LEVELSIZE], char mdir[LINESIZE], char** name);

// True when an area line of full characters, of which line holds the first
// 79 and over is the next, was cut before its second word (the message
// directory) ended: the directory in line is then not the one meant.
int DIRCUT(const char* line, long full, char over);

// Room for a header file's path as built from an area line, before it is
// found too long.
enum { GTMAILSIZE = LINESIZE + 16 };

// The header file that the area line in LINE (just read from t, full
// characters long) names: its DOS path in gtmail, *name the area's name.
// Returns AREA_OK, or why the area is skipped. The walk and /U take a
// board's header files from here alone, so that /U writes no file the
// walk would not.
int AREAFILE(const DOSTEXT* t, long full, char gtmail[GTMAILSIZE], char** name);

// Walks the area directory t: a heading for every area line, then the
// header pass over its MESSAGE.CTL. Stops early when the run is to stop.
void WALKAREAS(DOSTEXT* t);

#endif  // TOSWAP_AREAS_H_
