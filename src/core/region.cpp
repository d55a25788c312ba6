// Cursor rules of the receive and transmit regions, and the blanking of the
// prompt row. A line holds 79 characters: the character that would go to
// column 80 goes to column 1 of the next row instead.
#include "core/core.h"
#include "screen/screen.h"

void tx_advance() {
    if (ts.tx_col >= 80) {
        ++ts.tx_row;
        ts.tx_col = 1;
    }
    if (ts.tx_row > kTxBottom) {
        ts.tx_row = kTxBottom;
        scr_scroll(kTxTop, 1, kTxBottom, 80, 1, 0);
    }
    scr_goto(ts.tx_row, ts.tx_col);
}

void rx_advance() {
    if (ts.rx_col >= 80) {
        ++ts.rx_row;
        ts.rx_col = 1;
    }
    if (ts.rx_row > kRxBottom) {
        ts.rx_row = kRxBottom;
        scr_scroll(kRxTop, 1, kRxBottom, 80, 1, 0);
    }
    scr_goto(ts.rx_row, ts.rx_col);
}

void prompt_clear() {
    scr_set_color(ts.prof.status_color, 0);
    scr_goto(kPromptRow, 1);
    scr_printf("%40s", "");
    scr_goto(kPromptRow, 41);
    scr_printf("%40s", "");
}
