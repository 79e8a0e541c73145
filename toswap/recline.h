// The two report lines of a readdressed message.
#ifndef TOSWAP_RECLINE_H_
#define TOSWAP_RECLINE_H_

// The record's message number.
int MSGNUM(const unsigned char* rec);

// Reports the readdressed record rec, was being its old To name:
//   "%05d from %-30.30s subj: %s\n" and "       was %-30.30s   now %s\n"
// with the subject kept inside its field.
void REPORTREC(const unsigned char* rec, const char* was);

#endif  // TOSWAP_RECLINE_H_
