// The terminal's visible cursor stands where the operator's next typed
// character will go: in the typing region while the program waits for typing,
// whatever else moved the PC's cursor meanwhile (a received byte and the clock
// behind it, the status row painted at a profile load, a Backspace); at the
// answer while a prompt or question is being answered.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace e2e {
namespace {

struct CursorCase {
    const char* name;
    void (*act)(Session& s);  // what the operator and the TU do first
    Pos expected;             // where the next typed character goes then
};

void PrintTo(const CursorCase& c, std::ostream* os) {
    *os << c.name;
}

// Types text and waits until row 22 shows it from column 1.
void typed(Session& s, const std::string& text, const std::string& row22) {
    s.type(text);
    ASSERT_TRUE(s.wait_text(22, 1, row22));
}

// A line from the TU, shown at the top of the receive region.
void received(Session& s) {
    s.tu_send("CQ DE DL2XY");
    ASSERT_TRUE(s.wait_text(1, 1, "CQ DE DL2XY"));
}

// F5's first question, the capture file's name, with the name shown.
void file_name_prompt(Session& s) {
    s.key("F5");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: RCVDAUTO.TXT"));
}

// F5's second question, once the name is taken as shown.
void yes_no_question(Session& s) {
    ASSERT_NO_FATAL_FAILURE(file_name_prompt(s));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(21, 20, "Delete old file? <Y or N>: "));
}

const CursorCase kCases[] = {
    {"AfterAProfileLoad", [](Session&) {}, {22, 1}},
    {"AfterTyping", [](Session& s) { typed(s, "ab", "ab "); }, {22, 3}},
    {"AfterAReceivedByte", [](Session& s) { received(s); }, {22, 1}},
    {"AfterAReceivedByteWhileAWordIsTyped",
     [](Session& s) {
         typed(s, "ab", "ab ");
         received(s);
     },
     {22, 3}},
    {"AfterABackspace",
     [](Session& s) {
         typed(s, "abc", "abc");
         s.key("Backspace");
         ASSERT_TRUE(s.wait_text(22, 1, "ab  "));
     },
     {22, 3}},
    {"AfterABackspaceAndAReceivedByte",
     [](Session& s) {
         typed(s, "abc", "abc");
         s.key("Backspace");
         ASSERT_TRUE(s.wait_text(22, 1, "ab  "));
         received(s);
     },
     {22, 3}},
    {"AfterEnter",
     [](Session& s) {
         s.type("ab\r");
         ASSERT_TRUE(s.wait_tu_bytes("ab\r\n"));
         received(s);
     },
     {23, 1}},
    {"AtTheFileNamePrompt", [](Session& s) { file_name_prompt(s); }, {21, 36}},
    {"AtTheFileNamePromptAfterTyping",
     [](Session& s) {
         ASSERT_NO_FATAL_FAILURE(file_name_prompt(s));
         s.type("LOG");
         ASSERT_TRUE(s.wait_text(21, 36, "LOGDAUTO.TXT"));
     },
     {21, 39}},
    {"AtAYesNoQuestion", [](Session& s) { yes_no_question(s); }, {21, 47}},
    {"BackAtTypingAfterTheQuestion",
     [](Session& s) {
         typed(s, "ab", "ab ");
         ASSERT_NO_FATAL_FAILURE(yes_no_question(s));
         s.type("N");  // keep a file that is not there: "File not found"
         ASSERT_TRUE(s.wait_text(21, 20, "File not found"));
     },
     {22, 3}},
};

class OperatorCursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(OperatorCursor, StandsWhereTheNextTypedCharacterGoes) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    GetParam().act(s);
    if (HasFatalFailure()) return;
    const Pos expected = GetParam().expected;
    EXPECT_TRUE(s.wait_for([&] { return s.cursor() == expected; },
                           "the cursor at row " + std::to_string(expected.row) + ", column " +
                               std::to_string(expected.col)));
    EXPECT_TRUE(s.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Moments, OperatorCursor, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The character typed next lands where the cursor stood.
TEST(OperatorCursorThenTyping, TheNextCharacterLandsAtTheCursor) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.type("abc");
    s.key("Backspace");
    ASSERT_TRUE(s.wait_text(22, 1, "ab  "));
    received(s);
    ASSERT_TRUE(s.wait_for([&] { return s.cursor() == Pos{22, 3}; }, "the cursor at 22, 3"));
    s.type("x");
    ASSERT_TRUE(s.wait_text(22, 1, "abx "));
}

}  // namespace
}  // namespace e2e
