// Screen primitives on video memory: cursor rules, runs, scrolls and the
// control characters of formatted output.
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/pc.h"
#include "screen/screen.h"
#include "test_support.h"

namespace {
using ScreenPrimitives = SystemTest;

// A character in column 80 moves the cursor to the start of the next row. In the last cell there
// is no next row, so the cursor stays put; the 't' in the top row would vanish if the screen
// scrolled.
TEST_F(ScreenPrimitives, PutcWrapsAtColumn80AndNeverScrolls) {
    scr_goto(12, 80);
    scr_putc('x');
    EXPECT_EQ(screen_char(12, 80), 'x');
    EXPECT_EQ(cursor_row(), 13);
    EXPECT_EQ(cursor_col(), 1);

    scr_goto(1, 1);
    scr_putc('t');
    scr_goto(25, 80);
    scr_putc('y');
    EXPECT_EQ(screen_char(25, 80), 'y');
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_col(), 80);
    EXPECT_EQ(screen_char(1, 1), 't');  // nothing scrolled
}

// Unlike scr_putc(), formatted output scrolls once the last cell is filled: the A written in row
// 25 ends up in row 24, and row 2 becomes row 1. The new bottom row takes the current colour, 1 *
// 16 + 15 = 0x1F.
TEST_F(ScreenPrimitives, PrintfAtBottomRightScrollsTheWholeScreen) {
    scr_goto(1, 1);
    scr_printf("top");
    scr_goto(2, 1);
    scr_printf("second");
    scr_set_color(15, 1);
    scr_goto(25, 80);
    int n = scr_printf("A");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(screen_char(24, 80), 'A');
    EXPECT_EQ(screen_text(1, 1, 6), "second");
    EXPECT_EQ(screen_text(25), std::string(80, ' '));
    EXPECT_EQ(screen_attr(25, 1), 0x1F);
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_col(), 1);
}

// A start position, a text, and the cursor expected after it, all counted from 1.
struct CursorCase {
    const char* name;
    int row, col;
    const char* text;
    int want_row, want_col;
};

class PrintfCursor : public SystemTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(PrintfCursor, EndsWhereTheRulesSay) {
    const CursorCase& c = GetParam();
    scr_goto(c.row, c.col);
    scr_printf("%s", c.text);
    EXPECT_EQ(cursor_row(), c.want_row);
    EXPECT_EQ(cursor_col(), c.want_col);
}

// A tab moves on by eight columns rather than to a fixed stop: 71 gives 79, while 72 would give 80
// and goes to column 1 of the next row. "abc" from column 79 fills 79 and 80 and puts c in column
// 1, which leaves the cursor in column 2.
INSTANTIATE_TEST_SUITE_P(ControlCharacters, PrintfCursor,
                         ::testing::Values(CursorCase{"LineFeed", 5, 30, "\n", 6, 1},
                                           CursorCase{"CarriageReturn", 5, 30, "ab\r", 5, 1},
                                           CursorCase{"TabFrom72", 3, 72, "\t", 4, 1},
                                           CursorCase{"TabFrom71", 3, 71, "\t", 3, 79},
                                           CursorCase{"BackspaceMovesLeft", 3, 10, "\b", 3, 9},
                                           CursorCase{"BackspaceInColumn1Stays", 3, 1, "\b", 3, 1},
                                           CursorCase{"TextWrapsAtColumn80", 3, 79, "abc", 4, 2},
                                           CursorCase{"NulStops", 3, 1, "", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Formatted output writes a run of plain characters in one go, a character
// alone on its own: the screen and the cursor must end as when the same text
// goes out a character at a time, across row ends, the scroll at the bottom
// and the controls.
struct RunCase {
    const char* name;
    int row, col;
    std::string text;
};

class PrintfRuns : public SystemTest, public ::testing::WithParamInterface<RunCase> {};

// Joins all of video memory, characters and attributes, with the cursor, so one comparison covers
// both. The length is passed because the memory may hold zero bytes.
std::string screen_and_cursor() {
    std::string out(reinterpret_cast<const char*>(video_mem), kVideoBytes);
    return out + "@" + std::to_string(cursor_row()) + "," + std::to_string(cursor_col());
}

TEST_P(PrintfRuns, AsOneCharacterAtATime) {
    const RunCase& c = GetParam();
    scr_set_color(14, 1);
    scr_goto(c.row, c.col);
    scr_printf("%s", c.text.c_str());
    // Taken before reset_all(), which wipes the screen for the second pass. The colour and start
    // position have to be set again after it.
    const std::string whole = screen_and_cursor();
    reset_all();
    scr_set_color(14, 1);
    scr_goto(c.row, c.col);
    for (char ch : c.text) scr_printf("%c", ch);
    EXPECT_EQ(whole, screen_and_cursor());
}

// The starts are chosen around row ends. "abcde" from column 76 ends exactly in 80. 300 characters
// from row 2, column 40 fill 41 cells there, three whole rows, and 19 cells of row 6. From row 25,
// column 71, ten digits fill the last cell, so "tail" comes after a scroll.
INSTANTIATE_TEST_SUITE_P(Texts, PrintfRuns,
                         ::testing::Values(RunCase{"WithinARow", 3, 5, "hello"},
                                           RunCase{"EndsInColumn80", 3, 76, "abcde"},
                                           RunCase{"StartsInColumn80", 3, 80, "xyz"},
                                           RunCase{"OverSeveralRows", 2, 40, std::string(300, 'w')},
                                           RunCase{"ScrollsAtTheBottom", 24, 70,
                                                   std::string(200, 's') + "end"},
                                           RunCase{"FillsTheLastCell", 25, 71, "0123456789tail"},
                                           RunCase{"ControlsAmongRuns", 4, 60,
                                                   "ab\tcd\bef\rgh\nij" + std::string(90, 'k')},
                                           RunCase{"FormFeedThenText", 10, 10, "before\fafter"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The forms scr_printf makes itself (a text alone, "%s", "%40s") and those it
// leaves to the C library give the same cells, cursor and count as the
// library's formatter would.
struct FormCase {
    const char* name;
    const char* format;
    std::string text;
};

class PrintfForms : public SystemTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(PrintfForms, AsTheLibraryFormats) {
    const FormCase& c = GetParam();
    scr_set_color(14, 1);
    scr_goto(3, 5);
    // The text is passed even to a format that has no use for it, which printf rules allow:
    // surplus arguments are ignored.
    const int n = scr_printf(c.format, c.text.c_str());
    const std::string made = screen_and_cursor();

    char expected[kScrFmtBufSize];
    const int wanted = std::snprintf(expected, sizeof expected, c.format, c.text.c_str());
    // snprintf returns the length it wanted, not what fitted. For the 700-character string that is
    // 700, while the buffer keeps one less than its size.
    const int kept = wanted < kScrFmtBufSize ? wanted : kScrFmtBufSize - 1;
    reset_all();
    scr_set_color(14, 1);
    scr_goto(3, 5);
    // The library's result is printed as plain data, so a percent sign left in it is not taken for
    // a conversion again.
    scr_printf("%.*s", kept, expected);
    EXPECT_EQ(made, screen_and_cursor());
    EXPECT_EQ(n, kept);
}

// Widths of 600 and 1000 pad beyond the buffer: "xyz" in 600 has 597 blanks before it, so only
// blanks are kept. "100%% sure" must come out with one percent sign, and a string wider than its
// width is not cut.
INSTANTIATE_TEST_SUITE_P(
    Formats, PrintfForms,
    ::testing::Values(FormCase{"TextAlone", "AUTO C/R", ""},
                      FormCase{"TextAloneWithControls", "ab\tcd\nef\rg", ""},
                      FormCase{"TextWithPercentSign", "100%% sure", ""},
                      FormCase{"OneString", "%s", "hello"}, FormCase{"EmptyString", "%s", ""},
                      FormCase{"StringOverTheBuffer", "%s", std::string(700, 'q')},
                      FormCase{"BlankWidth", "%40s", ""}, FormCase{"StringInAWidth", "%10s", "abc"},
                      FormCase{"StringWiderThanItsWidth", "%3s", "abcdef"},
                      FormCase{"WidthOverTheBuffer", "%600s", "xyz"},
                      FormCase{"WidthOfFourDigits", "%1000s", "y"},
                      FormCase{"LeftAligned", "%-8s|", "ab"},
                      FormCase{"StringAmongText", "= %s WPM", "20"},
                      FormCase{"TextAfterTheString", "%s.", "end"}),
    [](const auto& info) { return std::string(info.param.name); });

// A vertical line gives the cells, cursor and changed rows that a cursor set
// and a one-cell write for each of its cells in turn give.
TEST_F(ScreenPrimitives, VlineAsOneCellAtATime) {
    struct Case {
        const char* name;
        int row, col, count;  // 1-based start
    };
    const Case cases[] = {
        {"three cells", 5, 10, 3},
        {"the whole height", 1, 1, 25},
        {"past the last row", 20, 80, 10},
        {"on the last row", 25, 40, 1},
        {"no count", 3, 3, 0},
        {"a negative count", 3, 3, -4},
        {"the largest count", 10, 10, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        // Takes and drops the row changes left by the reset, so the next take reports only what
        // the line itself touched.
        video_changes_take();
        scr_set_color(11, 4);
        scr_goto(c.row, c.col);
        scr_vline(c.count, 186);
        const std::string made = screen_and_cursor();
        // Read before the reset, which would add its own changes.
        const uint32_t made_rows = video_changes_take().rows;

        reset_all();
        video_changes_take();
        scr_set_color(11, 4);
        scr_goto(c.row, c.col);
        // Stopping after one screen height keeps the INT_MAX case short. By then each further step
        // would only write the last row again.
        for (int i = 0; i < c.count && i < kScreenRows; ++i) {
            // The BIOS counts from 0 and the cases from 1. Going down from row 20, the seventh
            // cell on is past the screen and lands in row 25.
            bios_set_cursor(c.row - 1 + i, c.col - 1);
            // 0x4B is background 4 * 16 plus foreground 11, the colour set above.
            bios_write_char_attr(186, 0x4B, 1);
        }
        // Past the last row each cell set holds the cursor there and writes
        // that row's cell again.
        if (c.count > kScreenRows) bios_set_cursor(kScreenRows - 1, c.col - 1);
        EXPECT_EQ(made, screen_and_cursor());
        EXPECT_EQ(made_rows, video_changes_take().rows);
    }
}

// The backspace only moves the cursor: it goes back onto the b, and the c then takes that cell.
TEST_F(ScreenPrimitives, BackspaceErasesNothing) {
    scr_goto(3, 1);
    scr_printf("ab\bc");
    EXPECT_EQ(screen_text(3, 1, 2), "ac");
}

TEST_F(ScreenPrimitives, PrintfIsBoundedByItsBuffer) {
    std::string long_text(700, 'q');
    scr_goto(1, 1);
    int n = scr_printf("%s", long_text.c_str());
    EXPECT_EQ(n, kScrFmtBufSize - 1);
    // Six full rows hold 480 characters, so 19 more end in row 7.
    EXPECT_EQ(screen_char(7, 19), 'q');  // 499th character: row 7, column 19
    EXPECT_EQ(screen_char(7, 20), ' ');
}

// The two runs leave the cursor differently: a vertical one stays on its last cell, row 7 of rows
// 5 to 7, while a horizontal one ends just past it, column 7 after columns 3 to 6.
TEST_F(ScreenPrimitives, RunsLeaveTheCursorAtTheirEnds) {
    scr_goto(5, 10);
    scr_vline(3, 186);
    for (int r = 5; r <= 7; ++r) EXPECT_EQ(screen_char(r, 10), 186);
    EXPECT_EQ(screen_char(8, 10), ' ');
    EXPECT_EQ(cursor_row(), 7);
    EXPECT_EQ(cursor_col(), 10);

    scr_goto(5, 3);
    scr_hline(4, 205);
    EXPECT_EQ(screen_text(5, 3, 6), std::string(4, '\xCD'));
    EXPECT_EQ(screen_char(5, 7), ' ');
    EXPECT_EQ(cursor_row(), 5);
    EXPECT_EQ(cursor_col(), 7);
}

// The BIOS writes from the cursor on, wrapping over rows, and stop at the
// screen's last cell whatever the count; the cursor stays where it was.
// Runs of one character, short ones stored cell by cell and longer ones
// copied from a row made for the character: each write, one after another,
// changes exactly its cells, as a cell-by-cell write would.
TEST_F(ScreenPrimitives, BiosCharacterRunsWriteExactlyTheirCells) {
    struct Step {
        const char* name;
        int row, col;  // 0-based, as the BIOS counts
        uint8_t ch, attr;
        int count;
    };
    // The steps run on one screen with no reset between them, so a row kept from an earlier step
    // with another colour or character would show. Counts of 7 and 8 lie on either side of the
    // switch to copying.
    const Step steps[] = {
        {"a short run", 2, 3, 'a', 0x07, 3},
        {"the shortest copied run", 4, 10, 205, 0x1E, 8},
        {"one cell short of it", 5, 10, 205, 0x1E, 7},
        {"a run over three rows", 7, 70, 196, 0x0B, 200},
        {"blanks in a colour", 7, 75, ' ', 0x4F, 12},
        {"the same character in another colour", 4, 0, 205, 0x70, 80},
        {"the first character again", 12, 5, 205, 0x1E, 30},
        {"the whole screen", 0, 0, 'z', 0x02, kScreenRows * kScreenCols},
        {"up to the last cell", 24, 60, 186, 0x3C, 40},
    };
    // A copy of video memory that gets the same writes cell by cell. It carries over from step to
    // step, so cells written earlier must stay intact as well.
    std::vector<uint8_t> model(video_mem, video_mem + kVideoBytes);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        bios_set_cursor(s.row, s.col);
        bios_write_char_attr(s.ch, s.attr, s.count);
        const int first = s.row * kScreenCols + s.col;
        // The last step starts at cell 24 * 80 + 60 = 1980, so only 20 of its 40 characters fit
        // before cell 2000.
        for (int c = first; c < first + s.count && c < kScreenRows * kScreenCols; ++c) {
            model[c * 2] = s.ch;
            model[c * 2 + 1] = s.attr;
        }
        EXPECT_EQ(std::vector<uint8_t>(video_mem, video_mem + kVideoBytes), model);
        // The cursor must not have moved; the 1 is added because the helper counts from 1.
        EXPECT_EQ(cursor_row(), s.row + 1);
        EXPECT_EQ(cursor_col(), s.col + 1);
    }
}

TEST_F(ScreenPrimitives, BiosWritesStopAtTheScreensLastCell) {
    struct Case {
        const char* name;
        int count;
        int want_cells;
    };
    // From the start of row 24 two rows of 80 cells remain, so anything above 160 is cut to 160,
    // and zero or a negative count writes nothing.
    const Case cases[] = {
        {"no count", 0, 0},         {"a negative count", -5, 0},         {"three cells", 3, 3},
        {"past the end", 500, 160}, {"the largest count", INT_MAX, 160},
    };
    // Exactly the 160 characters that fit. For the larger counts the write has to stop at the
    // screen's end, or it would also read beyond this string.
    const std::string chars(kScreenCols * 2, 'y');
    for (const Case& c : cases) {
        for (const bool as_string : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (as_string ? ", a string" : ", one character"));
            video_reset();
            bios_set_cursor(23, 0);  // two rows before the end
            const char want = as_string ? 'y' : 'x';
            if (as_string) {
                bios_write_string(reinterpret_cast<const uint8_t*>(chars.data()), c.count, 0x1E);
            } else {
                bios_write_char_attr('x', 0x1E, c.count);
            }
            int written = 0;
            // Counts over the whole screen, so a character written outside the two rows would
            // raise the total.
            for (int r = 1; r <= kScreenRows; ++r)
                for (int col = 1; col <= kScreenCols; ++col) written += screen_char(r, col) == want;
            EXPECT_EQ(written, c.want_cells);
            // With nothing written, the cell keeps the attribute from the reset and has nothing to
            // compare.
            if (c.want_cells > 0) {
                EXPECT_EQ(screen_attr(24, 1), 0x1E);
            }
            EXPECT_EQ(cursor_row(), 24);
            EXPECT_EQ(cursor_col(), 1);
        }
    }
}

// Function 06h and 07h on rectangles of every kind (the whole width, whose
// rows move as one block, and narrower windows), either way and by any count,
// against the rule cell by cell: inside the rectangle each cell takes the one
// `lines` rows below (06h) or above (07h) it, or a blank in the attribute
// where that row is outside; outside the rectangle nothing changes.
TEST_F(ScreenPrimitives, BiosScrollMovesEachCellAsTheRuleSays) {
    // Function 6 scrolls up and 7 down. The edges count from 0 and belong to the rectangle.
    struct Case {
        const char* name;
        int function, lines, top, left, bottom, right;
    };
    const Case cases[] = {
        {"the receive region up one", 6, 1, 0, 0, 17, 79},
        {"the whole screen up three", 6, 3, 0, 0, 24, 79},
        {"the whole width down two", 7, 2, 20, 0, 24, 79},
        {"the whole width down one", 7, 1, 0, 0, 24, 79},
        {"a window up one", 6, 1, 5, 10, 12, 40},
        {"a window down four", 7, 4, 5, 10, 12, 40},
        {"zero lines blank it", 6, 0, 2, 0, 9, 79},
        {"more lines than rows blank it", 7, 30, 3, 5, 6, 70},
        {"a single row", 6, 1, 10, 0, 10, 79},
    };
    constexpr uint8_t kBlankAttr = 0x4E;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row term keeps cells in different rows apart. With i * 7 alone, a step of one row
        // adds 1120, which is 96 in a byte, and rows eight apart would be equal (8 * 96 = 768 = 3
        // * 256). With it the step is 97, and no two rows match in a column.
        for (int i = 0; i < kVideoBytes; ++i) video_mem[i] = static_cast<uint8_t>(i * 7 + i / 160);
        uint8_t before[kVideoBytes];
        std::memcpy(before, video_mem, sizeof before);
        const int height = c.bottom - c.top + 1;
        // Zero lines, or as many as the height or more, count as the full height, so every source
        // row falls outside and the rectangle is blanked. Rows 2 to 9 with 0 lines give n = 8.
        const int n = c.lines <= 0 || c.lines >= height ? height : c.lines;
        uint8_t want[kVideoBytes];
        std::memcpy(want, before, sizeof want);
        for (int r = c.top; r <= c.bottom; ++r) {
            // Scrolling up takes each row from below, scrolling down from above. For the window of
            // rows 5 to 12 moved down four, row 9 takes row 5, and rows 5 to 8 become blank.
            const int from = c.function == 6 ? r + n : r - n;
            for (int col = c.left; col <= c.right; ++col) {
                uint8_t* cell = &want[r * 160 + col * 2];
                if (from >= c.top && from <= c.bottom) {
                    // Reads from the untouched copy, so the order in which rows are worked out
                    // does not matter.
                    cell[0] = before[from * 160 + col * 2];
                    cell[1] = before[from * 160 + col * 2 + 1];
                } else {
                    cell[0] = ' ';
                    cell[1] = kBlankAttr;
                }
            }
        }
        bios_scroll(c.function, c.lines, kBlankAttr, c.top, c.left, c.bottom, c.right);
        int first_wrong = -1;
        // Only the first wrong byte is looked for, so a bad scroll gives one message with its
        // place instead of one for each byte.
        for (int i = 0; i < kVideoBytes && first_wrong < 0; ++i)
            if (video_mem[i] != want[i]) first_wrong = i;
        // A row is 160 bytes with two to a cell, so the remainder halved is the column. Both
        // numbers count from 0.
        EXPECT_EQ(first_wrong, -1)
            << "row " << first_wrong / 160 << " column " << first_wrong % 160 / 2;
    }
}

TEST_F(ScreenPrimitives, ScrollMovesOnlyItsRectangle) {
    for (int r = 1; r <= 25; ++r) {
        scr_goto(r, 1);
        scr_printf("row%02d", r);
    }
    scr_set_color(14, 0);
    // The last two arguments are the number of lines and the direction, 0 for up and 1 for down.
    // The blank row 18 takes colour 14 on 0, set just before.
    scr_scroll(1, 1, 18, 80, 1, 0);
    EXPECT_EQ(screen_text(1, 1, 5), "row02");
    EXPECT_EQ(screen_text(17, 1, 5), "row18");
    EXPECT_EQ(screen_text(18), std::string(80, ' '));
    EXPECT_EQ(screen_attr(18, 1), 14);
    // The rows below the rectangle keep their text. All have two digits, so to_string() matches
    // the %02d they were written with.
    for (int r = 19; r <= 25; ++r) EXPECT_EQ(screen_text(r, 1, 5), "row" + std::to_string(r));

    // Going down, row 22 is blanked and its text moves to row 23.
    scr_scroll(22, 1, 25, 80, 1, 1);  // down
    EXPECT_EQ(screen_text(22), std::string(80, ' '));
    EXPECT_EQ(screen_text(23, 1, 5), "row22");
}

// The attribute is background * 16 + foreground, so 15 on 1 gives 0x1F. Clearing fills every cell
// with blanks in the current colour, not a default one, and puts the cursor in the top left
// corner.
TEST_F(ScreenPrimitives, ColourAndClear) {
    scr_set_color(15, 1);
    EXPECT_EQ(scr_attr, 0x1F);
    scr_set_color(11, 0);
    EXPECT_EQ(scr_attr, 11);
    scr_set_color(15, 1);
    scr_goto(10, 10);
    scr_printf("junk");
    EXPECT_EQ(scr_clear(), 1);
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_col(), 1);
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(screen_text(r), std::string(80, ' '));
        EXPECT_EQ(screen_attr(r, 40), 0x1F);
    }
}

// scr_video_segment() has to run after each change of video_mode, since it is what brings scr_mono
// up to date. In monochrome scr_blank() leaves the picture on; in colour it blanks until
// scr_unblank().
TEST_F(ScreenPrimitives, MonochromeBlankingIsANoOp) {
    video_mode = kVideoModeMono;
    scr_video_segment();
    EXPECT_EQ(scr_mono, 1);
    scr_blank();
    EXPECT_FALSE(video_blanked);
    video_mode = kVideoModeColor;
    scr_video_segment();
    scr_blank();
    EXPECT_TRUE(video_blanked);
    scr_unblank();
    EXPECT_FALSE(video_blanked);
}
}  // namespace
