// The display's decisions: which rows the terminal can scroll instead of
// having them drawn again, from the picture it shows and video memory now.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace {

// A screen from 25 labels, one a row: each row is its label repeated.
std::vector<uint8_t> screen(const std::string& labels) {
    EXPECT_EQ(labels.size(), static_cast<size_t>(kScreenRows)) << labels;
    std::vector<uint8_t> mem(kVideoBytes);
    for (int row = 0; row < kScreenRows; ++row)
        for (int col = 0; col < kScreenCols; ++col) {
            mem[row * kRowBytes + col * 2] = static_cast<uint8_t>(labels[row]);
            mem[row * kRowBytes + col * 2 + 1] = 0x07;
        }
    return mem;
}

struct FrameCase {
    const char* name;
    std::string shown;
    std::string now;
    std::vector<RowScroll> scrolls;
    std::string redraw;     // 'r' where a row is to be drawn in full
    int rows_left_to_draw;  // rows outside `redraw` that still differ afterwards
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, ScrollsWhatMovedAndMarksWhatCameIn) {
    const FrameCase& c = GetParam();
    const std::vector<uint8_t> now = screen(c.now);
    std::vector<uint8_t> shown = screen(c.shown);
    bool redraw[kScreenRows] = {};
    RowScroll scrolls[kScreenRows];
    const int count = scroll_moved_rows(now.data(), shown.data(), redraw, scrolls);
    EXPECT_EQ(std::vector<RowScroll>(scrolls, scrolls + count), c.scrolls);
    std::string marked(kScreenRows, '.');
    int left = 0;
    for (int row = 0; row < kScreenRows; ++row) {
        if (redraw[row]) marked[row] = 'r';
        if (!redraw[row] && !same_row(now.data(), row, shown.data(), row)) ++left;
    }
    EXPECT_EQ(marked, c.redraw);
    EXPECT_EQ(left, c.rows_left_to_draw) << "the picture after the scrolls, less the new rows";
}

const char kAll[] = "ABCDEFGHIJKLMNOPQRSTUVWXY";
const char kNone[] = ".........................";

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

TEST(Frames, NoScrollWhereNothingMovedIntoTheRow) {
    const std::vector<uint8_t> shown = screen(kAll);
    const std::vector<uint8_t> now = screen("zzzzzzzzzzzzzzzzzzzzzzzzz");
    for (int top = 0; top < kScreenRows; ++top)
        EXPECT_EQ(moved_rows_from(now.data(), shown.data(), top), RowScroll{}) << top;
}

}  // namespace

// ---- What video memory tells the display changed -------------------------------

namespace {

struct ChangeCase {
    const char* name;
    void (*change)();
    uint32_t rows;  // bit r: row r was written
    bool moved;
};

uint32_t rows_bits(int first, int last) {
    uint32_t bits = 0;
    for (int r = first; r <= last; ++r) bits |= 1u << r;
    return bits;
}

TEST(VideoChanges, EachWriteNotesTheRowsItWroteAndAScrollThatRowsMoved) {
    static const uint8_t kText[] = "twelve chars";
    const ChangeCase cases[] = {
        {"nothing", [] {}, 0, false},
        {"cursor moved", [] { bios_set_cursor(9, 9); }, 0, false},
        {"one cell",
         [] {
             bios_set_cursor(3, 5);
             bios_write_char_attr('x', 7, 1);
         },
         1u << 3, false},
        {"cells over a row's end",
         [] {
             bios_set_cursor(3, 79);
             bios_write_char_attr('x', 7, 2);
         },
         rows_bits(3, 4), false},
        {"cells beyond the last row are not written",
         [] {
             bios_set_cursor(24, 79);
             bios_write_char_attr('x', 7, 5);
         },
         1u << 24, false},
        {"a count of none", [] { bios_write_char_attr('x', 7, 0); }, 0, false},
        {"a string",
         [] {
             bios_set_cursor(10, 75);
             bios_write_string(kText, 12, 7);
         },
         rows_bits(10, 11), false},
        {"a region scrolled", [] { bios_scroll(6, 1, 7, 2, 0, 17, 79); }, rows_bits(2, 17), true},
        {"a region scrolled down", [] { bios_scroll(7, 2, 7, 20, 0, 22, 79); }, rows_bits(20, 22),
         true},
        {"copied into", [] { video_touch(); }, kAllVideoRows, false},
        {"reset", [] { video_reset(); }, kAllVideoRows, true},
    };
    for (const ChangeCase& c : cases) {
        video_reset();
        bios_set_cursor(0, 0);
        video_changes_take();
        c.change();
        const VideoChanges got = video_changes_take();
        EXPECT_EQ(got.rows, c.rows) << c.name;
        EXPECT_EQ(got.moved, c.moved) << c.name;
        const VideoChanges again = video_changes_take();
        EXPECT_EQ(again.rows, 0u) << c.name << ": taken once only";
        EXPECT_FALSE(again.moved) << c.name << ": taken once only";
    }
}

}  // namespace
