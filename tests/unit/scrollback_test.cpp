// The receive scrollback: rows kept exactly as they left the receive region,
// the oldest dropped first, the memory they take, and the view laid over the
// picture without touching video memory.
#include <cstring>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "records/records.h"
#include "test_support.h"

namespace {

using Cells = std::vector<uint8_t>;

// A row of text in one attribute, the rest blanks in `fill`.
Cells text_row(const std::string& text, uint8_t attr, uint8_t fill) {
    // Each cell is two bytes, character then attribute. Text beyond kScreenCols is cut off, and an
    // empty text gives a row of blanks in `fill`.
    Cells row(kRowBytes);
    for (int c = 0; c < kScreenCols; ++c) {
        const bool in_text = c < static_cast<int>(text.size());
        row[c * 2] = in_text ? static_cast<uint8_t>(text[c]) : ' ';
        row[c * 2 + 1] = in_text ? attr : fill;
    }
    return row;
}

// `back` counts from the newest row: 1 is the row kept last, scrollback_rows_kept() the oldest one
// still held.
Cells kept_row(int back) {
    Cells row(kRowBytes);
    scrollback_row(back, row.data());
    return row;
}

Cells frame_row(const uint8_t* frame, int row) {
    return Cells(frame + row * kRowBytes, frame + (row + 1) * kRowBytes);
}

// Characters only, with the trailing blanks cut off. Colours and typed blanks at the end do not
// show here, so tests that care about them compare whole rows through frame_row or kept_row.
std::string frame_text(const uint8_t* frame, int row) {
    std::string s;
    for (int c = 0; c < kScreenCols; ++c) s += static_cast<char>(frame[row * kRowBytes + c * 2]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

using ScrollbackTest = SystemTest;

TEST_F(ScrollbackTest, RowsComeBackExactlyWithTheirColours) {
    Cells mixed = text_row("RYRYRY DE DK1AB", 0x0E, 0x0E);
    mixed[3 * 2 + 1] = 0x0A;                                // one cell in another colour
    // Cell 5 is a blank in 0x0C and cell 6 a blank in 0x0E, so a store that trims blanks without
    // looking at their colour would fail here.
    Cells trailing_space = text_row("hello ", 0x0C, 0x0E);  // a typed blank in the text's colour
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // NUL and hold just "a".
    Cells nul_cells = text_row(std::string("a\0b", 3), 0x0E, 0x0E);
    Cells full(kRowBytes);
    // No blanks to trim and no two neighbouring cells in the same colour, the hardest row to pack.
    for (int c = 0; c < kScreenCols; ++c) {
        full[c * 2] = static_cast<uint8_t>(0x80 + c);
        full[c * 2 + 1] = static_cast<uint8_t>(c & 0x7F);
    }
    const std::vector<Cells> rows = {
        text_row("", 0x07, 0x07),   mixed, trailing_space, nul_cells, full,
        text_row("end", 0x8E, 0x1F)};
    for (const Cells& r : rows) scrollback_keep(r.data());
    ASSERT_EQ(scrollback_rows_kept(), static_cast<int64_t>(rows.size()));
    // Rows are numbered back from the newest, so with six rows i = 0 asks for row 6 and i = 5 for
    // row 1.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(kept_row(static_cast<int>(rows.size() - i)), rows[i]) << "row " << i;
}

TEST_F(ScrollbackTest, KeepsAtLeastTenThousandRowsAndDropsTheOldestFirst) {
    for (int i = 0; i < 25000; ++i) {
        const Cells r = text_row("line " + std::to_string(i), 0x0E, 0x0E);
        scrollback_keep(r.data());
    }
    const int64_t kept = scrollback_rows_kept();
    // A small overshoot is allowed, so rows may be dropped in batches of up to 100 rather than one
    // at a time.
    EXPECT_GE(kept, kScrollbackRows);
    EXPECT_LT(kept, kScrollbackRows + 100);
    EXPECT_EQ(kept_row(1), text_row("line 24999", 0x0E, 0x0E));
    EXPECT_EQ(kept_row(static_cast<int>(kept)),
              text_row("line " + std::to_string(25000 - kept), 0x0E, 0x0E));
}

TEST_F(ScrollbackTest, TenThousandRowsOfTypicalTextTakeAtMostOneMegabyte) {
    const std::string text = "CQ CQ CQ DE DK1AB DK1AB DK1AB PSE K  RYRYRYRYRY THE QUICK BROWN";
    for (int i = 0; i < kScrollbackRows; ++i) {
        // Lengths run from 40 to 62 characters, within the 63 of `text`, so rows differ in length
        // as received text does.
        const Cells r = text_row(text.substr(0, 40 + i % 23), 0x0E, 0x0E);
        scrollback_keep(r.data());
    }
    // Ten thousand rows of 80 two-byte cells would take 1,600,000 bytes unpacked, so this bound
    // holds only if rows are stored in a shorter form.
    EXPECT_LE(scrollback_bytes(), 1000u * 1000u) << scrollback_bytes() << " bytes";
}

// Fills the receive region of video memory with "live N" rows.
void fill_live_rows() {
    for (int r = 0; r < kScrollbackShownRows; ++r) {
        const Cells row = text_row("live " + std::to_string(r), 0x0E, 0x0E);
        std::memcpy(video_mem + r * kRowBytes, row.data(), kRowBytes);
    }
}

TEST_F(ScrollbackTest, PagingShowsKeptRowsOverTheRegionAndLeavesVideoMemoryAlone) {
    for (int i = 0; i < 40; ++i) {
        const Cells r = text_row("old " + std::to_string(i), 0x0E, 0x0E);
        scrollback_keep(r.data());
    }
    fill_live_rows();
    video_mem[20 * kRowBytes + 1] = 0x02;  // the prompt row's colours
    uint8_t before[kVideoBytes];
    // Compared again after paging and composing, to show that the view is built in `frame` alone.
    std::memcpy(before, video_mem, kVideoBytes);
    uint8_t frame[kVideoBytes];

    scrollback_page_up();
    ASSERT_TRUE(scrollback_active());
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(frame_text(frame, 0), "old 23");  // 17 rows up: old 23..39, then live 0
    EXPECT_EQ(frame_text(frame, 16), "old 39");
    EXPECT_EQ(frame_text(frame, 17), "live 0");
    EXPECT_EQ(frame_text(frame, kScrollbackLineRow), "SCROLLBACK  17 rows up   PgDn/End: back");
    EXPECT_EQ(frame[kScrollbackLineRow * kRowBytes + 1], 0x02);
    // The six rows below the scrollback line come straight from video memory.
    EXPECT_EQ(std::memcmp(frame + 19 * kRowBytes, video_mem + 19 * kRowBytes, 6 * kRowBytes), 0);
    EXPECT_EQ(std::memcmp(before, video_mem, kVideoBytes), 0);

    scrollback_page_up();
    // Three pages of 17 would be 51 rows up, which is limited to the 40 kept.
    scrollback_page_up();  // only 40 rows are kept: the view stops at the oldest
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(frame_text(frame, 0), "old 0");
    EXPECT_EQ(scrollback_rows_up(), 40);

    // From 40 rows up, one page down leaves 23, so the top row is 40 - 23 = "old 17". Two more go
    // to 6 and then to 0, not below, which ends the view.
    scrollback_page_down();
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(frame_text(frame, 0), "old 17");
    scrollback_page_down();
    scrollback_page_down();
    EXPECT_FALSE(scrollback_active());
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(std::memcmp(frame, video_mem, kVideoBytes), 0);
}

TEST_F(ScrollbackTest, TextArrivingWhileBackDoesNotMoveTheViewAndIsMarked) {
    for (int i = 0; i < 40; ++i) {
        const Cells r = text_row("old " + std::to_string(i), 0x0E, 0x0E);
        scrollback_keep(r.data());
    }
    fill_live_rows();
    scrollback_page_up();
    uint8_t frame[kVideoBytes];
    scrollback_compose(frame, kScrollbackLineRow);
    const Cells first = frame_row(frame, 0);
    const Cells last = frame_row(frame, 17);
    EXPECT_FALSE(scrollback_new_below());

    // The live region scrolls by one row: its top row is kept, the rest move up.
    scrollback_keep(video_mem);
    // The top row must be kept before this move overwrites it. Source and target overlap, hence
    // memmove.
    std::memmove(video_mem, video_mem + kRowBytes, 17 * kRowBytes);
    const Cells incoming = text_row("new", 0x0E, 0x0E);
    std::memcpy(video_mem + 17 * kRowBytes, incoming.data(), kRowBytes);

    // "live 0" is now the newest kept row, so the distance grows from 17 to 18 to hold the same
    // rows in view.
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(frame_row(frame, 0), first);
    EXPECT_EQ(frame_row(frame, 17), last);
    EXPECT_TRUE(scrollback_new_below());
    EXPECT_EQ(frame_text(frame, kScrollbackLineRow),
              "SCROLLBACK  18 rows up   PgDn/End: back   new text below");
    scrollback_live();
    EXPECT_FALSE(scrollback_new_below());
}

TEST_F(ScrollbackTest, NothingKeptMeansNoView) {
    scrollback_page_up();
    scrollback_oldest();
    EXPECT_FALSE(scrollback_search_back("A"));
    EXPECT_FALSE(scrollback_active());
}

// The oldest row kept, and a search back through the rows (letter case
// aside), each match above the one before, the view as it was once none is.
TEST_F(ScrollbackTest, OldestRowAndSearchBack) {
    for (int i = 0; i < 300; ++i) {
        const std::string call = i % 100 == 7 ? " de k1abc" : "";
        scrollback_keep(text_row("ROW " + std::to_string(i) + call, 0x0E, 0x0E).data());
    }
    uint8_t frame[kVideoBytes];
    scrollback_oldest();
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(frame_text(frame, 0), "ROW 0");
    scrollback_live();
    for (const char* want : {"ROW 207 de k1abc", "ROW 107 de k1abc", "ROW 7 de k1abc"}) {
        ASSERT_TRUE(scrollback_search_back("K1ABC")) << want;
        scrollback_compose(frame, kScrollbackLineRow);
        EXPECT_EQ(frame_text(frame, 0), want);
    }
    EXPECT_FALSE(scrollback_search_back("K1ABC"));
    scrollback_compose(frame, kScrollbackLineRow);
    EXPECT_EQ(frame_text(frame, 0), "ROW 7 de k1abc");
    EXPECT_TRUE(scrollback_search_back("row 6"));  // the row just above the view
    EXPECT_EQ(scrollback_rows_up(), 294);
}

}  // namespace
