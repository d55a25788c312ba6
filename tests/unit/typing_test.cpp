// The typing path: what reaches the TU, and when, and what the transmit region
// shows.
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "screen/screen.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {
// Feeds text to tx_type one character at a time through ts.cur_char, then compares the bytes on
// the fake serial port with the transmit rows of the screen. The expectations rely on typing
// starting at row 22, column 1, unless a test sets ts.tx_row and ts.tx_col first.
class Typing : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
        scr_goto(ts.tx_row, ts.tx_col);
    }
    void type(const std::string& keys) {
        for (char c : keys) {
            ts.cur_char = static_cast<uint8_t>(c);
            tx_type();
        }
    }
};

struct SendCase {
    const char* name;
    const char* keys;
    const char* sent;
    const char* shown;  // row 22 from column 1
};

class TypingSends : public Typing, public ::testing::WithParamInterface<SendCase> {};

TEST_P(TypingSends, WordsLeaveWhenTheyEnd) {
    const SendCase& c = GetParam();
    type(c.keys);
    EXPECT_EQ(fake_com_sent_text(), c.sent);
    EXPECT_EQ(screen_text(22, 1, static_cast<int>(std::strlen(c.shown))), c.shown);
}

// In BackspaceCorrects, abc waits as a word, the two Backspaces leave a, d makes it ad, and the
// space sends it. A word that has gone out can't be taken back, so "ab \b" still sends and shows
// "ab ".
INSTANTIATE_TEST_SUITE_P(
    Cases, TypingSends,
    ::testing::Values(SendCase{"NothingBeforeTheSpace", "ab", "", "ab"},
                      SendCase{"SpaceSendsTheWord", "ab ", "ab ", "ab "},
                      SendCase{"BackspaceCorrects", "abc\b\bd ", "ad ", "ad "},
                      SendCase{"BackspaceAfterASentWordDoesNothing", "ab \b", "ab ", "ab "},
                      SendCase{"BackspaceOnEmptyWordDoesNothing", "\b\bx ", "x ", "x "},
                      SendCase{"ShorterWordAfterALongerOne", "abcdef x ", "abcdef x ", "abcdef x "},
                      SendCase{"LessThanSendsAndShowsGlyph232", "hi<", "hi<", "hi\xE8"},
                      SendCase{"LineFeedIsIgnored", "a\nb ", "ab ", "ab "},
                      SendCase{"ControlCharactersGoWithTheWord", "a\x1b ", "a\x1b ", "a\x1b "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Typing, CarriageReturnSendsCrLfMarksTheLineAndRefreshesTheDate) {
    type("hi\r");
    EXPECT_EQ(fake_com_sent_text(), "hi\r\n");
    EXPECT_EQ(screen_char(22, 3), 13);
    EXPECT_EQ(screen_attr(22, 3), ts.prof.status_color);  // status colour on black
    EXPECT_EQ(screen_text(20, 8, 17), "24.12.1987");
    EXPECT_EQ(ts.tx_row, 23);
    EXPECT_EQ(ts.tx_col, 1);
    EXPECT_EQ(ts.prof.word_len, 0);
}

TEST_F(Typing, LessThanIsBlackOnTheStatusColour) {
    type("<");
    EXPECT_EQ(screen_char(22, 1), 232);
    // The high four bits of an attribute hold the background, so 16 times the colour with nothing
    // added gives black on it.
    EXPECT_EQ(screen_attr(22, 1), 16 * ts.prof.status_color);
    EXPECT_EQ(scr_attr, ts.prof.tx_color);
}

TEST_F(Typing, CarriageReturnAfter79CharactersUsesColumn80) {
    // Text fills columns 1 to 79, which leaves column 80 free for the mark. The return must use it
    // instead of wrapping first, or it would cost a second row.
    type(std::string(79, 'x'));
    type("\r");
    EXPECT_EQ(screen_char(22, 80), 13);
    EXPECT_EQ(ts.tx_row, 23);
}

TEST_F(Typing, WrappedWordBackspacesAcrossTheLineStart) {
    ts.tx_row = 23;
    ts.tx_col = 78;
    type("abcd");  // a b on row 23 (78, 79), c d on row 24
    EXPECT_EQ(screen_text(24, 1, 2), "cd");
    // Erasing d and c leaves the position at column 80 of row 23, one past the last text column.
    // The third Backspace then blanks b in column 79, z takes its place, and y, finding the row
    // full, goes to row 24, column 1.
    type("\b\b");
    EXPECT_EQ(ts.tx_row, 23);
    EXPECT_EQ(ts.tx_col, 80);
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_col(), 80);
    type("\b");
    EXPECT_EQ(screen_char(23, 79), ' ');
    type("z");
    EXPECT_EQ(screen_char(23, 79), 'z');
    type("y ");
    EXPECT_EQ(screen_char(24, 1), 'y');
    EXPECT_EQ(fake_com_sent_text(), "azy ");
}

TEST_F(Typing, BackspaceStopsMovingAtTheRegionTop) {
    ts.tx_row = 22;
    ts.tx_col = 1;
    std::strcpy(ts.word_buf, "abc");
    ts.prof.word_len = 3;  // a word that began above the region, scrolled away
    // The word must shrink even when the cursor has no cell to go back to, or the erased letters
    // would still be sent.
    type("\b\b\b");
    EXPECT_EQ(ts.tx_row, 22);
    EXPECT_EQ(ts.tx_col, 1);
    EXPECT_EQ(ts.prof.word_len, 0);
}

TEST_F(Typing, TransmitRegionScrollsOnlyItsRows) {
    scr_goto(21, 1);
    scr_printf("prompt");
    scr_goto(18, 1);
    scr_printf("receive");
    ts.tx_row = 25;
    ts.tx_col = 79;
    // The p takes the last text column of row 25. The q needs a new row, so the region scrolls: p
    // moves up to row 24 and q starts row 25.
    type("pq");
    EXPECT_EQ(screen_char(24, 79), 'p');
    EXPECT_EQ(screen_char(25, 1), 'q');
    EXPECT_EQ(screen_text(21, 1, 6), "prompt");
    EXPECT_EQ(screen_text(18, 1, 7), "receive");
}

TEST_F(Typing, AmtorExchangesBellAndApostrophe) {
    ts.mode_amtor = 1;
    type("'\x07 ");
    EXPECT_EQ(fake_com_sent_text(), "\x07' ");
    EXPECT_EQ(screen_text(22, 1, 2), "'\x07");
    fake_serial_reset();
    ts.mode_amtor = 0;
    type("'\x07 ");
    EXPECT_EQ(fake_com_sent_text(), "'\x07 ");
}

TEST_F(Typing, AVeryLongWordIsSentAtTheLimitAndNothingIsLost) {
    // Ten characters more than kWordMax force a send before the space arrives, and the joined
    // output must still be the unbroken word.
    std::string word(kWordMax + 10, 'w');
    type(word + " ");
    EXPECT_EQ(fake_com_sent_text(), word + " ");
    EXPECT_EQ(ts.prof.word_len, 0);
}

TEST_F(Typing, DamagedWordLengthNeverIndexesPastTheBuffer) {
    // A length outside the buffer has to be dropped before it serves as an index. The word then
    // starts over, with no stray bytes before it. The second result holds both words because the
    // sent text adds up.
    ts.prof.word_len = -1;  // 65535 from a damaged profile
    type("ok ");
    EXPECT_EQ(fake_com_sent_text(), "ok ");
    ts.prof.word_len = 30000;
    type("go ");
    EXPECT_EQ(fake_com_sent_text(), "ok go ");
}

// ---- The operator's cursor -------------------------------------------------------

// Where the display shows the cursor, 1-based.
std::pair<int, int> shown_cursor() {
    int row, col;
    video_shown_cursor(row, col);
    return {row + 1, col + 1};
}

constexpr char kFullRow[] =
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";  // 79
static_assert(sizeof kFullRow == 80);

struct ShownCase {
    const char* name;
    const char* keys;
    std::pair<int, int> shown;  // where the next typed character goes
};

class TypingShowsTheCursor : public Typing, public ::testing::WithParamInterface<ShownCase> {};

// The BIOS cursor stands after the last character written (after a Backspace
// one column right of the blank it wrote); the shown one where the next goes.
TEST_P(TypingShowsTheCursor, WhereTheNextCharacterGoes) {
    type(GetParam().keys);
    EXPECT_EQ(shown_cursor(), GetParam().shown);
    ts.cur_char = 'Q';
    tx_type();
    const int row = GetParam().shown.first, col = GetParam().shown.second;
    // A full row shows its end; the character goes to the row below.
    if (col == 80)
        EXPECT_EQ(screen_char(row + 1, 1), 'Q');
    else
        EXPECT_EQ(screen_char(row, col), 'Q');
}

// In the Backspace case c is blanked in column 3 and the next character goes there, although the
// BIOS cursor has moved on to column 4.
INSTANTIATE_TEST_SUITE_P(Cases, TypingShowsTheCursor,
                         ::testing::Values(ShownCase{"Typed", "ab", {22, 3}},
                                           ShownCase{"Backspace", "abc\b", {22, 3}},
                                           ShownCase{"CarriageReturn", "ab\r", {23, 1}},
                                           ShownCase{"FullRow", kFullRow, {22, 80}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Typing, ReceivedTextAndTheClockLeaveTheShownCursorAlone) {
    type("ab");
    fake_com_receive("CQ CQ");
    for (int i = 0; i < 5; ++i) rx_poll();
    EXPECT_EQ(screen_text(1, 1, 5), "CQ CQ");
    EXPECT_EQ(cursor_row(), kStatusRow) << "the BIOS cursor follows the clock as before";
    EXPECT_EQ(shown_cursor(), std::make_pair(22, 3));
}

TEST_F(Typing, ConsoleEchoShowsTheCursorAtTheBiosCursor) {
    type("ab");
    // Reading a line at the prompt hands the shown cursor over to the BIOS cursor, so the operator
    // sees it where the echo goes and not after ab.
    scr_goto(kPromptRow, 36);
    fake_keys_push("x\r");
    char line[8] = {};
    con_read_line(line, sizeof line);
    EXPECT_EQ(shown_cursor(), std::make_pair(cursor_row(), cursor_col()));
}

}  // namespace
