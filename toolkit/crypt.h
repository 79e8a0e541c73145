// The byte-pair scrambler.
#ifndef TOOLKIT_CRYPT_H_
#define TOOLKIT_CRYPT_H_

#include <cstdint>

// XORs the first len bytes of s in place, pair by pair: even positions with
// key's low byte, odd ones with its high byte; an odd last byte and a len
// below 2 are left alone. A second call restores the bytes. This hides text
// from a casual look and nothing more: it is NOT encryption, and anyone can
// undo it.
void CRYPT(char* s, int16_t key, int16_t len);

#endif  // TOOLKIT_CRYPT_H_
