// The program body: start-up, the outer loop that loads the profile and
// paints the status row, and the inner loop that handles one key and at most
// one received byte per turn until Home.
#include "core/core.h"
#include "host/host.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "tu/tu.h"

namespace {
// The printer handle of this run: opened at the first load and reused by every
// later one, so reloads never use up handles.
int printer_handle = -1;
bool printer_opened = false;

void printer_open_once() {
    if (!printer_opened || !file_is_open(printer_handle)) {
        printer_handle = file_open("LPT1:", kOpenReadWrite);
        printer_opened = true;
    }
    ts.prof.printer_fd = static_cast<int16_t>(printer_handle);
}

void status_row_paint() {
    scr_set_color(0, ts.prof.status_color);
    scr_goto(kStatusRow, 1);
    scr_printf("%40s", "");
    scr_goto(kStatusRow, 41);
    scr_printf("%40s", "");
}

bool nothing_to_do() {
    return !key_ready() && com_rx_count() == 0;
}
}  // namespace

void stop_keys_install() {
    // Exit, receive and break: looked for behind whatever was typed ahead.
    static constexpr uint8_t kStopKeys[] = {kKeyHome, kKeyF7, kKeyAltF9};
    key_set_stop_keys(kStopKeys, sizeof kStopKeys);
    key_any_stops(false);
}

void startup() {
    host_prepare();  // an end request from here on still gives the port back
    stop_keys_install();
    tu_commands_fill();
    ts.word_buf[0] = 0;
    ts.word_buf[1] = 0;
    com_set_line(110, 'N', '8', '1');
    com_install();
    con_open();
    scr_clear();
    splash_show();
}

void outer_loop_load() {
    scrollback_live();
    profile_load();
    status_row_paint();
    if (ts.rtty45_at_start) rtty_45_show();
    ts.rtty45_at_start = 0;  // the first load only: a mode key may change it
    date_show();
    tu_send_selcal();
    scr_goto(kStatusRow, kStatusAutoCrCol);
    scr_printf("AUTO C/R");
    printer_open_once();
    session_log_tx_done();
    id_timer_show();
}

bool inner_loop_turn() {
    typed_ahead_drop();
    if (key_ready()) {
        ts.cur_char = static_cast<uint8_t>(key_get());
        if (ts.cur_char == 0) {
            scr_set_color(0, ts.prof.status_color);
            ts.cur_char = static_cast<uint8_t>(key_get());
            if (scrollback_key(ts.cur_char)) return false;
            video_show_cursor_at_bios();  // at the prompt or dialog the key opens
            command_dispatch();
            command_refused_say();
            session_log_tx_done();
            id_timer_update();  // a command turn skips the receive path, which does it
            // 60 is both F2's key code and "<": what the handler leaves there
            // goes through the typing path, which is how F2 sends "<".
            if (ts.cur_char != '<') return false;
        } else if (scrollback_typed_key(ts.cur_char)) {
            return false;
        }
        tx_type();
        session_log_tx_done();
    }
    rx_poll();
    if (ts.profile_changed) {
        ts.profile_changed = 0;
        return true;
    }
    return false;
}

void idle_wait() {
    clock_show();
    tx_cursor_show();
    const int id_ms = id_timer_wait_ms();
    const int clock_ms = clock_wait_ms();
    platform_idle_wait(id_ms >= 0 && id_ms < clock_ms ? id_ms : clock_ms);
}

[[noreturn]] void main_loop() {
    for (;;) {
        outer_loop_load();
        do {
            // The operator's cursor is in the typing region, wherever the
            // status row, a dialog, received text or the clock left the PC's.
            tx_cursor_show();
            // A profile entry just made is loaded at once, without waiting.
            if (!ts.profile_changed && nothing_to_do()) idle_wait();
        } while (!inner_loop_turn());
    }
}

[[noreturn]] void home_key() {
    file_close(ts.prof.printer_fd);
    file_close(ts.prof.capture_fd);
    file_close(ts.prof.txfile_fd);
    com_remove();
    prog_exit(0);
}
