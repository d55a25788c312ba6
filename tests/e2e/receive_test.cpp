// The receive path seen from outside: what the TU sends fills rows 1-18, with
// carriage return, line feed and the 79-character line as the program treats
// them, control codes as glyphs or not at all, the clock refreshed by received
// bytes only, and Ins moving the receive cursor down.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

constexpr int kRxColor = 14;  // the profile's received-text colour (yellow)
constexpr int kStatusColor = 2;
constexpr int kBlack = 0;

std::string padded(const std::string& utf8) {
    return utf8 + std::string(static_cast<size_t>(80 - text_cells(utf8)), ' ');
}

struct RxCase {
    const char* name;
    std::string bytes;              // as the TU sends them, to a fresh screen
    std::vector<std::string> rows;  // rows 1, 2, ... then, blanks to column 80
};

void PrintTo(const RxCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceivedText : public ::testing::TestWithParam<RxCase> {};

TEST_P(ReceivedText, LandsWhereTheCursorRulesPutIt) {
    const RxCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.tu_send(c.bytes);
    auto rows_match = [&] {
        for (size_t i = 0; i < c.rows.size(); ++i) {
            if (s.row_text(static_cast<int>(i) + 1) != padded(c.rows[i])) return false;
        }
        return true;
    };
    ASSERT_TRUE(
        s.wait_for(rows_match, "the received text in rows 1-" + std::to_string(c.rows.size())));
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        for (int col = 1; col <= text_cells(c.rows[i]); ++col) {
            const Cell cell = s.cell(row, col);
            if (cell.ch == U' ') continue;
            EXPECT_EQ(cell.fg, pc_color_xterm256(kRxColor)) << "row " << row << ", column " << col;
            EXPECT_EQ(cell.bg, pc_color_xterm256(kBlack)) << "row " << row << ", column " << col;
        }
    }
    // Nothing further down: the text took no more rows than listed.
    for (int row = static_cast<int>(c.rows.size()) + 1; row <= 19; ++row)
        EXPECT_EQ(s.row_text(row), std::string(80, ' ')) << "row " << row;
}

const std::string kFullLine(79, 'A');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedText,
    ::testing::Values(
        RxCase{"CrLfStartsTheNextLine", "ONE\r\nTWO", {"ONE", "TWO"}},
        RxCase{"CrAloneOverwritesTheLine", "HELLO\rJE", {"JELLO"}},
        RxCase{"LfAloneKeepsTheColumn", "AB\nC", {"AB", "  C"}},
        RxCase{"EightiethCharacterWraps", kFullLine + "BC", {kFullLine, "BC"}},
        RxCase{"CrLfAfterAFullLineMovesOneRow", kFullLine + "\r\nB", {kFullLine, "B"}},
        // The line feed, then the wrap of the column that reached 80.
        RxCase{"LfAfterAFullLineMovesTwoRows", kFullLine + "\nB", {kFullLine, "", "B"}},
        RxCase{"Codes0To6NeitherShownNorMoving",
               std::string("A\x00\x01\x02\x03\x04\x05\x06"
                           "B",
                           9),
               {"AB"}},
        // Bell, backspace, tab, form feed, escape and delete are shown as
        // their glyphs and take a column each, like letters.
        RxCase{"ControlCodesShowAsGlyphs",
               "\x07\x08\x09\x0c\x1b\x7f"
               "Z",
               {"•◘○♀←⌂Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The status row's clock shows the current minute with nothing received and
// nothing typed: the idle program wakes at the turn of the minute.
TEST(StatusClock, ShowsTheCurrentMinuteWithNothingReceived) {
    Options opt;
    opt.faketime = "@2024-03-05 12:34:57";  // running from there
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(s.wait_text(20, 2, "1235Z", Ms{30000}));
    EXPECT_EQ(s.row_text(1), std::string(80, ' '));
}

TEST(ReceiveRegion, FillsAndScrollsRows1To18Only) {
    Options opt;
    opt.faketime = "2024-03-05 12:00:00";
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    s.type("ab");  // something in the transmit region that must stay put
    ASSERT_TRUE(s.wait_text(22, 1, "ab"));
    const std::vector<Cell> before = cells_outside_receive_region(s);

    // 20 lines: the line feed after the 18th scrolls, and so on.
    std::string text;
    for (int n = 1; n <= 20; ++n) {
        char line[16];
        std::snprintf(line, sizeof line, "LINE%02d\r\n", n);
        text += line;
    }
    s.tu_send(text + "LAST");
    std::vector<std::string> rows;
    for (int row = 1; row <= 17; ++row) {
        char line[16];
        std::snprintf(line, sizeof line, "LINE%02d", row + 3);
        rows.push_back(padded(line));
    }
    rows.push_back(padded("LAST"));
    auto shown = [&] {
        for (int row = 1; row <= 18; ++row) {
            if (s.row_text(row) != rows[static_cast<size_t>(row - 1)]) return false;
        }
        return s.text_at(20, 2, 5) == "1200Z";
    };
    ASSERT_TRUE(s.wait_for(shown, "rows 1-17 with lines 4-20, LAST on row 18, the clock"));
    for (int col = 1; col <= 80; ++col) {
        EXPECT_EQ(s.cell(18, col).bg, pc_color_xterm256(kBlack)) << "row 18, column " << col;
    }
    EXPECT_EQ(s.row_text(19), std::string(80, ' '));
    EXPECT_EQ(cells_outside_receive_region(s), before) << s.dump();
}

// A line feed in the full receive region is the terminal's own scroll of rows
// 1-18, not all their cells drawn again: what goes to the terminal stays
// small however full the lines are.
TEST(ReceiveRegion, LineFeedScrollsTheTerminalsRowsInsteadOfRedrawingThem) {
    Options opt;
    opt.faketime = "2024-03-05 12:00:00";
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    std::string text;
    for (int n = 1; n <= 18; ++n) text += std::string(78, static_cast<char>('A' + n)) + "\r\n";
    s.tu_send(text + "LAST");
    ASSERT_TRUE(s.wait_text(18, 1, "LAST"));
    ASSERT_TRUE(s.wait_text(17, 1, std::string(78, 'S')));
    const size_t out0 = s.raw_output().size();

    s.tu_send("\r\nNEXT");
    ASSERT_TRUE(s.wait_text(18, 1, "NEXT"));
    ASSERT_TRUE(s.wait_text(17, 1, "LAST"));
    EXPECT_EQ(s.row_text(1), padded(std::string(78, 'D')));
    EXPECT_EQ(s.row_text(16), padded(std::string(78, 'S')));
    const std::string out = s.raw_output().substr(out0);
    EXPECT_NE(out.find("\x1b[1;18r"), std::string::npos) << "no scroll of rows 1-18";
    EXPECT_LT(out.size(), 200u) << "the moved rows were drawn again";
}

// The clock shows from the start, before any byte arrives, and follows the
// clock at every turn of the main loop: a key, a received byte (one that is
// not shown too), the turn of the minute (above).
TEST(StatusClock, ShowsTheTimeFromTheStartAndAtEveryTurn) {
    Session s(clock_from_file());
    set_clock(s, "@2024-03-05 09:05:30");
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(s.wait_text(20, 2, "0905Z")) << "nothing received yet";
    for (int col = 2; col <= 6; ++col) {
        EXPECT_EQ(s.cell(20, col).fg, pc_color_xterm256(kBlack)) << "column " << col;
        EXPECT_EQ(s.cell(20, col).bg, pc_color_xterm256(kStatusColor)) << "column " << col;
    }

    set_clock(s, "2024-03-05 10:07:30");
    s.type("b");
    ASSERT_TRUE(s.wait_text(20, 2, "1007Z"));

    set_clock(s, "2024-03-05 11:08:30");
    s.tu_send(std::string(1, '\x01'));
    ASSERT_TRUE(s.wait_text(20, 2, "1108Z"));
    EXPECT_EQ(s.row_text(1), std::string(80, ' '));
}

// Ins moves the receive cursor one row down in the same column; past row 18
// it scrolls the receive region.
struct InsCase {
    const char* name;
    std::string before;  // received first; ends with "AB" on row `row`
    int row;             // the row of "AB" once Ins has scrolled, if it did
};

void PrintTo(const InsCase& c, std::ostream* os) {
    *os << c.name;
}

class InsKey : public ::testing::TestWithParam<InsCase> {};

TEST_P(InsKey, MovesTheReceiveCursorOneRowDown) {
    const InsCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.tu_send(c.before);
    ASSERT_TRUE(s.wait_for([&] { return s.screen_text().find("AB") != std::string::npos; },
                           "the received \"AB\""));
    s.key("Ins");
    s.type("x");  // shown once Ins has been handled: keys are taken in order
    ASSERT_TRUE(s.wait_text(22, 1, "x"));
    s.tu_send("C");
    ASSERT_TRUE(s.wait_for(
        [&] { return s.row_text(c.row) == padded("AB") && s.row_text(c.row + 1) == padded("  C"); },
        "\"AB\" with \"C\" below it"));
    EXPECT_EQ(s.row_text(19), std::string(80, ' '));
    EXPECT_EQ(s.tu_bytes(), "") << "Ins sent something to the TU";
}

std::string line_feeds(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "\r\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(Rows, InsKey,
                         ::testing::Values(InsCase{"Row1", "AB", 1},
                                           InsCase{"Row18Scrolls", line_feeds(17) + "AB", 17}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
