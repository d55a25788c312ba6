// The program needs 80 x 24 cells: a smaller terminal shows a notice until it
// is resized, a larger one shows the screen at its top left, and one of
// exactly 24 rows shows it without row 19, which is blank by design.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

TEST(ScreenSize, TooSmallShowsANoticeUntilResized) {
    Options opt;
    opt.rows = 23;
    Session s(opt);
    s.write_profile();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_screen_contains("80 x 24"));

    // The program went on running: the splash is there once the size fits.
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));

    s.resize(24, 79);
    ASSERT_TRUE(s.wait_screen_contains("80 x 24"));

    s.resize(30, 100);
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    EXPECT_EQ(s.cell(20, 80).bg, pc_color_xterm256(2));
    for (int row = 26; row <= 30; ++row) EXPECT_EQ(s.row_text(row), std::string(100, ' '));
    EXPECT_EQ(s.text_at(20, 81, 20), std::string(20, ' '));

    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

std::string padded(const std::string& text) {
    return text + std::string(80 - text.size(), ' ');
}

// Starts on a 24-row terminal and waits for the idle main loop, as
// start_with_profile does on 25 rows: the status row is on row 19 there.
bool start_on_24_rows(Session& s) {
    s.write_profile();
    if (!s.start()) return false;
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985")) return false;
    s.key("Enter");
    if (!s.wait_text(19, 48, "AUTO C/R")) return false;
    if (!s.wait_tu_contains("\x1bIDKAB\r\n")) return false;
    s.tu_clear();
    return true;
}

Options rows(int n) {
    Options opt;
    opt.rows = n;
    return opt;
}

TEST(ScreenSize, TwentyFourRowsLeaveOutRowNineteen) {
    Session s(rows(24));
    ASSERT_TRUE(start_on_24_rows(s));
    s.tu_send("FIRST ROW\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "FIRST ROW"));
    std::string lines;
    for (int n = 2; n <= 18; ++n) lines += "ROW " + std::to_string(n) + "\r\n";
    s.tu_send(lines + "LAST");
    ASSERT_TRUE(s.wait_text(18, 1, padded("LAST")));  // the receive region's bottom row
    EXPECT_EQ(s.text_at(17, 1, 6), "ROW 18");
    // The status row (20) on 19, the prompt row (21) on 20, the typing
    // region (22-25) on 21-24.
    EXPECT_EQ(s.cell(19, 1).bg, pc_color_xterm256(2));
    EXPECT_EQ(s.cell(19, 80).bg, pc_color_xterm256(2));
    s.type("abc");
    ASSERT_TRUE(s.wait_text(21, 1, "abc"));
    EXPECT_EQ(s.cursor(), (Pos{21, 4}));
    s.key("F5");
    ASSERT_TRUE(s.wait_text(20, 20, "Enter filename: RCVDAUTO.TXT"));
    s.type("\r");
    ASSERT_TRUE(s.wait_text(20, 20, "Delete old file? <Y or N>: "));
    s.type("N");
    ASSERT_TRUE(s.wait_for([&] { return s.text_at(20, 20, 6) != "Delete"; }, "the dialog's end"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// LINES and COLUMNS stand for the terminal's own size, as for any curses
// program; a value that is not a size is passed over.
struct EnvSizeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int status_row;  // where the status row shows on the 25-row terminal; 0: the notice
};

void PrintTo(const EnvSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvSize : public ::testing::TestWithParam<EnvSizeCase> {};

TEST_P(EnvSize, StandsForTheTerminalsSize) {
    const EnvSizeCase& c = GetParam();
    Options opt;
    opt.env = c.env;
    Session s(opt);
    s.write_profile();
    ASSERT_TRUE(s.start());
    if (c.status_row == 0) {
        ASSERT_TRUE(s.wait_screen_contains("80 x 24"));
    } else {
        ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
        s.key("Enter");
        ASSERT_TRUE(s.wait_text(c.status_row, 48, "AUTO C/R"));
    }
    s.key("Ctrl-C");  // ends the program from the splash behind the notice too
    EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvSize,
    ::testing::Values(EnvSizeCase{"LinesTwentyFour", {{"LINES", "24"}}, 19},
                      EnvSizeCase{"ColumnsTooFew", {{"COLUMNS", "79"}}, 0},
                      EnvSizeCase{"NotANumber", {{"LINES", "24x"}, {"COLUMNS", "-80"}}, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenSize, HelpWindowOnTwentyFourRowsLosesOnlyItsBottomFrameLine) {
    Session s(rows(24));
    ASSERT_TRUE(start_on_24_rows(s));
    s.key("F1");
    ASSERT_TRUE(
        s.wait_text(2, 2, "           F1|HELP                    F2|LOG QSO,SEND TIMEDATE"));
    ASSERT_TRUE(
        s.wait_text(16, 2, "  TX FILE CHARS:  ~T = DATE/TIME  ~D = DROP LINK  ~I = SEND ID"));
    EXPECT_EQ(s.text_at(1, 1, 1), "\u2554");                        // the top frame line
    EXPECT_EQ(s.text_at(18, 1, 1), "\u2551");                       // a side of the frame on row 18
    EXPECT_EQ(s.cell(19, 1).bg, pc_color_xterm256(2)) << s.dump();  // then the status row
    s.key("F1");  // an extended key alone closes the help
    ASSERT_TRUE(s.wait_text(2, 2, std::string(20, ' ')));
}

TEST(ScreenSize, ResizingBetween24And25RowsWhileTextArrivesSwitchesAtOnce) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    std::string burst;
    for (int n = 1; n <= 300; ++n) burst += "BURST LINE " + std::to_string(n) + "\r\n";
    s.tu_send(burst);
    s.resize(24, 80);
    ASSERT_TRUE(s.wait_text(19, 48, "AUTO C/R"));
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    s.resize(24, 80);
    ASSERT_TRUE(s.wait_text(17, 1, padded("BURST LINE 300"), Ms{10000}));
    ASSERT_TRUE(s.wait_text(19, 48, "AUTO C/R"));
    s.type("xy");
    ASSERT_TRUE(s.wait_text(21, 1, "xy"));
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    ASSERT_TRUE(s.wait_text(22, 1, "xy"));
    EXPECT_EQ(s.text_at(17, 1, 14), "BURST LINE 300");
    EXPECT_EQ(s.row_text(19), padded(""));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ScreenSize, ScrollbackLineStandsOverRowEighteenOnTwentyFourRows) {
    Session s(rows(24));
    ASSERT_TRUE(start_on_24_rows(s));
    std::string lines;
    for (int n = 1; n <= 40; ++n) lines += "LINE " + std::to_string(n) + "\r\n";
    s.tu_send(lines);
    ASSERT_TRUE(s.wait_text(17, 1, padded("LINE 40")));
    s.key("PgUp");
    ASSERT_TRUE(s.wait_text(18, 1, "SCROLLBACK  17 rows up   PgDn/End: back"));
    EXPECT_EQ(s.text_at(1, 1, 7), "LINE 7 ");
    EXPECT_EQ(s.cell(19, 1).bg, pc_color_xterm256(2));  // the status row stays
    s.key("End");
    ASSERT_TRUE(s.wait_text(17, 1, padded("LINE 40")));
    EXPECT_EQ(s.row_text(18), padded(""));
}

}  // namespace
}  // namespace e2e
