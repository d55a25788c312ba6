// Cursor rules of the receive and transmit regions, and the blanking of the
// prompt row. A line holds 79 characters: the character that would go to
// column 80 goes to column 1 of the next row instead.
#include "pc/pc.h"
#include "screen/screen.h"
#include "state/state.h"

namespace {
// Places the cursor for the next character of the region from top to bottom,
// wrapping at column 80 and scrolling the region (in the current attribute)
// when the row passes its bottom. The receive region's top row is kept for
// the scrollback as it leaves.
void region_advance(int16_t& row, int16_t& col, int top, int bottom, bool keep_leaving_row) {
    if (col >= 80) {
        ++row;
        col = 1;
    }
    if (row > bottom) {
        row = static_cast<int16_t>(bottom);
        if (keep_leaving_row) scrollback_keep(&video_mem[(top - 1) * kScreenCols * 2]);
        scr_scroll(top, 1, bottom, 80, 1, 0);
    }
    scr_goto(row, col);
}
}  // namespace

void tx_advance() {
    region_advance(ts.tx_row, ts.tx_col, kTxTop, kTxBottom, false);
}

// A full row (column 80) shows the cursor at its end, as a terminal shows a
// wrap still to come: the next character goes to column 1 of the row below,
// which at the region's bottom comes in only as it scrolls.
void tx_cursor_show() {
    video_show_cursor_at(ts.tx_row - 1, ts.tx_col - 1);
}

void rx_advance() {
    region_advance(ts.rx_row, ts.rx_col, kRxTop, kRxBottom, true);
}

void prompt_clear() {
    scr_set_color(ts.prof.status_color, 0);
    scr_goto(kPromptRow, 1);
    scr_printf("%40s", "");
    scr_goto(kPromptRow, 41);
    scr_printf("%40s", "");
}
