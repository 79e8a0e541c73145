/*
 * Checks the word table's shape and some known entries, then GETPW in two ways: with scripted
 * draws, where the password and the number of draws used are known beforehand, and with the real
 * source, where the test looks at properties instead. The scripted test shares DRAWS and NEXT with
 * its draw function, resets both for each case, and puts the real source back at its end.
 */
#include "toolkit/getpw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "toolkit/words.h"

namespace {

TEST(Words, Table) {
  EXPECT_EQ(4421u, sizeof pass);
  EXPECT_EQ('\0', pass[4420]);
  EXPECT_EQ(4420u, strlen(pass));
  std::set<std::string> seen;
  for (int w = 0; w < PWWORDS; w++) {
    std::string word(pass + 4 * w, 4);
    for (char c : word)
      ASSERT_TRUE(c >= 'A' && c <= 'Z') << w;
    EXPECT_TRUE(seen.insert(word).second) << word;
  }
  struct {
    int w;
    const char* word;
  } known[] = {{0, "ABBE"}, {3, "ACID"}, {4, "ACHE"}, {260, "EVIL"}, {263, "EMUS"},
               {555, "MEMO"}, {1000, "TIED"}, {1104, "ZINC"}};
  for (auto& k : known)
    EXPECT_EQ(k.word, std::string(pass + 4 * k.w, 4)) << k.w;
}

std::vector<uint32_t> DRAWS;
size_t NEXT;
uint32_t SCRIPTED() { return DRAWS[NEXT++]; }

TEST(Getpw, WordsFromTheSource) {
  // The largest multiple of 1105 below 2^32; draws from there on are drawn again.
  const uint32_t limit = uint32_t((uint64_t(1) << 32) - (uint64_t(1) << 32) % 1105);
  struct Case {
    std::vector<uint32_t> draws;
    const char* want;
  } cases[] = {
      {{0, 1104}, "ABBEZINC"},
      {{1105, 1105 + 3}, "ABBEACID"},
      {{1104, 1104}, "ZINCZINC"},          // the same word may fill both halves
      {{limit, 0xffffffffu, 3, limit - 1}, "ACIDZINC"},  // draws at the limit are redrawn
  };
  for (auto& c : cases) {
    DRAWS = c.draws;
    NEXT = 0;
    SETPWSOURCE(SCRIPTED);
    char* pw = GETPW();
    EXPECT_STREQ(c.want, pw);
    // The count proves the redraws: the last case uses four numbers, throws away the first two,
    // and makes words 3 and 1104 from the others.
    EXPECT_EQ(c.draws.size(), NEXT);
  }
  SETPWSOURCE(nullptr);
}

TEST(Getpw, RealSource) {
  char* first = GETPW();
  std::string a = first;
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    char* pw = GETPW();
    EXPECT_EQ(first, pw);  // one static buffer
    ASSERT_EQ(8u, strlen(pw));
    for (int h = 0; h < 2; h++) {
      bool found = false;
      for (int w = 0; w < PWWORDS && !found; w++)
        found = memcmp(pass + 4 * w, pw + 4 * h, 4) == 0;
      EXPECT_TRUE(found) << pw;
    }
    seen.insert(pw);
  }
  // The margin allows for chance repeats: 200 passwords form 19,900 pairs, so about 0.016 repeats
  // are expected.
  EXPECT_GT(seen.size(), 190u);  // 200 draws from 1,221,025 passwords
}

}  // namespace
