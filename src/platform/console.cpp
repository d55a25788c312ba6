// Keyboard and console services. Keys come from the host's decoder as PC key
// bytes; console echo writes like the PC's teletype output: at the hardware
// cursor, keeping the attribute already in the cell.
#include <cstdio>
#include <string>

#include "host/host.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "serial/serial.h"
#include "state/state.h"

namespace {

void tty_new_line(int& row) {
    if (row < kScreenRows - 1) {
        ++row;
    } else {
        bios_scroll(6, 1, 0x07, 0, 0, kScreenRows - 1, kScreenCols - 1);
    }
}

// Teletype output of one character.
void tty_putc(uint8_t ch) {
    int row, col;
    bios_get_cursor(row, col);
    switch (ch) {
        case '\r':
            col = 0;
            break;
        case '\n':
            tty_new_line(row);
            break;
        case '\b':
            if (col > 0) --col;
            break;
        case '\a':
            host_bell();
            break;
        default:
            bios_write_char_attr(ch, video_attr_at(row, col), 1);
            if (++col == kScreenCols) {
                col = 0;
                tty_new_line(row);
            }
    }
    bios_set_cursor(row, col);
}

// Shows news of the serial link or the host on the prompt row, kept to be
// shown again.
void news_show(const std::string& text) {
    std::snprintf(ts.news_last, sizeof ts.news_last, "%s", text.c_str());
    con_prompt_message(text.c_str());
}
}  // namespace

void con_news_show_again() {
    if (ts.news_last[0] != 0) con_prompt_message(ts.news_last);
}

void con_prompt_message(const char* message) {
    std::string text = message;
    text.resize(kScreenCols - 1, ' ');
    int row, col;
    bios_get_cursor(row, col);
    uint8_t attr = video_attr_at(kPromptRow - 1, 0);
    for (int c = 0; c < kScreenCols - 1; ++c) {
        bios_set_cursor(kPromptRow - 1, c);
        bios_write_char_attr(static_cast<uint8_t>(text[c]), attr, 1);
    }
    bios_set_cursor(row, col);
}

void con_open() {
    std::string error;
    if (host_open(error)) return;
    com_remove();
    std::fprintf(stderr, "qsobench: %s\n", error.c_str());
    host_exit(1);
}

namespace {
// Takes in what the host has meanwhile and shows news of the serial link
// and the host's own.
void host_news_take() {
    host_poll();
    LinkEvent e = com_link_event();
    if (e != LinkEvent::kNone) news_show(com_link_message(e));
    for (std::string line; host_notice_take(line);) news_show(line);
}

// SIGTERM, SIGHUP, SIGINT, or Ctrl-C typed on the terminal (which the host
// takes as SIGINT's request, as a terminal's interrupt character is).
bool end_requested() {
    return host_quit_signal() != 0;
}
}  // namespace

void platform_service() {
    host_news_take();
    // Checked after the look at the terminal, so that no key typed with a
    // Ctrl-C or after it is handled: the orderly end of Home, at once.
    if (end_requested()) prog_exit(0);
}

void platform_idle_wait(int timeout_ms) {
    host_news_take();
    // That look may have taken a received byte into the ring: the wait would
    // not see it come, and it would lie there until something else woke the
    // program (at the ID timer's next minute, or never).
    if (com_rx_count() == 0) host_wait(timeout_ms);
    host_news_take();
}

// A request to end counts as a key waiting: what tests for keys stops as for
// a key (a transmit file sends its cancel), and the next key read ends the
// program.
int key_ready() {
    host_news_take();
    const bool key = host_key_pending();
    return key || end_requested() ? 1 : 0;
}

namespace {
bool any_key_stops = false;
}  // namespace

void key_set_stop_keys(const uint8_t* codes, int count) {
    host_key_set_stop_codes(codes, count);
}

void key_any_stops(bool on) {
    any_key_stops = on;
}

bool key_stop_waiting() {
    host_news_take();
    return host_key_stop_queued() || end_requested() || (any_key_stops && host_key_pending());
}

int key_drop_typed_ahead() {
    return host_key_drop_to_stop();
}

int key_get() {
    for (;;) {
        platform_service();
        if (host_key_pending()) return host_key_take();
        host_wait(-1);
    }
}

int key_get_whole() {
    const int key = key_get();
    return key == 0 ? kExtendedKey + key_get() : key;
}

int key_get_echo() {
    video_show_cursor_at_bios();  // the answer is echoed there
    const int key = key_get_whole();
    if (key >= kExtendedKey) return 0;
    tty_putc(static_cast<uint8_t>(key));
    return key;
}

int con_putc(int ch) {
    tty_putc(static_cast<uint8_t>(ch));
    return ch;
}

void con_line_extended_key(int code) {
    if (code == kKeyPgUp) scrollback_page_up();
    if (code == kKeyPgDn) scrollback_page_down();
    if (code == kKeyEnd) scrollback_live();
}

char* con_read_line(char* buf, int capacity) {
    return con_read_line_continue(buf, capacity, 0);
}

char* con_read_line_continue(char* buf, int capacity, int len) {
    video_show_cursor_at_bios();  // the line is echoed there
    for (;;) {
        int key = key_get();
        if (key == 0) {  // an extended key: its code follows
            con_line_extended_key(key_get());
            continue;
        }
        if (key == '\r') break;
        if (key == '\b') {
            if (len > 0) {
                --len;
                tty_putc('\b');
                tty_putc(' ');
                tty_putc('\b');
            }
            continue;
        }
        if (key < 0x20) continue;  // other control keys have no place in a field
        if (len >= capacity - 1) {
            host_bell();
            continue;
        }
        buf[len++] = static_cast<char>(key);
        tty_putc(static_cast<uint8_t>(key));
    }
    if (capacity > 0) buf[len] = '\0';
    tty_putc('\r');
    return buf;
}

void clock_date(int& year, int& month, int& day) {
    HostTime t = host_now();
    year = t.year;
    month = t.month;
    day = t.day;
}

void clock_time(int& hour, int& minute, int& second, int& hundredths) {
    HostTime t = host_now();
    hour = t.hour;
    minute = t.minute;
    second = t.second;
    hundredths = t.hundredths;
}
