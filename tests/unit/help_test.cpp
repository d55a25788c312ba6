// The two screens built from windows: the help screen of F1 and the start-up
// splash. The fake keyboard throws when a key is read that the test did not
// queue, which stops either screen while its window is still open.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/screen.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

using Screen = std::vector<uint8_t>;

// Copies characters and attributes alike, so comparing two snapshots catches a changed colour as
// well as a changed letter.
Screen snapshot() {
    return Screen(video_mem, video_mem + kVideoBytes);
}

// Rows count from 1 and both ends are included. A row is 160 bytes, 80 cells of character and
// attribute, so rows 20 to 25 are bytes 3040 up to, but not including, 4000.
Screen rows_of(const Screen& s, int from, int to) {
    return Screen(s.begin() + (from - 1) * 160, s.begin() + to * 160);
}

// Letters repeat every 26 cells and attributes every 97. The two have no common factor, so a pair
// recurs only after 2522 cells and no two of the 2000 cells in 25 rows are alike: anything put
// back in the wrong place shows.
void fill_pattern() {
    for (int i = 0; i < kVideoBytes; i += 2) {
        video_mem[i] = static_cast<uint8_t>('a' + (i / 2) % 26);
        video_mem[i + 1] = static_cast<uint8_t>(1 + (i / 2) % 97);
    }
    video_touch();
}

// Rows 20-25 as they were before the screen opened, checked at every frame
// of the opening animation.
Screen lower_rows;
int lower_rows_changed = 0;
// Runs as the frame hook. The test must fill lower_rows before it sets the hook, or every frame
// counts as a change. It counts instead of asserting, so one check after the screen returns or
// throws covers the whole animation.
void check_lower_rows() {
    if (rows_of(snapshot(), 20, 25) != lower_rows) ++lower_rows_changed;
}

std::vector<int> frame_colors;  // attribute of each explode frame's corner
// Finds the first cell, in reading order, that holds 201, the double-line top left corner of
// CP437. A frame without one records -1, so there is still one entry per frame and the colour
// check fails on it.
void record_frame_color() {
    const Screen s = snapshot();
    for (int i = 0; i < kVideoBytes; i += 2)
        if (s[i] == 201) {
            frame_colors.push_back(s[i + 1]);
            return;
        }
    frame_colors.push_back(-1);
}

// A screen stopped by the keyboard's exception leaves its window open, so the windows are reset
// both before and after each test.
class WindowScreensTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        win_reset();
        frame_colors.clear();
        lower_rows_changed = 0;
    }
    void TearDown() override {
        // The hook is a global and would otherwise still be set when the next test opens a window.
        win_explode_frame_hook = nullptr;
        win_reset();
    }
};

// Row, then the text from column 2 as it must stand.
const std::pair<int, std::string> kHelpRows[] = {
    {2, "           F1|HELP                    F2|LOG QSO,SEND TIMEDATE"},
    {3, "           F3|PRINTER ON/OFF          F4|AUTO C/R"},
    {4, "           F5|RX FILE                 F6|TX FILE "},
    {5, "           F7|RECEIVE                 F8|TRANSMIT "},
    {6, "           F9| +? (OVER)             F10|ID BOTH CALLS"},
    {7, ""},
    {8, "       ALT-F1|AMTOR ARQ LISTEN    ALT-F2|AMTOR ARQ TRANSMIT"},
    {9, "       ALT-F3|AMTOR MODE SELECT   ALT-F4|ASCII MODE SELECT"},
    {10, "       ALT-F5|RTTY MODE SELECT    ALT-F6|CW MODE SELECT"},
    {11, "       ALT-F7|ENTER YOUR CALL ETC ALT-F8|ENTER HIS CALL"},
    {12, "       ALT-F9| ^C (BREAK)         ALT-F10|CALL CQ AND ID"},
    {13, ""},
    {14, "       HOME-7|EXIT TO DOS           INS-0|FORCES LF IN RECEIVE"},
    {15, "        DEL-.|FORCES LETTERS SHIFT IN RECEIVE       "},
    {16, "  TX FILE CHARS:  ~T = DATE/TIME  ~D = DROP LINK  ~I = SEND ID"},
    {17, ""},
    {18, ""},
};

TEST_F(WindowScreensTest, HelpShowsTheCommandListWhileItWaits) {
    ts.prof.status_color = 3;
    // With the screen full of letters, the blank rows of the table pass only if the window really
    // cleared them.
    fill_pattern();
    lower_rows = rows_of(snapshot(), 20, 25);
    win_explode_frame_hook = check_lower_rows;

    EXPECT_THROW(help_show(), std::runtime_error);  // no key queued: stopped at the first read

    EXPECT_EQ(win_count, 1);
    for (const auto& [row, text] : kHelpRows) {
        SCOPED_TRACE(row);
        // Columns 2 to 79 are the 78 cells inside the frame, and the text is padded to fill them.
        // No text in the table may be longer than 78, because the subtraction is unsigned.
        EXPECT_EQ(screen_text(row, 2, 79), text + std::string(78 - text.size(), ' '));
        for (int col = 2; col <= 79; ++col) {
            // Attribute 11 is expected everywhere but in this one cell, a blank in attribute 0. It
            // accounts for the cursor standing at column 3 of row 17 below.
            const int want = (row == 17 && col == 2) ? 0 : 11;  // the hidden space
            ASSERT_EQ(screen_attr(row, col), want) << col;
        }
    }
    // The corners, 201 and 188 in CP437, place the window on rows 1 to 19. That is why rows 20 to
    // 25 must stay as they were.
    EXPECT_EQ(screen_char(1, 1), 201);
    EXPECT_EQ(screen_char(19, 80), 188);
    EXPECT_EQ(screen_attr(19, 80), 11);
    EXPECT_EQ(cursor_row(), 17);
    EXPECT_EQ(cursor_col(), 3);
    // Foreground 0 on background 3, the status colour set above: 48.
    EXPECT_EQ(scr_attr, 0 + 16 * 3);
    EXPECT_EQ(lower_rows_changed, 0);
    EXPECT_EQ(rows_of(snapshot(), 20, 25), lower_rows);
}

// The first read takes the "a" and a second read finds the queue empty and throws, so one ordinary
// key is not enough to close the screen.
TEST_F(WindowScreensTest, HelpStaysOpenAfterOneOrdinaryKey) {
    fill_pattern();
    fake_keys_push("a");
    EXPECT_THROW(help_show(), std::runtime_error);
    EXPECT_EQ(win_count, 1);
    EXPECT_EQ(screen_text(2, 2, 18), "           F1|HEL");
}

// An extended key is read as two bytes, 0 and then its code. One press of F1 or Home therefore
// closes the screen just as two letters do.
TEST_F(WindowScreensTest, HelpClosesAfterTwoKeyReadsAndRestoresTheScreen) {
    struct Case {
        const char* what;
        void (*queue)();
    };
    const Case cases[] = {
        {"F1 once", [] { fake_keys_push_ext(59); }},
        {"Home once", [] { fake_keys_push_ext(71); }},
        {"two letters", [] { fake_keys_push("ab"); }},
        {"space and Enter", [] { fake_keys_push(" \r"); }},
        {"Enter, then F1 read whole",
         [] {
             // Enter is the first read and the 0 of F1 the second. The code 59 must be taken as
             // well, or two keys would be left instead of one.
             fake_keys_push("\r");
             fake_keys_push_ext(59);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill_pattern();
        // Puts the cursor away from 1,1, so that finding it there afterwards is the work of the
        // screen and not of the starting position.
        scr_goto(9, 40);
        const Screen before = snapshot();
        lower_rows = rows_of(before, 20, 25);
        lower_rows_changed = 0;
        win_explode_frame_hook = check_lower_rows;
        c.queue();
        fake_keys_push("z");  // must still be there afterwards
        const size_t sent = fake_com_sent.size();

        help_show();

        EXPECT_EQ(fake_keys_left(), 1u);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(lower_rows_changed, 0);
        EXPECT_EQ(cursor_row(), 1);
        EXPECT_EQ(cursor_col(), 1);
        EXPECT_EQ(win_count, 0);
        EXPECT_EQ(fake_com_sent.size(), sent);
        // Shows that the key left over is the sentinel, and empties the queue for the next case.
        EXPECT_EQ(key_get(), 'z');
    }
}

TEST_F(WindowScreensTest, SplashOpensSixColouredWindowsThenShowsItsTexts) {
    // A cleared screen holds no stray 201 that record_frame_color could take for a window's
    // corner.
    scr_clear();
    win_explode_frame_hook = record_frame_color;

    EXPECT_THROW(splash_show(), std::runtime_error);  // waiting for its key

    // Seven openings of 14 frames each, in colours 9 to 15 on black.
    ASSERT_EQ(frame_colors.size(), 7u * 14u);
    // Frame 30, for example, is k = 2 and f = 2, in the third opening, and must have colour 11.
    for (int k = 0; k < 7; ++k)
        for (int f = 0; f < 14; ++f) ASSERT_EQ(frame_colors[k * 14 + f], 9 + k) << k << "/" << f;
    EXPECT_EQ(win_count, 1);

    struct Text {
        int row, col;
        std::string text;
    };
    const Text texts[] = {
        {10, 30, "QSOBENCH  Version 1.985"},
        {11, 30, "FOR THE AEA AMT-1 T.U. "},
        {13, 30, "Use F1 for command list"},
        {15, 29, "(hit RETURN key to begin) "},
        {21, 2, "If the desktop takes a key: Esc 1 .. Esc 0 for F1 .. F10, Esc s 1 .. 0 for"},
        {22, 2, "Shift-F1 .. F10, Esc Esc 1 .. 0 for Alt-F1 .. F10 (or Esc, then the F-key)."},
        {23, 2, "PgUp/PgDn page through received text, End returns.  Home or Ctrl-C ends."},
        {24, 2, "QSOBENCH is free software; reports of faults to its issue tracker, please."},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        // The version line starts at column 30 and has 23 characters, so it ends at column 52 and
        // column 53 must be blank.
        const int last = t.col + static_cast<int>(t.text.size()) - 1;
        EXPECT_EQ(screen_text(t.row, t.col, last), t.text);
        EXPECT_EQ(screen_char(t.row, last + 1), ' ');  // and nothing more follows
        for (int col = t.col; col <= last; ++col) ASSERT_EQ(screen_attr(t.row, col), 15);
        EXPECT_LT(last, 80);  // inside the frame
    }
    EXPECT_EQ(screen_char(1, 1), 201);
    EXPECT_EQ(screen_char(25, 80), 188);
}

// Unlike the help screen, one read is enough here, and an F-key counts as one because its code is
// taken along with the 0.
TEST_F(WindowScreensTest, SplashClosesAfterOneKeyRead) {
    struct Case {
        const char* what;
        void (*queue)();
        size_t left;  // keys still queued afterwards, the sentinel included
    };
    const Case cases[] = {
        {"Enter", [] { fake_keys_push("\r"); }, 1},
        {"a letter", [] { fake_keys_push("x"); }, 1},
        {"F1, read whole", [] { fake_keys_push_ext(59); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole loop, so each case resets the windows, the colour and the
        // screen itself.
        win_reset();
        scr_set_color(7, 0);
        scr_clear();
        const Screen cleared = snapshot();
        c.queue();
        fake_keys_push("z");

        splash_show();

        EXPECT_EQ(fake_keys_left(), c.left);
        EXPECT_EQ(win_count, 0);
        EXPECT_EQ(snapshot(), cleared);
        EXPECT_EQ(cursor_row(), 1);
        EXPECT_EQ(cursor_col(), 1);
        while (fake_keys_left() > 0) key_get();
    }
}

}  // namespace
