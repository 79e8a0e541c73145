// Configuration lookup: two-letter keys among the tokens of a text stream.
#ifndef TOOLKIT_GETCNF_H_
#define TOOLKIT_GETCNF_H_

#include <cstdint>
#include <cstdio>
#include <span>

// Searches fp from its start for the first white-space-separated token whose
// first two characters equal the key s (case kept); its third character is a
// separator and the rest the value. Each token is read into t; a token that
// does not fit in t is passed over whole. On a match t holds the key as a
// string and, from t[3] on, the value; returns the value's length, and 0
// when the key is absent, its value empty, or t smaller than 3 bytes. fp is
// left just behind the matching token, else at its end.
int16_t GETCNF(FILE* fp, const char* s, std::span<char> t);

#endif  // TOOLKIT_GETCNF_H_
