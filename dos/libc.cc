// The few C library routines TOSWAP.EXE uses, for DOS, where no C library
// comes with the compiler: memory and strings, a formatter for the
// report's formats, allocation from the data segment, the environment.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>

#include "dos/int21.h"
#include "dos/libc.h"

extern "C" {

// The string instructions do in one what a loop does in many: in an
// emulator every instruction costs its cycles, and each repetition of a
// string instruction one more, so they move four bytes at a time where
// they can.
void* memcpy(void* d, const void* s, size_t n) {
  uint32_t dd = OFS(d), ss = OFS(s), c = n >> 2, rest = n & 3;
  asm volatile("rep movsl\n\tmov %3, %%ecx\n\trep movsb" : "+D"(dd), "+S"(ss), "+c"(c) : "r"(rest) : "memory");
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  if (static_cast<char*>(d) <= static_cast<const char*>(s) || static_cast<const char*>(s) + n <= d)
    return memcpy(d, s, n);
  uint32_t dd = OFS(d) + n - 1, ss = OFS(s) + n - 1, c = n;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(dd), "+S"(ss), "+c"(c) : : "memory", "cc");
  return d;
}

void* memset(void* d, int v, size_t n) {
  uint32_t dd = OFS(d), c = n >> 2, rest = n & 3, four = uint8_t(v) * 0x01010101u;
  asm volatile("rep stosl\n\tmov %3, %%ecx\n\trep stosb" : "+D"(dd), "+c"(c), "+a"(four) : "r"(rest) : "memory");
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  if (n == 0)
    return 0;
  uint32_t x = OFS(a), y = OFS(b), c = n;
  asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(c) : : "memory", "cc");
  // Both stand one past the last bytes compared.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(uintptr_t(x - 1));
  const unsigned char* q = reinterpret_cast<const unsigned char*>(uintptr_t(y - 1));
  return *p - *q;
}

void* memchr(const void* s, int ch, size_t n) {
  if (n == 0)
    return nullptr;
  uint32_t d = OFS(s), c = n;
  uint8_t found;
  asm volatile("repne scasb\n\tsete %2" : "+D"(d), "+c"(c), "=qm"(found) : "a"(ch) : "memory", "cc");
  return found ? reinterpret_cast<void*>(uintptr_t(d - 1)) : nullptr;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n])
    n++;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n])
    n++;
  return n;
}

int strcmp(const char* a, const char* b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n && *a && *a == *b; n--, a++, b++) {
  }
  return n ? static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b) : 0;
}

static int LOWER(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int strcasecmp(const char* a, const char* b) {
  for (; *a && LOWER(*a) == LOWER(*b); a++, b++) {
  }
  return LOWER(static_cast<unsigned char>(*a)) - LOWER(static_cast<unsigned char>(*b));
}

char* strchr(const char* s, int c) {
  for (;; s++) {
    if (*s == static_cast<char>(c))
      return const_cast<char*>(s);
    if (!*s)
      return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  const char* last = nullptr;
  for (;; s++) {
    if (*s == static_cast<char>(c))
      last = s;
    if (!*s)
      return const_cast<char*>(last);
  }
}

char* strstr(const char* h, const char* n) {
  size_t k = strlen(n);
  for (; *h; h++)
    if (strncmp(h, n, k) == 0)
      return const_cast<char*>(h);
  return k == 0 ? const_cast<char*>(h) : nullptr;
}

char* strcpy(char* d, const char* s) {
  char* r = d;
  while ((*d++ = *s++)) {
  }
  return r;
}

char* strcat(char* d, const char* s) {
  strcpy(d + strlen(d), s);
  return d;
}

size_t strcspn(const char* s, const char* reject) {
  size_t n = 0;
  while (s[n] && !strchr(reject, s[n]))
    n++;
  return n;
}

static int ERRNO;
int* __errno_location() { return &ERRNO; }

int snprintf(char* buf, size_t size, const char* fmt, ...);

// The environment block, read where DOS keeps it (DOSSETENV): it may hold up
// to 32 KiB, far more than the data segment could spare for a copy.
static uint16_t ENVSEG = 0;
// The values handed out: a few at a time stay valid.
enum { ENVVALMAX = 255, ENVVALS = 4 };
static char ENVVAL[ENVVALS][ENVVALMAX + 1];
static int ENVNEXT = 0;

char* getenv(const char* name) {
  if (ENVSEG == 0)
    return nullptr;
  size_t k = strlen(name);
  // Each string is NAME=value and a NUL; an empty string ends the block.
  for (uint16_t off = 0; off < 0x8000;) {
    char c;
    FARCOPY(&c, ENVSEG, off, 1);
    if (c == '\0')
      return nullptr;
    size_t i = 0;
    for (; i < k; i++) {
      FARCOPY(&c, ENVSEG, uint16_t(off + i), 1);
      if (c != name[i])
        break;
    }
    if (i == k && (FARCOPY(&c, ENVSEG, uint16_t(off + k), 1), c == '=')) {
      char* v = ENVVAL[ENVNEXT];
      ENVNEXT = (ENVNEXT + 1) % ENVVALS;
      uint16_t at = uint16_t(off + k + 1);
      for (size_t n = 0;; n++) {
        FARCOPY(&c, ENVSEG, uint16_t(at + n), 1);
        if (c == '\0') {
          v[n] = '\0';
          return v;
        }
        // Never a shortened value: one that cannot be held stops the run.
        if (n == ENVVALMAX) {
          static char said[160];
          snprintf(said, sizeof said,
                   "** ERROR **: the environment variable %.60s is too long (more than %d characters)\r\n",
                   name, int(ENVVALMAX));
          DOSFATAL(said, 1);
        }
        v[n] = c;
      }
    }
    // On to the next string.
    do
      FARCOPY(&c, ENVSEG, off++, 1);
    while (c != '\0' && off < 0x8000);
  }
  return nullptr;
}

}  // extern "C"

void DOSSETENV(uint16_t envseg) { ENVSEG = envseg; }

// ---- Allocation: first fit over a list of free blocks, merged when freed.

extern "C" char __heap_start[];

// A block: its size (header included) and, while free, the next free one.
struct BLOCK {
  size_t size;
  BLOCK* next;
};
static BLOCK* FREELIST = nullptr;
static char* HEAPTOP = nullptr;  // where the heap has not reached yet
static char* HEAPEND = nullptr;  // the stack's room begins here

// A pattern between the heap and the stack: the stack never reaches it
// unnoticed (DOSSTACKOK), and no block is handed out once it has.
enum { GUARD = 64 };
static const char GUARDBYTE = '\x5a';

void DOSSETHEAP(char* end) {
  HEAPEND = end - GUARD;
  HEAPTOP = __heap_start;
  memset(HEAPEND, GUARDBYTE, GUARD);
}

int DOSSTACKOK() {
  // Four bytes a compare: each malloc looks.
  typedef uint32_t WORD4 [[gnu::may_alias, gnu::aligned(1)]];
  const WORD4* w = reinterpret_cast<const WORD4*>(HEAPEND);
  for (int i = 0; i < GUARD / 4; i++)
    if (w[i] != uint32_t(uint8_t(GUARDBYTE)) * 0x01010101u)
      return 0;
  return 1;
}

extern "C" void* malloc(size_t n) {
  if (!DOSSTACKOK())
    DOSFATAL("** ERROR **: the program ran out of stack; its changes may be wrong\r\n", 2);
  size_t need = (n + sizeof(size_t) + 3) & ~size_t(3);
  if (need < sizeof(BLOCK))
    need = sizeof(BLOCK);
  for (BLOCK** link = &FREELIST; *link; link = &(*link)->next) {
    BLOCK* b = *link;
    if (b->size < need)
      continue;
    if (b->size - need >= sizeof(BLOCK) + 8) {
      BLOCK* rest = reinterpret_cast<BLOCK*>(reinterpret_cast<char*>(b) + need);
      rest->size = b->size - need;
      rest->next = b->next;
      *link = rest;
      b->size = need;
    } else {
      *link = b->next;
    }
    return &b->next;
  }
  if (HEAPTOP == nullptr || size_t(HEAPEND - HEAPTOP) < need)
    return nullptr;
  BLOCK* b = reinterpret_cast<BLOCK*>(HEAPTOP);
  HEAPTOP += need;
  b->size = need;
  return &b->next;
}

extern "C" void free(void* p) {
  if (p == nullptr)
    return;
  BLOCK* b = reinterpret_cast<BLOCK*>(static_cast<char*>(p) - sizeof(size_t));
  // Keep the list in address order, merging neighbours.
  BLOCK** link = &FREELIST;
  while (*link && *link < b)
    link = &(*link)->next;
  b->next = *link;
  *link = b;
  if (b->next && reinterpret_cast<char*>(b) + b->size == reinterpret_cast<char*>(b->next)) {
    b->size += b->next->size;
    b->next = b->next->next;
  }
  if (link != &FREELIST) {
    BLOCK* prev = reinterpret_cast<BLOCK*>(reinterpret_cast<char*>(link) - offsetof(BLOCK, next));
    if (reinterpret_cast<char*>(prev) + prev->size == reinterpret_cast<char*>(b)) {
      prev->size += b->size;
      prev->next = b->next;
    }
  }
}

// Memory that runs out is told, and the run ends: nothing half-written
// stays behind, as every change is one write of a whole record.
[[noreturn]] static void NOMEMORY() { DOSFATAL("** ERROR **: out of memory\r\n", 2); }

void* operator new(size_t n) {
  void* p = malloc(n);
  if (p == nullptr)
    NOMEMORY();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace std {
void __throw_bad_alloc() { NOMEMORY(); }
void __throw_bad_array_new_length() { NOMEMORY(); }
void __throw_length_error(const char*) { NOMEMORY(); }
}  // namespace std

extern "C" void __cxa_pure_virtual() { DOSFATAL("** ERROR **: internal error\r\n", 2); }

void (*DOSBEFOREFATAL)() = nullptr;

[[noreturn]] void DOSFATAL(const char* text, int status) {
  if (DOSBEFOREFATAL)
    DOSBEFOREFATAL();
  DOSREGS r = {0x4000, 1, uint16_t(strlen(text)), OFS(text), 0, 0};
  INT21(&r);
  DOSEND(status);
}

// ---- The formatter: %d %i %u %x %c %s %%, with - and 0, width and
// precision, and the l, ll, z and h sizes.

namespace {

struct SINK {
  char* buf;
  size_t size, len;
  void Put(char c) {
    if (len + 1 < size)
      buf[len] = c;
    len++;
  }
};

void PAD(SINK* o, int n, char c) {
  while (n-- > 0)
    o->Put(c);
}

}  // namespace

// The formatter: flags, width, precision and length, then the conversion,
// in one loop over fmt. It stays one routine (past 60 lines): its parts
// share the state of one conversion, and split into calls they would cost
// the DOS build's one code segment more than they make plain.
extern "C" int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  SINK o = {buf, size, 0};
  for (const char* f = fmt; *f; f++) {
    if (*f != '%') {
      o.Put(*f);
      continue;
    }
    f++;
    int left = 0, zero = 0;
    for (;; f++) {
      if (*f == '-')
        left = 1;
      else if (*f == '0')
        zero = 1;
      else
        break;
    }
    int width = 0, prec = -1;
    if (*f == '*') {
      width = va_arg(ap, int);
      f++;
    }
    for (; *f >= '0' && *f <= '9'; f++)
      width = width * 10 + (*f - '0');
    if (*f == '.') {
      prec = 0;
      f++;
      if (*f == '*') {
        prec = va_arg(ap, int);
        f++;
      }
      for (; *f >= '0' && *f <= '9'; f++)
        prec = prec * 10 + (*f - '0');
    }
    int longs = 0;
    for (; *f == 'l' || *f == 'z' || *f == 'h'; f++)
      longs += *f == 'l' ? 1 : *f == 'z' ? 0 : 0;
    char c = *f;
    if (c == '\0')
      break;
    if (c == '%') {
      o.Put('%');
    } else if (c == 'c') {
      PAD(&o, left ? 0 : width - 1, ' ');
      o.Put(char(va_arg(ap, int)));
      PAD(&o, left ? width - 1 : 0, ' ');
    } else if (c == 's') {
      const char* s = va_arg(ap, const char*);
      if (s == nullptr)
        s = "(null)";
      int n = int(prec >= 0 ? strnlen(s, size_t(prec)) : strlen(s));
      PAD(&o, left ? 0 : width - n, ' ');
      for (int i = 0; i < n; i++)
        o.Put(s[i]);
      PAD(&o, left ? width - n : 0, ' ');
    } else if (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X') {
      // Digits of a 32-bit value, or 64-bit for ll; the board's numbers
      // fit in 32 bits, and 64-bit division would cost a helper.
      int neg = 0;
      uint32_t v;
      if (c == 'd' || c == 'i') {
        int32_t s = longs >= 2 ? int32_t(va_arg(ap, long long)) : longs ? va_arg(ap, long) : va_arg(ap, int);
        neg = s < 0;
        v = neg ? uint32_t(0) - uint32_t(s) : uint32_t(s);
      } else {
        v = longs >= 2 ? uint32_t(va_arg(ap, unsigned long long)) : longs ? va_arg(ap, unsigned long)
                                                                         : va_arg(ap, unsigned);
      }
      unsigned base = (c == 'x' || c == 'X') ? 16 : 10;
      char digits[12];
      int n = 0;
      do {
        unsigned d = unsigned(v % base);
        digits[n++] = char(d < 10 ? '0' + d : (c == 'X' ? 'A' : 'a') + d - 10);
        v /= base;
      } while (v);
      int len = n + neg;
      if (!left && !zero)
        PAD(&o, width - len, ' ');
      if (neg)
        o.Put('-');
      if (!left && zero)
        PAD(&o, width - len, '0');
      while (n)
        o.Put(digits[--n]);
      if (left)
        PAD(&o, width - len, ' ');
    }
  }
  if (size > 0)
    buf[o.len < size ? o.len : size - 1] = '\0';
  return int(o.len);
}

extern "C" int snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
