// The DOS calls TOSWAP.EXE makes: int 21h with the registers in a struct,
// and copies from memory outside the data segment (the PSP, the
// environment).
#ifndef DOS_INT21_H_
#define DOS_INT21_H_

#include <cstdint>

struct DOSREGS {
  uint16_t ax, bx, cx, dx, si, di;
};

// Calls int 21h with r; r gets the registers back. Returns 1 when DOS
// set the carry flag (the call failed, ax holds the error), else 0.
inline int INT21(DOSREGS* r) {
  uint32_t a = r->ax, b = r->bx, c = r->cx, d = r->dx, s = r->si, di = r->di;
  int cf;
  asm volatile("int $0x21"
               : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di), "=@ccc"(cf)
               :
               : "memory", "cc");
  r->ax = uint16_t(a);
  r->bx = uint16_t(b);
  r->cx = uint16_t(c);
  r->dx = uint16_t(d);
  r->si = uint16_t(s);
  r->di = uint16_t(di);
  return cf;
}

// The extended error of the last failed call (int 21h, 59h), which also
// tells what a critical error handler failed. 59h changes DS, ES and BP.
inline uint16_t DOSEXTERR() {
  uint32_t a = 0x5900, b = 0;
  asm volatile("push %%ds\n\tpush %%es\n\tpush %%ebp\n\tint $0x21\n\tpop %%ebp\n\tpop %%es\n\tpop %%ds"
               : "+a"(a), "+b"(b)
               :
               : "ecx", "edx", "esi", "edi", "memory", "cc");
  return uint16_t(a);
}

// The data segment's offset of p (the small model's pointers are offsets).
inline uint16_t OFS(const void* p) { return uint16_t(reinterpret_cast<uintptr_t>(p)); }

// Copies n bytes from seg:off, outside the data segment, to dst.
inline void FARCOPY(void* dst, uint16_t seg, uint16_t off, uint16_t n) {
  uint32_t s = off, d = OFS(dst), c = n;
  asm volatile("push %%ds\n\tmov %w3, %%ds\n\trep movsb\n\tpop %%ds"
               : "+S"(s), "+D"(d), "+c"(c)
               : "r"(uint32_t(seg))
               : "memory");
}

#endif  // DOS_INT21_H_
