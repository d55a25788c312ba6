// The typing path seen from outside: a word reaches the TU only when a space,
// "<" or Enter ends it, and Backspace corrects it before that.
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

struct WordCase {
    const char* name;
    const char* keys;        // typed first; nothing may reach the TU yet
    const char* shown;       // what row 22 then shows from column 1
    const char* terminator;  // the key that ends the word
    const char* sent;        // what the TU then receives, all of it
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordSend : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordSend, WordGoesToTheTuOnlyWhenItEnds) {
    const WordCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.type(c.keys);
    ASSERT_TRUE(s.wait_text(22, 1, c.shown));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.tu_bytes(), "");
    s.type(c.terminator);
    ASSERT_TRUE(s.wait_tu_bytes(c.sent));
}

INSTANTIATE_TEST_SUITE_P(Terminators, WordSend,
                         ::testing::Values(WordCase{"Space", "ab", "ab ", " ", "ab "},
                                           WordCase{"LessThan", "ab", "ab ", "<", "ab<"},
                                           WordCase{"Enter", "ab", "ab ", "\r", "ab\r\n"},
                                           WordCase{"BackspaceCorrects",
                                                    "abc\x7f\x7f"
                                                    "d",
                                                    "ad ", " ", "ad "}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
