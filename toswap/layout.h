// On-disk and in-memory sizes that the whole program shares.
#ifndef TOSWAP_LAYOUT_H_
#define TOSWAP_LAYOUT_H_

// A message header record (MESSAGE.CTL) is 128 bytes, numbers little-endian:
//   byte 0          not read
//   bytes 1-2       msg_number, signed 16-bit
//   bytes 3-33      from_name, 31 bytes, NUL-terminated
//   bytes 34-64     to_name, 31 bytes, NUL-terminated
//   bytes 65-104    subject, 40 bytes, NUL-terminated unless it fills the field
//   bytes 105-106   flag_word_1, nonzero bars readdressing
//   bytes 107-115   not read
//   bytes 116-117   flag_word_2, nonzero bars readdressing
//   bytes 118-127   not read
// Every byte but the To name is carried through unchanged.
enum {
  REC_SIZE = 128,
  REC_MSGNUM = 1,
  REC_FROM = 3,
  REC_TO = 34,
  REC_SUBJECT = 65,
  REC_FLAG1 = 105,
  REC_FLAG2 = 116,
  REC_NAMELEN = 31,
  REC_SUBJLEN = 40,
};

// Path and line buffers hold 79 characters and a NUL.
enum { LINESIZE = 80, LINEMAX = 79 };

// List names hold 29 characters in a 30-byte field; the table holds 500.
enum { NAMESIZE = 30, NAMEMAX = 29, MAXRDIRS = 500 };

// The first word of an area line is kept to 19 characters.
enum { LEVELSIZE = 20 };

#endif  // TOSWAP_LAYOUT_H_
