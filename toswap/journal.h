// The undo journal (TOSWAP_JOURNAL): every change a run makes, in a DOS
// text file beside the board, written before the record is, so that /U can
// put the old names back.
//
// Its first line says what it is; then one line a run, one a change, one
// for a run undone (CR LF ends):
//   # toswap journal v1
//   RUN 3 2026-12-23 19:40:05 "C:\BBS\TOSWAP.BBS" 3402F612
//   CHG 3 1 384 2 5E6F7A8B "C:\MSG\GEN\MESSAGE.CTL" "John Smith" "John Smythe" 0258E118
//   UNDONE 3 2026-12-24 08:00:10 0 79D4AB14
// A CHG line: the run, the area's number, the record's offset, its message
// number, its message key (JMSGKEY of the record as the run found it, 8 hex
// digits), the header file as opened, and the record's To name before and
// after (all 31 bytes, the NULs at their end left out). An UNDONE line:
// the run, when, and how many of its changes the undo left for good. In
// quotes every byte stands as it is but for control bytes, 7Fh, '"' and
// '%', which are written %XX (two hex digits). Every line but the first
// ends with a space and the CRC-32 (JCRC) of the bytes before that space,
// in 8 upper-case hex digits. Numbers are decimal without leading zeros.
// A line whose check fails, that is none of the forms, or whose number
// does not fit its field is damaged: it names nothing to write. A last
// line without its line feed was cut short (the machine stopped as it was
// written) and does not count.
#ifndef TOSWAP_JOURNAL_H_
#define TOSWAP_JOURNAL_H_

#include <cstdint>

#include "toswap/fsys.h"
#include "toswap/layout.h"

// The journal's DOS path (TOSWAP_JOURNAL), or "" when there is none.
extern char JOURNALPATH[LINESIZE];

// Set once the journal could not be written (told): the run stops there,
// since a change it does not hold could not be undone.
extern int JOURNALFAILED;

// Takes TOSWAP_JOURNAL. Returns 0, or 1 after saying the setting is bad.
int JOURNALSETUP();

// Opens the journal for a run (create: made when it is not there) or for
// /U, and holds it until it is closed, so that one run or /U at a time has
// it: another run's hold is never waited for. An empty journal (or one cut
// short in its first line) gets its first line when create. On DOS a
// journal missing after a trim cut short is found again first (see JTRIM).
// Returns 0 with *f set; -1 when it is not there and not create (nothing
// said); else, after a line that says why and that nothing has been
// changed, the exit status: 1 when another run holds it, or it is another
// user's or others may write it (POSIX); 2 when it is not a journal (a
// file that does not begin with JHEADER) or cannot be opened or read.
int JOPEN(int create, SYSFILE* f);

// Opens and holds the journal at the start of a run that writes (the run's
// own line waits for its first change), and drops its oldest runs when it
// is past JOURNALMAX. Returns 0, or the exit status after saying why (as
// JOPEN; 2 when the trim failed).
int JOURNALOPEN();

// Before the change of record off in header file gtmail (area's number
// area) is written: appends its line, the run's first, when it is the
// first change. Returns 0, or -1 when the journal could not be written
// (told, JOURNALFAILED set).
int JOURNALCHANGE(int area, const char* gtmail, FOFF off, const unsigned char* before,
                  const unsigned char* after);
// The same, given the new To field (REC_NAMELEN bytes) alone. oldname,
// when not null, is the name the record's To field begins with (then a
// NUL), padded with NULs to NAMESIZE bytes and passed by JPLAIN: a field
// that holds no more goes into the line as it stands. The first plainafter
// bytes of afterto need no quoting either.
int JOURNALCHANGETO(int area, const char* gtmail, FOFF off, const unsigned char* before,
                    const unsigned char* afterto, const char* oldname = nullptr, size_t plainafter = 0);

// Before a header file is flushed: the journal is flushed first. Returns 0
// or -1 (told, JOURNALFAILED set).
int JOURNALSYNC();

// Closes the journal at the end of the run.
void JOURNALEND();

// One line of the journal.
struct JLINE {
  char kind;            // 'R' run, 'C' change, 'U' run undone
  long run;             // 1 to JNUMMAX
  int area;             // C: 1 to JNUMMAX
  FOFF off;             // C: a multiple of 128, 0 to JOFFMAX
  int msgnum;           // C: -32768 to 32767
  char path[LINESIZE];  // the header file (C), the list (R)
  char when[20];        // R and U
  unsigned char before[REC_NAMELEN], after[REC_NAMELEN];  // C
  uint32_t id;          // C: JMSGKEY of the record as the run found it
  long left;            // U: changes of the run left for good by the undo, 0 to JNUMMAX
};

// The largest run, area and left count a line may hold: what a long holds
// on every host (32 bits on DOS and Windows), so that a journal reads the
// same wherever it is read.
enum : long { JNUMMAX = 2147483647L };

// The largest record offset a line may hold: the last record of a header
// file of 2 GiB, as far as DOS seeks, so that every host reads it alike.
inline constexpr FOFF JOFFMAX = 2147483520;

// The CRC-32 (the polynomial of zip and PNG) of n bytes at p, carried on
// from crc (0 to start). Each journal line carries one of itself, so that
// a damaged line is found, not guessed at.
uint32_t JCRC(const void* p, size_t n, uint32_t crc = 0);

// Which message a record holds, in 32 bits: the CRC-32 of its number,
// sender and subject (the bytes the board gives it when it is stored).
// A change line carries it, so /U knows its message wherever the board
// has moved it since.
uint32_t JMSGKEY(const unsigned char rec[REC_SIZE]);

// The journal's first line, with its CR LF, and its length: every journal
// begins with it; a file that does not is not one, and is never written.
inline constexpr char JHEADER[] = "# toswap journal v1\r\n";
enum { JHEADERLEN = sizeof JHEADER - 1 };

// The longest line JFORMAT writes, with its CR LF (a CHG line with every
// number and quoted byte at its longest is 504).
enum { JLINEMAX = 512 };

// Writes the n bytes of s as a quoted field at out; returns its end. The
// first plain of them (no more than n) are known to need no quoting.
char* JQUOTE(const unsigned char* s, size_t n, char* out, size_t plain = 0);
// 1 when JQUOTE writes the C string s as it stands (between its quotes).
int JPLAIN(const char* s);
// Reads a quoted field at *p (its opening quote) into out, at most cap
// bytes (*n gets how many), moving *p past it. Returns 0, or -1 when it is
// not one.
int JUNQUOTE(const char** p, unsigned char* out, size_t cap, size_t* n);

// Writes l's line, with its check and its CR LF, into out. Returns its
// length. l's numbers must fit their fields (as JLINE says), or the line
// reads back as damaged.
size_t JFORMAT(const JLINE& l, char out[JLINEMAX]);

// Writes l's line at offset at of f; *n gets its length. Returns 0, or -1
// with errno set.
int JWRITE(SYSFILE f, const JLINE& l, FOFF at, size_t* n);

// Parses one line (without its CR LF, NUL-terminated), its check first.
// Returns 0, or -1 when it is damaged: its check does not match, it is none
// of the three forms, or a number does not fit its field.
int JPARSE(const char* text, JLINE* l);

// Reads the journal from f a line at a time (it may be larger than DOS's
// memory), from offset from (a line's start) on. From 0, the file must
// begin with JHEADER, which is passed over (it is line 1). Calls each(ctx,
// line number, its offset, l, ok) for every complete line after it (line
// numbers count from the file's start when from is 0, else from 1 at
// from), up to the line that starts at offset to (a line's start, or -1
// for the end); ok is 0 for a damaged line (one JPARSE refuses, that does not end
// in CR LF, is longer than any line written or holds a NUL), whose l is
// not to be read (its kind is 0). A last line without its line feed is
// not counted (it was cut short as it was written), but is damaged when it
// is longer than any line written. *end gets the offset past the last
// complete line read, where the next one goes (0 for a file that holds no more
// than a start of JHEADER: empty, or cut short as it was written). Returns
// 0; 1 when the file does not begin with JHEADER and is not such a start
// (not a journal: nothing called, *end 0); or -1 when a read failed (errno
// set).
int JSCAN(SYSFILE f, void (*each)(void* ctx, long number, FOFF at, const JLINE& l, int ok), void* ctx,
          FOFF* end, FOFF from = 0, FOFF to = -1);

// The journal's bounds: when a run starts and it is past JOURNALMAX bytes,
// its oldest runs are dropped, whole, until it is at most JOURNALKEEP; the
// newest run is always kept whole.
enum : long { JOURNALMAX = 1048576, JOURNALKEEP = 524288 };

#endif  // TOSWAP_JOURNAL_H_
