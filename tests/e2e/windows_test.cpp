// The two screens drawn in windows, seen from outside: the start-up splash in
// its double-line frame, and the help screen of F1 over rows 1-19, which two
// key reads close and which gives back the screen beneath cell for cell.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

constexpr int kHelpBottom = 19;
constexpr int kWhite = 15;
constexpr int kLightCyan = 11;

// Double-line frame pieces as the terminal shows them (CP437 201, 205, 187,
// 186, 188, 200).
constexpr char32_t kTopLeft = U'\u2554';
constexpr char32_t kHorizontal = U'\u2550';
constexpr char32_t kTopRight = U'\u2557';
constexpr char32_t kVertical = U'\u2551';
constexpr char32_t kBottomRight = U'\u255D';
constexpr char32_t kBottomLeft = U'\u255A';

struct Line {
    int row, col;
    const char* text;
};

const Line kSplashLines[] = {
    {10, 30, "QSOBENCH  Version 1.985"},
    {11, 30, "FOR THE AEA AMT-1 T.U. "},
    {13, 30, "Use F1 for command list"},
    {15, 29, "(hit RETURN key to begin) "},
};

// The help rows from row 2, column 2; rows 7 and 13 are empty.
const Line kHelpLines[] = {
    {2, 2, "           F1|HELP                    F2|LOG QSO,SEND TIMEDATE"},
    {3, 2, "           F3|PRINTER ON/OFF          F4|AUTO C/R"},
    {4, 2, "           F5|RX FILE                 F6|TX FILE "},
    {5, 2, "           F7|RECEIVE                 F8|TRANSMIT "},
    {6, 2, "           F9| +? (OVER)             F10|ID BOTH CALLS"},
    {7, 2, ""},
    {8, 2, "       ALT-F1|AMTOR ARQ LISTEN    ALT-F2|AMTOR ARQ TRANSMIT"},
    {9, 2, "       ALT-F3|AMTOR MODE SELECT   ALT-F4|ASCII MODE SELECT"},
    {10, 2, "       ALT-F5|RTTY MODE SELECT    ALT-F6|CW MODE SELECT"},
    {11, 2, "       ALT-F7|ENTER YOUR CALL ETC ALT-F8|ENTER HIS CALL"},
    {12, 2, "       ALT-F9| ^C (BREAK)         ALT-F10|CALL CQ AND ID"},
    {13, 2, ""},
    {14, 2, "       HOME-7|EXIT TO DOS           INS-0|FORCES LF IN RECEIVE"},
    {15, 2, "        DEL-.|FORCES LETTERS SHIFT IN RECEIVE       "},
    {16, 2, "  TX FILE CHARS:  ~T = DATE/TIME  ~D = DROP LINK  ~I = SEND ID"},
};

// The interior of a full-width window row: the text, blank up to column 79.
std::string interior(const std::string& text) {
    return text + std::string(78 - text.size(), ' ');
}

std::string describe(const Cell& c) {
    std::ostringstream out;
    out << "U+" << std::hex << static_cast<uint32_t>(c.ch) << std::dec << " fg " << c.fg << " bg "
        << c.bg << (c.bold ? " bold" : "") << (c.reverse ? " reverse" : "");
    return out.str();
}

// Every cell of a double-line frame has its glyph, in the given PC colour on
// black. "" when it does, else the first cell that does not.
std::string double_frame_problem(Session& s, int top, int bottom, int pc_fg) {
    auto piece = [&](int row, int col) -> char32_t {
        if (row == top) return col == 1 ? kTopLeft : col == 80 ? kTopRight : kHorizontal;
        if (row == bottom) return col == 1 ? kBottomLeft : col == 80 ? kBottomRight : kHorizontal;
        return kVertical;
    };
    for (int row = top; row <= bottom; ++row) {
        for (int col = 1; col <= 80; ++col) {
            if (row != top && row != bottom && col != 1 && col != 80) continue;
            Cell want{piece(row, col), pc_color_xterm256(pc_fg), pc_color_xterm256(0)};
            Cell got = s.cell(row, col);
            if (got.ch != want.ch || got.fg != want.fg || got.bg != want.bg) {
                return "frame at row " + std::to_string(row) + ", column " + std::to_string(col) +
                       ": " + describe(got) + ", want " + describe(want);
            }
        }
    }
    return "";
}

// All cells of rows first..last, glyph and colours.
using Cells = std::vector<Cell>;

Cells cells_of(Session& s, int first, int last, int first_col = 1) {
    Cells out;
    for (int row = first; row <= last; ++row) {
        for (int col = first_col; col <= 80; ++col) out.push_back(s.cell(row, col));
    }
    return out;
}

std::string first_difference(const Cells& before, const Cells& after, int first_row,
                             int first_col = 1) {
    const int width = 81 - first_col;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        int row = first_row + static_cast<int>(i) / width;
        int col = first_col + static_cast<int>(i) % width;
        return "row " + std::to_string(row) + ", column " + std::to_string(col) + ": was " +
               describe(before[i]) + ", now " + describe(after[i]);
    }
    return before.size() == after.size() ? "" : "different sizes";
}

// The help rows, and the black-on-black space at row 17, column 2 that the
// help writes last to park the cursor.
bool help_shown(Session& s) {
    for (const Line& line : kHelpLines) {
        if (s.text_at(line.row, line.col, 78) != interior(line.text)) return false;
    }
    return s.cell(17, 2) == Cell{U' ', pc_color_xterm256(0), pc_color_xterm256(0)};
}

// ---- Splash -------------------------------------------------------------------------

TEST(Splash, TextsInABrightWhiteDoubleLineFrame) {
    Session s;
    s.write_profile();
    ASSERT_TRUE(s.start());
    for (const Line& line : kSplashLines) ASSERT_TRUE(s.wait_text(line.row, line.col, line.text));
    // Rows 21-24, where a new operator looks first, carry the Esc routes for
    // the keys a desktop takes; the notice on row 24 is written last.
    ASSERT_TRUE(s.wait_text(24, 2, "QSOBENCH is free software; reports of faults to its issue"));
    EXPECT_EQ(double_frame_problem(s, 1, 25, kWhite), "") << s.dump();
    for (const Line& line : kSplashLines) {
        Cell c = s.cell(line.row, line.col);
        EXPECT_EQ(c.fg, pc_color_xterm256(kWhite)) << "row " << line.row;
        EXPECT_EQ(c.bg, pc_color_xterm256(0)) << "row " << line.row;
    }
    EXPECT_EQ(s.text_at(21, 2, 74),
              "If the desktop takes a key: Esc 1 .. Esc 0 for F1 .. F10, Esc s 1 .. 0 for");
    EXPECT_EQ(s.text_at(22, 2, 75),
              "Shift-F1 .. F10, Esc Esc 1 .. 0 for Alt-F1 .. F10 (or Esc, then the F-key).");
    EXPECT_EQ(s.text_at(23, 2, 72),
              "PgUp/PgDn page through received text, End returns.  Home or Ctrl-C ends.");
    for (int row : {2, 9, 12, 14, 20}) {
        EXPECT_EQ(s.text_at(row, 2, 78), std::string(78, ' ')) << "row " << row;
    }
}

// Six windows open and close in colours 9 to 14 before the white one stays;
// each must have reached the terminal in its colour, in that order.
TEST(Splash, AnimationShowsTheSixColoursInTurn) {
    Session s;
    s.write_profile();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    const std::string raw = s.raw_output();
    size_t from = 0;
    for (int color = 9; color <= 15; ++color) {
        const std::string sgr = "38;5;" + std::to_string(pc_color_xterm256(color)) + "m";
        size_t at = raw.find(sgr, from);
        ASSERT_NE(at, std::string::npos) << "colour " << color << " never drawn after the "
                                         << "previous one";
        from = at;
    }
}

// An extended key ends the splash and is taken whole: nothing of it reaches
// the typing path (F1's code, 59, would be ";").
TEST(Splash, ExtendedKeyAtTheSplashIsTakenWhole) {
    Session s;
    s.write_profile();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("F1");
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    ASSERT_TRUE(s.wait_tu_contains("\x1bIDKAB\r\n"));
    s.tu_clear();
    s.type("k ");
    ASSERT_TRUE(s.wait_tu_bytes("k "));
    // The screen is drawn at the wait after the word went out: waited for.
    EXPECT_TRUE(s.wait_text(22, 1, "k   "));
}

// ---- Help ---------------------------------------------------------------------------

// Fills the receive region: 20 lines, so that it has scrolled, of different
// lengths, with glyphs from the upper half of the character set and control
// codes shown as glyphs. The last line ends in "END" and no line end.
void fill_receive_region(Session& s) {
    std::string text;
    int last_len = 0;
    for (int i = 1; i <= 20; ++i) {
        size_t line_start = text.size();
        char head[16];
        snprintf(head, sizeof head, "RX %02d ", i);
        text += head;
        for (int k = 0; k < i * 3; ++k) text += static_cast<char>(0xB0 + (i + k) % 0x40);
        text += i % 4 == 0 ? "\x10\x1a\x7f" : "abc";
        last_len = static_cast<int>(text.size() - line_start);
        if (i < 20) text += "\r\n";
    }
    text += "END";
    s.tu_send(text);
    ASSERT_TRUE(s.wait_text(18, 1, "RX 20 "));
    ASSERT_TRUE(s.wait_text(18, last_len + 1, "END"));
}

struct CloseCase {
    const char* name;
    const char* first;   // a key name, or the text of an ordinary key
    const char* second;  // nullptr: the first key alone must close the help
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

void press(Session& s, const char* key) {
    bool named = std::string(key).size() > 1;
    if (named) {
        s.key(key);
    } else {
        s.type(key);
    }
}

class HelpClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(HelpClose, RestoresTheScreenAndTheKeysGoNowhere) {
    const CloseCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_NO_FATAL_FAILURE(fill_receive_region(s));
    s.type("ab");  // a pending word: what the help keys must not join
    ASSERT_TRUE(s.wait_text(22, 1, "ab "));
    const Cells upper = cells_of(s, 1, kHelpBottom);
    const Cells status = cells_of(s, 20, 20, 8);  // the clock may change
    const Cells lower = cells_of(s, 21, 25);

    s.key("F1");
    ASSERT_TRUE(s.wait_for([&] { return help_shown(s); }, "the help rows"));
    EXPECT_EQ(double_frame_problem(s, 1, kHelpBottom, kLightCyan), "") << s.dump();
    for (const Line& line : kHelpLines) {
        if (*line.text == 0) continue;
        Cell c0 = s.cell(line.row, line.col + 2);
        EXPECT_EQ(c0.fg, pc_color_xterm256(kLightCyan)) << "row " << line.row;
        EXPECT_EQ(c0.bg, pc_color_xterm256(0)) << "row " << line.row;
    }
    EXPECT_EQ(first_difference(status, cells_of(s, 20, 20, 8), 20, 8), "");
    EXPECT_EQ(first_difference(lower, cells_of(s, 21, 25), 21), "");

    press(s, c.first);
    if (c.second) {
        // One ordinary key is one of the two reads: the help stays.
        ASSERT_TRUE(s.tu_quiet_for(Ms{300}));
        ASSERT_TRUE(help_shown(s)) << "closed by one ordinary key\n" << s.dump();
        press(s, c.second);
    }
    ASSERT_TRUE(
        s.wait_for([&] { return first_difference(upper, cells_of(s, 1, kHelpBottom), 1) == ""; },
                   "rows 1-19 as before the help"))
        << first_difference(upper, cells_of(s, 1, kHelpBottom), 1);
    EXPECT_EQ(first_difference(status, cells_of(s, 20, 20, 8), 20, 8), "");
    EXPECT_EQ(first_difference(lower, cells_of(s, 21, 25), 21), "");
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.tu_bytes(), "");
    // The keys joined neither the word nor the screen: the space sends "ab ".
    s.type(" ");
    ASSERT_TRUE(s.wait_tu_bytes("ab "));
    ASSERT_TRUE(s.tu_quiet_for(Ms{150}));
    EXPECT_EQ(s.text_at(22, 1, 10), "ab        ");
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpClose,
                         ::testing::Values(CloseCase{"F1", "F1", nullptr},
                                           // Its code would send ESC "A" if it were dispatched.
                                           CloseCase{"AltF3", "Alt-F3", nullptr},
                                           CloseCase{"Del", "Del", nullptr},
                                           CloseCase{"TwoLetters", "x", "y"},
                                           CloseCase{"TwoSpaces", " ", " "},
                                           CloseCase{"TwoEnters", "\r", "\r"},
                                           // F1 after Enter is the second read, taken whole.
                                           CloseCase{"EnterThenF1", "\r", "F1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Help, TextReceivedWhileOpenIsShownAfterItCloses) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.tu_send("FIRST LINE\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "FIRST LINE"));
    s.key("F1");
    ASSERT_TRUE(s.wait_for([&] { return help_shown(s); }, "the help rows"));
    s.tu_send("HELLO");
    ASSERT_TRUE(s.tu_quiet_for(Ms{300}));
    EXPECT_TRUE(help_shown(s)) << "received text was drawn over the help\n" << s.dump();
    EXPECT_EQ(s.screen_text().find("HELLO"), std::string::npos) << s.dump();

    s.key("F1");
    ASSERT_TRUE(s.wait_text(2, 1, "HELLO "));
    EXPECT_EQ(s.text_at(1, 1, 11), "FIRST LINE ");
    EXPECT_EQ(s.cell(2, 1).fg, pc_color_xterm256(14));
    EXPECT_EQ(s.text_at(3, 1, 80), std::string(80, ' '));
}

}  // namespace
}  // namespace e2e
