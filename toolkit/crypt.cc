/*
 * XORs whole byte pairs in place; a len of 5 gives two pairs, a negative one none.
 */
#include "toolkit/crypt.h"

void CRYPT(char* s, int16_t key, int16_t len) {
  unsigned char lo = uint16_t(key) & 0xff;
  unsigned char hi = (uint16_t(key) & 0xff00) >> 8;
  int pairs = len >> 1;
  for (int i = 0; i < pairs; i++) {
    s[2 * i] = char(s[2 * i] ^ lo);
    s[2 * i + 1] = char(s[2 * i + 1] ^ hi);
  }
}
