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
