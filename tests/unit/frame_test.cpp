// The display's decisions: which rows the terminal can scroll instead of
// having them drawn again, from the picture it shows and video memory now.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace {

// A screen from 25 labels, one a row: each row is its label repeated.
std::vector<uint8_t> screen(const std::string& labels) {
    // The loops below index the labels by row, so a mistyped string in a table is reported here,
    // with its text.
    EXPECT_EQ(labels.size(), static_cast<size_t>(kScreenRows)) << labels;
    std::vector<uint8_t> mem(kVideoBytes);
    for (int row = 0; row < kScreenRows; ++row)
        for (int col = 0; col < kScreenCols; ++col) {
            // A cell is two bytes, the character and then its attribute. The attribute is the same
            // everywhere, so two rows differ exactly when their labels do.
            mem[row * kRowBytes + col * 2] = static_cast<uint8_t>(labels[row]);
            mem[row * kRowBytes + col * 2 + 1] = 0x07;
        }
    return mem;
}

// One pair of pictures and what should be made of it. Rows count from 0. A scroll gives first row,
// last row and distance up: {0, 19, 1} moves B..T from rows 1-19 to rows 0-18 and leaves row 19
// for new text.
struct FrameCase {
    const char* name;
    std::string shown;
    std::string now;
    std::vector<RowScroll> scrolls;
    std::string redraw;     // 'r' where a row is to be drawn in full
    // With F changed to z in row 5 nothing moved, so there is no scroll and no mark, and this
    // count is 1.
    int rows_left_to_draw;  // rows outside `redraw` that still differ afterwards
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

// Runs one case through scroll_moved_rows and checks its three results: the scrolls, the marks in
// redraw, and the picture in shown, which the call brings up to date with the scrolls.
TEST_P(Frames, ScrollsWhatMovedAndMarksWhatCameIn) {
    const FrameCase& c = GetParam();
    const std::vector<uint8_t> now = screen(c.now);
    std::vector<uint8_t> shown = screen(c.shown);
    bool redraw[kScreenRows] = {};
    // One entry a row is the room given for scrolls; the returned count says how many were filled
    // in.
    RowScroll scrolls[kScreenRows];
    const int count = scroll_moved_rows(now.data(), shown.data(), redraw, scrolls);
    EXPECT_EQ(std::vector<RowScroll>(scrolls, scrolls + count), c.scrolls);
    std::string marked(kScreenRows, '.');
    int left = 0;
    for (int row = 0; row < kScreenRows; ++row) {
        if (redraw[row]) marked[row] = 'r';
        // This compares with shown as the call left it. A marked row is skipped because it will be
        // drawn in full whatever the picture holds there.
        if (!redraw[row] && !same_row(now.data(), row, shown.data(), row)) ++left;
    }
    EXPECT_EQ(marked, c.redraw);
    EXPECT_EQ(left, c.rows_left_to_draw) << "the picture after the scrolls, less the new rows";
}

// 25 different letters, so a letter tells which row it came from. In the cases a lower-case letter
// is text that was not on the screen before.
const char kAll[] = "ABCDEFGHIJKLMNOPQRSTUVWXY";
const char kNone[] = ".........................";

// A scroll must pay for itself: in "BzCDEF..." just one row, B, has moved, so no scroll is
// expected and rows 0 and 1 are left to draw. Blank rows count as moved too: when ABCD over blanks
// becomes BCD, the region reaches row 24, and that row is marked although it is blank.
INSTANTIATE_TEST_SUITE_P(
    Display, Frames,
    ::testing::Values(
        FrameCase{"Unchanged", kAll, kAll, {}, kNone, 0},
        FrameCase{"ReceiveRegionUpOne",
                  kAll,
                  "BCDEFGHIJKLMNOPQRSTaUVWXY",
                  {{0, 19, 1}},
                  "...................r.....",
                  0},
        FrameCase{"ReceiveRegionUpThree",
                  kAll,
                  "DEFGHIJKLMNOPQRSTabcUVWXY",
                  {{0, 19, 3}},
                  ".................rrr.....",
                  0},
        FrameCase{"OneRowChangedInPlace", kAll, "ABCDEzGHIJKLMNOPQRSTUVWXY", {}, kNone, 1},
        FrameCase{"OneMovedRowSavesTooLittle", kAll, "BzCDEFGHIJKLMNOPQRSTUVWXY", {}, kNone, 2},
        FrameCase{"BothRegionsUpOne",
                  kAll,
                  "BCDEFGHIJKLMNOPQRSTaUWXYb",
                  {{0, 19, 1}, {21, 24, 1}},
                  "...................r....r",
                  0},
        FrameCase{"RowsBelowTheRegionStay",
                  kAll,
                  "BCDEFGHIJaKLMNOPQRSTUVWXY",
                  {{0, 9, 1}},
                  ".........r...............",
                  0},
        FrameCase{"BlankRowsBelowMoveWithIt",
                  "ABCD                     ",
                  "BCD                      ",
                  {{0, 24, 1}},
                  "........................r",
                  0}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// No label of the new picture occurs in the old one, so from every starting row the search must
// give the empty RowScroll{}.
TEST(Frames, NoScrollWhereNothingMovedIntoTheRow) {
    const std::vector<uint8_t> shown = screen(kAll);
    const std::vector<uint8_t> now = screen("zzzzzzzzzzzzzzzzzzzzzzzzz");
    for (int top = 0; top < kScreenRows; ++top)
        EXPECT_EQ(moved_rows_from(now.data(), shown.data(), top), RowScroll{}) << top;
}

}  // namespace

// ---- What video memory tells the display changed -------------------------------

namespace {

// A change to video memory and the record it should leave. The change is a plain function pointer,
// so the lambdas in the table can capture nothing.
struct ChangeCase {
    const char* name;
    void (*change)();
    uint32_t rows;  // bit r: row r was written
    bool moved;
    // Columns written, first to last, in each row written; empty: every column.
    std::vector<std::array<int, 3>> spans = {};  // row, first, last
};

// Both ends are included: rows_bits(3, 4) sets bits 3 and 4, which is 0x18.
uint32_t rows_bits(int first, int last) {
    uint32_t bits = 0;
    for (int r = first; r <= last; ++r) bits |= 1u << r;
    return bits;
}

// Placing the cursor leaves no record of its own, as the "cursor moved" case checks, so what is
// noted comes from the character write.
void write_at(int row, int col, int count) {
    bios_set_cursor(row, col);
    bios_write_char_attr('x', 7, count);
}

TEST(VideoChanges, EachWriteNotesTheCellsItWroteAndAScrollThatRowsMoved) {
    // Static, so that the lambda that writes it can use it without a capture.
    static const uint8_t kText[] = "twelve chars";
    const ChangeCase cases[] = {
        {"nothing", [] {}, 0, false},
        {"cursor moved", [] { bios_set_cursor(9, 9); }, 0, false},
        {"one cell", [] { write_at(3, 5, 1); }, 1u << 3, false, {{3, 5, 5}}},
        {"cells over a row's end",
         [] { write_at(3, 79, 2); },
         rows_bits(3, 4),
         false,
         {{3, 79, 79}, {4, 0, 0}}},
        {"cells over three rows",
         [] { write_at(6, 70, 100); },
         rows_bits(6, 8),
         false,
         {{6, 70, 79}, {7, 0, 79}, {8, 0, 9}}},
        {"cells beyond the last row are not written",
         [] { write_at(24, 79, 5); },
         1u << 24,
         false,
         {{24, 79, 79}}},
        {"a count of none", [] { bios_write_char_attr('x', 7, 0); }, 0, false},
        {"two writes in a row make one span from the first to the last",
         [] {
             // The rightmost write comes first, so the span has to grow to the left: 40-41, then
             // 10-41, and column 20 already lies inside. The unwritten columns between are part of
             // the span.
             write_at(5, 40, 2);
             write_at(5, 10, 1);
             write_at(5, 20, 1);
         },
         1u << 5,
         false,
         {{5, 10, 41}}},
        {"a string",
         [] {
             // Twelve characters from column 75: five fill 75-79 and seven go on into columns 0-6
             // of the next row.
             bios_set_cursor(10, 75);
             bios_write_string(kText, 12, 7);
         },
         rows_bits(10, 11),
         false,
         {{10, 75, 79}, {11, 0, 6}}},
        {"a column down",
         [] {
             // Nine cells down from row 20 would pass the bottom, so just rows 20-24 are written.
             // The spans name three of these five rows as samples.
             bios_set_cursor(20, 33);
             video_write_down(186, 7, 9);
         },
         rows_bits(20, 24),
         false,
         {{20, 33, 33}, {22, 33, 33}, {24, 33, 33}}},
        {"a region scrolled", [] { bios_scroll(6, 1, 7, 2, 0, 17, 79); }, rows_bits(2, 17), true},
        {"a region scrolled down", [] { bios_scroll(7, 2, 7, 20, 0, 22, 79); }, rows_bits(20, 22),
         true},
        {"a window scrolled",
         [] { bios_scroll(6, 1, 7, 4, 10, 6, 29); },
         rows_bits(4, 6),
         true,
         {{4, 10, 29}, {5, 10, 29}, {6, 10, 29}}},
        {"copied into", [] { video_touch(); }, kAllVideoRows, false},
        {"reset", [] { video_reset(); }, kAllVideoRows, true},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A reset itself marks every row as written and moved, as the last case shows, so that
        // record is taken and dropped before the change under test.
        video_reset();
        bios_set_cursor(0, 0);
        video_changes_take();
        c.change();
        const VideoChanges got = video_changes_take();
        EXPECT_EQ(got.rows, c.rows);
        EXPECT_EQ(got.moved, c.moved);
        // No spans listed means full width: each row in the mask must run from column 0 to 79.
        // Rows outside the mask are passed over, as their columns are not checked.
        if (c.spans.empty()) {
            for (int r = 0; r < kScreenRows; ++r) {
                if ((c.rows & (1u << r)) == 0) continue;
                EXPECT_EQ(got.first_col[r], 0) << "row " << r;
                EXPECT_EQ(got.last_col[r], kScreenCols - 1) << "row " << r;
            }
        }
        for (const auto& [row, first, last] : c.spans) {
            EXPECT_EQ(got.first_col[row], first) << "row " << row;
            EXPECT_EQ(got.last_col[row], last) << "row " << row;
        }
        const VideoChanges again = video_changes_take();
        EXPECT_EQ(again.rows, 0u) << "taken once only";
        EXPECT_FALSE(again.moved) << "taken once only";
        // After "reset" row 12 had the span 0-79. Were the old columns kept when a record is
        // taken, this one cell would come back as part of that span instead of as 3-3.
        write_at(12, 3, 1);
        const VideoChanges next = video_changes_take();
        EXPECT_EQ(next.rows, 1u << 12) << "a write after the take starts a span of its own";
        EXPECT_EQ(next.first_col[12], 3);
        EXPECT_EQ(next.last_col[12], 3);
    }
}

}  // namespace
