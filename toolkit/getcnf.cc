/*
 * Reads a stream token by token into the caller's buffer and compares the first two characters of
 * each token that fits with the key.
 */
#include "toolkit/getcnf.h"

#include <cstring>

static int ISWHITE(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int16_t GETCNF(FILE* fp, const char* s, std::span<char> t) {
  if (t.size() < 3)
    return 0;
  rewind(fp);
  for (;;) {
    int c;
    while ((c = getc(fp)) != EOF && ISWHITE(c)) {
    }
    if (c == EOF)
      return 0;
    size_t n = 0;
    int fits = 1;
    for (; c != EOF && !ISWHITE(c); c = getc(fp)) {
      if (n + 1 < t.size())
        t[n++] = char(c);
      else
        fits = 0;
    }
    if (c != EOF)
      ungetc(c, fp);
    t[n] = '\0';
    if (!fits)
      continue;
    size_t len = n;
    t[2] = '\0';
    if (strcmp(t.data(), s) != 0)
      continue;
    // A bare two-character key has written nothing at t[3], which may still hold an earlier
    // token's bytes.
    if (len < 3)
      return 0;
    return int16_t(strlen(t.data() + 3));
  }
}
