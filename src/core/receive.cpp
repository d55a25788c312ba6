// The receive path: at most one byte from the TU per call, shown in the
// receive region, copied to the printer and the capture file when those are
// on, and the clock refreshed after it.
//
// In AMTOR mode the TU's bell (0x27) and apostrophe (7) are exchanged: 0x27
// rings the bell and shows the glyph of 7, and 7 shows an apostrophe.
//
// Each call also keeps the ID timer's field up to date (a transmit file runs
// this path once a byte) and lets the call watch see the byte it takes.
#include "core/core.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "tu/tu.h"

namespace {
// A printer or capture FIFO (or device) without room loses the byte rather
// than stopping the program; the first loss of each opening is told on the
// prompt row. Every caller draws in the receive colour, which comes back.
void copy_byte(int handle, uint8_t byte, const char* loss_message) {
    if (file_write(handle, &byte, 1) != kWriteNotReady) return;
    prompt_clear();
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("%s", loss_message);
    scr_set_color(ts.prof.rx_color, 0);
}

void echo_out(uint8_t byte) {
    if (ts.prof.printer_on) printer_echo(byte);
    if (ts.prof.capture_on) capture_echo(byte);
}

void show_at_cursor(uint8_t glyph) {
    scr_goto(ts.rx_row, ts.rx_col);
    scr_putc(glyph);
    ++ts.rx_col;
}

void amtor_bell() {
    rx_advance();
    con_putc(7);
    show_at_cursor(7);
    echo_out(7);
}

void amtor_apostrophe() {
    rx_advance();
    show_at_cursor(0x27);
    echo_out(0x27);
}

void plain_byte(uint8_t byte) {
    echo_out(byte);
    if (byte == '\r') {
        ts.prof.rx_eol = 1;
        ts.rx_col = 1;
    }
    if (byte == '\n') {
        ++ts.rx_row;
        ts.prof.rx_eol = 1;
    }
    if (byte >= 7) {
        rx_advance();
        if (!ts.prof.rx_eol) show_at_cursor(byte);
    }
}
}  // namespace

void rx_poll() {
    id_timer_update();
    scr_set_color(ts.prof.rx_color, 0);
    ts.prof.rx_eol = 0;
    if (com_rx_count() == 0) return;
    ts.cur_char = static_cast<uint8_t>(com_rx_get());
    session_log_rx(ts.cur_char);
    call_watch_byte(ts.cur_char);
    if (ts.mode_amtor && ts.cur_char == 0x27) {
        amtor_bell();
    } else if (ts.mode_amtor && ts.cur_char == 7) {
        amtor_apostrophe();
    } else {
        plain_byte(ts.cur_char);
    }
    clock_show();
}

void printer_echo(uint8_t byte) {
    copy_byte(ts.prof.printer_fd, byte, "Printer not ready, text lost");
}

void capture_echo(uint8_t byte) {
    copy_byte(ts.prof.capture_fd, byte, "Capture file not ready, text lost");
}

void ins_key() {
    scr_set_color(ts.prof.rx_color, 0);
    ++ts.rx_row;
    rx_advance();
    if (ts.prof.capture_on) {
        ts.cur_char = '\n';
        capture_echo(ts.cur_char);
    }
}
