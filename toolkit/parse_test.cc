/*
 * Feeds PARSE argument vectors built by Args and checks both its return value and the text left in
 * the buffer. Args installs its vector through SETARGS, so PARSE searches the one made last, and
 * that object must stay alive during the call.
 */
#include "toolkit/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs PARSE over the given arguments (the program name is added).
struct Args {
  std::vector<std::string> store;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> a) : store(std::move(a)) {
    store.insert(store.begin(), "toswap");
    // The pointers are taken after the insert, because an insert moves the strings and would leave
    // earlier pointers dangling.
    for (auto& s : store)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    SETARGS(int(store.size()), argv.data());
  }
};

TEST(Parse, Lookups) {
  struct Case {
    std::vector<std::string> args;
    char c;
    int want;
    const char* value;
  } cases[] = {
      {{"-t"}, 'T', -1, ""},
      {{"/t"}, 'T', -1, ""},
      {{"-T"}, 't', -1, ""},
      {{"/TEST"}, 'T', -1, "EST"},
      {{"/NLIST.TXT", "/NOTHER.TXT"}, 'N', -1, "LIST.TXT"},
      {{"/", "-"}, 'N', 0, ""},          // the lead character alone matches nothing
      {{"NLIST", "xN"}, 'N', 0, ""},     // no lead character: ignored
      {{"junk", "/Afile", "more"}, 'A', -1, "file"},
      {{"/N", "LIST.BBS"}, 'N', -1, ""},  // a blank splits the value off
      {{"/Nx"}, 'T', 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " ? " + c.c);
    Args a(c.args);
    char buf[80] = "left over";
    EXPECT_EQ(c.want, PARSE(c.c, buf));
    EXPECT_STREQ(c.value, buf);
  }
}

TEST(Parse, ValueThatDoesNotFitIsNeverCut) {
  // 79 characters and the NUL fill buf exactly; one more is refused with 1 and an empty buffer.
  Args a({"/N" + std::string(79, 'x')});
  char buf[80];
  EXPECT_EQ(-1, PARSE('N', buf));
  EXPECT_EQ(79u, std::string(buf).size());
  Args b({"/N" + std::string(80, 'x')});
  EXPECT_EQ(1, PARSE('N', buf));
  EXPECT_STREQ("", buf);
}

}  // namespace
