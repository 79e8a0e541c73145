// Makes a board of a chosen size for the benchmark:
//   genboard DIR AREAS RECORDS LISTSIZE SHARE [spread|onename] [lower] [halfmissing]
// RECORDS header records spread over AREAS areas, SHARE percent of them
// addressed to an old name of the LISTSIZE-entry list DIR/BBS/TOSWAP.BBS.
// "spread" addresses them to every old name in turn; "onename" to the last
// old name only, which DIR/BBS/ONE.BBS then holds as a one-entry list.
// "lower" writes the message directories and header files in lower case on
// the host (msg/a001/message.ctl), as some emulators do, while the area
// directory names them in upper case.
// "halfmissing" makes no directory for every second area, as for areas
// the board has not used yet; their records are not made.
// Byte 0 of a record (never read by toswap) is 1 for the records to
// readdress, so the floor loop knows them without deciding anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

static void SETNAME(char* rec, int at, const std::string& s) { memcpy(rec + at, s.c_str(), s.size() + 1); }

int main(int argc, char** argv) {
  if (argc < 6) {
    printf("usage: genboard DIR AREAS RECORDS LISTSIZE SHARE [spread|onename] [lower] [halfmissing]\n");
    return 2;
  }
  std::string dir = argv[1];
  long areas = atol(argv[2]), records = atol(argv[3]), list = atol(argv[4]);
  double share = atof(argv[5]) / 100.0;
  bool onename = false, lower = false, halfmissing = false;
  for (int i = 6; i < argc; i++) {
    onename |= strcmp(argv[i], "onename") == 0;
    lower |= strcmp(argv[i], "lower") == 0;
    halfmissing |= strcmp(argv[i], "halfmissing") == 0;
  }
  if (areas < 1 || records < 0 || list < 1 || list > 500) {
    printf("genboard: bad sizes\n");
    return 2;
  }
  std::filesystem::create_directories(dir + "/BBS");
  std::string text, dirs;
  for (long i = 0; i < list; i++)
    text += "user number " + std::to_string(i) + " > new user " + std::to_string(i) + "\r\n";
  FILE* f = fopen((dir + "/BBS/TOSWAP.BBS").c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  std::string one = "user number " + std::to_string(list - 1) + " > new user " + std::to_string(list - 1) + "\r\n";
  f = fopen((dir + "/BBS/ONE.BBS").c_str(), "wb");
  fwrite(one.data(), 1, one.size(), f);
  fclose(f);

  unsigned seed = 12345;
  long made = 0, targets = 0;
  for (long a = 0; a < areas; a++) {
    char name[32], host[48];
    snprintf(name, sizeof name, "A%0*ld", areas > 1000 ? 4 : 3, a);
    snprintf(host, sizeof host, "%s/%c%s", lower ? "msg" : "MSG", lower ? 'a' : 'A', name + 1);
    dirs += "10 C:\\MSG\\" + std::string(name) + "\\ Area " + std::to_string(a) + "\r\n";
    std::string path = dir + "/" + host;
    if (halfmissing && a % 2 == 1)
      continue;
    std::filesystem::create_directories(path);
    long n = records / areas + (a < records % areas ? 1 : 0);
    std::vector<char> buf(size_t(n) * 128, 0);
    for (long r = 0; r < n; r++, made++) {
      char* rec = buf.data() + r * 128;
      seed = seed * 1103515245u + 12345u;
      bool target = (seed >> 8) % 10000 < unsigned(share * 10000);
      rec[0] = target ? 1 : 0;
      rec[1] = char(r & 0xff);
      rec[2] = char((r >> 8) & 0x7f);
      SETNAME(rec, 3, "Sender " + std::to_string(made % 977));
      if (target) {
        long who = onename ? list - 1 : targets % list;
        SETNAME(rec, 34, "User Number " + std::to_string(who));
        targets++;
      } else {
        SETNAME(rec, 34, "Someone " + std::to_string(made % 1009));
      }
      SETNAME(rec, 65, "Subject of message " + std::to_string(made));
    }
    f = fopen((path + (lower ? "/message.ctl" : "/MESSAGE.CTL")).c_str(), "wb");
    if (f == nullptr || fwrite(buf.data(), 1, buf.size(), f) != buf.size() || fclose(f) != 0) {
      printf("genboard: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  f = fopen((dir + "/BBS/GTMDIR.BBS").c_str(), "wb");
  fwrite(dirs.data(), 1, dirs.size(), f);
  fclose(f);
  printf("%ld records, %ld to readdress\n", made, targets);
  return 0;
}
