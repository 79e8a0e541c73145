// The word table of the password maker.
#ifndef TOOLKIT_WORDS_H_
#define TOOLKIT_WORDS_H_

// Number of words in pass.
enum { PWWORDS = 1105 };

// 1105 four-letter words stored back to back (word w at bytes 4w to 4w+3),
// then a NUL; 4421 bytes, never changed.
extern const char pass[4421];

#endif  // TOOLKIT_WORDS_H_
