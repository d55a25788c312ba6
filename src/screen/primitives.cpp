// Screen primitives over the BIOS video calls: every character the program
// shows goes through here. Positions are 1-based; the BIOS underneath counts
// from 0. The hardware cursor is the only cursor.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "pc/pc.h"
#include "screen/screen.h"

uint16_t scr_attr = 7;
int16_t scr_mono = 0;
char scr_fmt_buf[kScrFmtBufSize];

namespace {
uint8_t attr_byte() {
    return static_cast<uint8_t>(scr_attr & 0xFF);
}

// The new-line rule of formatted output: column 1 of the next row, or a scroll
// of the whole screen from row 25.
void new_line(int& row, int& col) {
    col = 1;
    if (row < kScreenRows) {
        ++row;
    } else {
        bios_scroll(6, 1, attr_byte(), 0, 0, kScreenRows - 1, kScreenCols - 1);
    }
}

void print_byte(uint8_t ch, int& row, int& col) {
    switch (ch) {
        case '\n':
            new_line(row, col);
            break;
        case '\r':
            col = 1;
            break;
        case '\b':
            if (col > 1) --col;
            break;
        case '\f':
            bios_scroll(6, 0, attr_byte(), 0, 0, kScreenRows - 1, kScreenCols - 1);
            row = col = 1;
            break;
        case '\t':
            col += 8;
            if (col >= kScreenCols) new_line(row, col);
            break;
        default:
            bios_write_char_attr(ch, attr_byte(), 1);
            if (col < kScreenCols) {
                ++col;
            } else {
                new_line(row, col);
            }
    }
}
int smallest(int a, int b) {
    return a < b ? a : b;
}

// Where the next character print_byte acts on (a control) lies, at or after
// `from`; the text's end when there is none.
int next_control(const char* text, int from) {
    return from + static_cast<int>(std::strcspn(text + from, "\n\r\b\f\t"));
}

// The forms nearly every call takes: a text alone, one string ("%s"), one
// string right-aligned in a width ("%40s"). They are made here without the C
// library's formatter, whose checks under the sanitizers cost more than the
// text. Gives the length the whole text wants, as vsnprintf does, or -1 for a
// format of any other form.
int format_simple(const char* format, va_list args) {
    size_t width = 0;
    const char* text = format;
    if (std::strchr(format, '%') != nullptr) {
        const char* f = format + 1;
        if (format[0] != '%' || *f == '0') return -1;  // "%0..." is a flag
        for (int digits = 0; *f >= '0' && *f <= '9'; ++f, ++digits) {
            if (digits == 3) return -1;
            width = width * 10 + static_cast<size_t>(*f - '0');
        }
        if (f[0] != 's' || f[1] != '\0') return -1;
        text = va_arg(args, const char*);
        if (text == nullptr) return -1;
    }
    const size_t length = std::strlen(text);
    const size_t pad = width > length ? width - length : 0;
    const size_t room = kScrFmtBufSize - 1;
    const size_t pad_kept = pad < room ? pad : room;
    const size_t text_kept = length < room - pad_kept ? length : room - pad_kept;
    std::memset(scr_fmt_buf, ' ', pad_kept);
    std::memcpy(scr_fmt_buf + pad_kept, text, text_kept);
    scr_fmt_buf[pad_kept + text_kept] = '\0';
    return static_cast<int>(pad + length);
}
}  // namespace

int scr_goto(int row, int col) {
    bios_set_cursor(row - 1, col - 1);
    return 0;
}

bool scr_shows(int row, int col, int ch) {
    return video_char_at(row - 1, col - 1) == static_cast<uint8_t>(ch) &&
           video_attr_at(row - 1, col - 1) == attr_byte();
}

int scr_putc(int ch) {
    bios_write_char_attr(static_cast<uint8_t>(ch), attr_byte(), 1);
    int row, col;
    bios_get_cursor(row, col);
    if (col < kScreenCols - 1) {
        bios_set_cursor(row, col + 1);
    } else if (row < kScreenRows - 1) {
        bios_set_cursor(row + 1, 0);
    }
    return 0;
}

int scr_hline(int count, int ch) {
    bios_write_char_attr(static_cast<uint8_t>(ch), attr_byte(), count);
    int row, col;
    bios_get_cursor(row, col);
    bios_set_cursor(row, col + count);
    return 0;
}

// The cursor ends on the last cell written, held on the last row as each
// cursor set would hold it.
int scr_vline(int count, int ch) {
    if (count <= 0) return 0;
    int row, col;
    bios_get_cursor(row, col);
    video_write_down(static_cast<uint8_t>(ch), attr_byte(), count);
    bios_set_cursor(count > kScreenRows ? kScreenRows - 1 : row + count - 1, col);
    return 0;
}

int scr_scroll(int top, int left, int bottom, int right, int lines, int direction) {
    bios_scroll(6 + direction, lines, attr_byte(), top - 1, left - 1, bottom - 1, right - 1);
    return 0;
}

void scr_set_color(int fg, int bg) {
    scr_attr = static_cast<uint16_t>(fg + 16 * bg);
}

int scr_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list simple_args;
    va_copy(simple_args, args);
    int wanted = format_simple(format, simple_args);
    va_end(simple_args);
    if (wanted < 0) wanted = std::vsnprintf(scr_fmt_buf, sizeof scr_fmt_buf, format, args);
    va_end(args);
    if (wanted < 0) wanted = 0;
    int length = wanted < kScrFmtBufSize ? wanted : kScrFmtBufSize - 1;

    int row, col;
    bios_get_cursor(row, col);
    ++row;
    ++col;
    int control = next_control(scr_fmt_buf, 0);
    for (int i = 0; i < length && scr_fmt_buf[i] != '\0';) {
        bios_set_cursor(row - 1, col - 1);
        if (control < i) control = next_control(scr_fmt_buf, i);
        // The characters print_byte would only write, up to the row's end.
        const int run = smallest(smallest(control, length) - i, kScreenCols - col + 1);
        if (run < 2) {  // a control, or one character alone
            print_byte(static_cast<uint8_t>(scr_fmt_buf[i]), row, col);
            ++i;
            continue;
        }
        // Written in one go, as print_byte writes them one by one; the last
        // column's character moves on to the next line.
        bios_write_string(reinterpret_cast<const uint8_t*>(scr_fmt_buf + i), run, attr_byte());
        i += run;
        col += run;
        if (col > kScreenCols) new_line(row, col);
    }
    bios_set_cursor(row - 1, col - 1);
    return length;
}

int scr_clear() {
    scr_printf("\f");
    return 1;
}

uint8_t* scr_video_segment() {
    scr_mono = bios_video_mode() == kVideoModeMono ? 1 : 0;
    return video_mem;
}

void scr_blank() {
    if (!scr_mono) video_blank();
}

void scr_unblank() {
    if (scr_mono) return;
    video_unblank();
    host_refresh();
}

void scr_far_move(const uint8_t* src, uint8_t* dst, int count) {
    if (count > 0) std::memmove(dst, src, static_cast<size_t>(count));
    if (dst < video_mem + kVideoBytes && dst + count > video_mem) video_touch();
}
