// The display: copies the PC's video memory to the real terminal.
//
// Each cell goes out as the Unicode form of its CP437 glyph in the colours of
// its attribute, so no byte of the program's data ever reaches the terminal as
// a control code. Only cells that changed since the last picture are drawn,
// and only when the program shows the screen (at waits, after unblanking, and
// every 30 ms while busy), never once per byte. The screen sits at the top
// left of a larger terminal; a smaller one gets a notice until it is resized.

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/pc.h"
#include "pc/posix/posix_host.h"

namespace {

constexpr int kRefreshDueMs = 30;

ColorClass color_class = ColorClass::kMono;
int pair_base = 1;  // 1: pairs from 1 up; 0: pair 0 (white on black) is one of ours
bool utf8_terminal = true;

uint8_t shown[kVideoBytes];     // what the terminal shows now
bool shown_valid = false;       // false: draw everything next time
uint32_t shown_generation = 0;  // video_generation of that picture
bool notice_shown = false;      // the terminal is too small and says so
int64_t last_refresh_ms = 0;
int cursor_visibility = -1;

int colors_per_background() {
    return color_class == ColorClass::k8 ? 8 : 16;
}

// The pair of a foreground (0-15) on a background (0-7). With pair_base 0 the
// combination white on black is pair 0, which ncurses fixes as white on black,
// and black on black takes its number.
short pair_of(int fg, int bg) {
    const int per_bg = colors_per_background();
    const int n = (fg & (per_bg - 1)) + per_bg * bg;
    if (pair_base == 1) return static_cast<short>(n + 1);
    if (n == 7) return 0;
    if (n == 0) return 7;
    return static_cast<short>(n);
}

ColorClass terminal_color_class() {
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color && *no_color) return ColorClass::kMono;
    if (!has_colors() || start_color() != OK) return ColorClass::kMono;
    if (COLORS >= 256 && COLOR_PAIRS > 128) return ColorClass::k256;
    // Pair 0 is ANSI white on black, which the 16- and 8-colour mappings
    // share, so these classes may use it when the terminal has no spare pair.
    if (COLORS >= 16 && COLOR_PAIRS >= 128) return ColorClass::k16;
    if (COLORS >= 8 && COLOR_PAIRS >= 64) return ColorClass::k8;
    return ColorClass::kMono;
}

void init_pairs() {
    const int per_bg = colors_per_background();
    pair_base = COLOR_PAIRS > per_bg * 8 ? 1 : 0;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < per_bg; ++fg) {
            const short pair = pair_of(fg, bg);
            if (pair == 0) continue;
            init_pair(pair, static_cast<short>(pc_color_to_terminal(fg, color_class)),
                      static_cast<short>(pc_color_to_terminal(bg, color_class)));
        }
    }
}

// The style of a cell's attribute byte: foreground in bits 0-3, background
// in bits 4-6, and bit 7, which the PC's adapter shows as blinking.
void cell_style(uint8_t attr, attr_t& style, short& pair) {
    const int fg = attr & 15;
    const int bg = (attr >> 4) & 7;
    style = (attr & 0x80) ? A_BLINK : A_NORMAL;
    if (pc_color_bold(fg, color_class)) style |= A_BOLD;
    if (color_class == ColorClass::kMono) {
        if (bg != 0) style |= A_REVERSE;
        pair = 0;
    } else {
        pair = pair_of(fg, bg);
    }
}

// Where the locale cannot carry the glyphs (not UTF-8), a plain ASCII
// likeness: lines and corners of the boxes, blocks as #.
wchar_t ascii_likeness(uint8_t code) {
    if (code >= 0x20 && code < 0x7F) return code;
    if (code == 0xB3 || code == 0xBA) return L'|';
    if (code == 0xC4 || code == 0xCD) return L'-';
    if (code >= 0xB4 && code <= 0xDA) return L'+';
    if ((code >= 0xB0 && code <= 0xB2) || (code >= 0xDB && code <= 0xDF)) return L'#';
    if (code == 0x00 || code == 0xFF) return L' ';
    return L'?';
}

void draw_cell(int row, int col, uint8_t code, uint8_t attr) {
    wchar_t text[2] = {0, 0};
    text[0] = utf8_terminal ? static_cast<wchar_t>(cp437_to_unicode(code)) : ascii_likeness(code);
    attr_t style;
    short pair;
    cell_style(attr, style, pair);
    cchar_t cell;
    setcchar(&cell, text, style, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cell);
}

void set_cursor_visible(int visibility) {
    if (visibility == cursor_visibility) return;
    curs_set(visibility);
    cursor_visibility = visibility;
}

void apply_resize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        resizeterm(ws.ws_row, ws.ws_col);
    }
    shown_valid = false;
    notice_shown = false;
    clearok(curscr, TRUE);
}

bool terminal_too_small() {
    return LINES < kScreenRows || COLS < kScreenCols;
}

// The notice of a terminal too small, wrapped to its width.
void show_notice() {
    if (notice_shown) return;
    const std::string text = "QSOBENCH needs a terminal of at least 80 x 25 (this one is " +
                             std::to_string(COLS) + " x " + std::to_string(LINES) + ")";
    attrset(A_NORMAL);
    erase();
    const size_t width = COLS > 0 ? static_cast<size_t>(COLS) : 1;
    size_t at = 0;
    for (int row = 0; row < LINES && at < text.size(); ++row) {
        size_t len = std::min(width, text.size() - at);
        if (at + len < text.size()) {
            const size_t space = text.rfind(' ', at + len);
            if (space != std::string::npos && space > at) len = space - at;
        }
        mvaddnstr(row, 0, text.c_str() + at, static_cast<int>(len));
        at += len;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    set_cursor_visible(0);
    refresh();
    notice_shown = true;
    shown_valid = false;
}

void show_video_memory() {
    if (!shown_valid) {
        attrset(A_NORMAL);
        erase();
    }
    for (int row = 0; row < kScreenRows; ++row) {
        for (int col = 0; col < kScreenCols; ++col) {
            const int at = row * 160 + col * 2;
            if (shown_valid && shown[at] == video_mem[at] && shown[at + 1] == video_mem[at + 1])
                continue;
            draw_cell(row, col, video_mem[at], video_mem[at + 1]);
        }
    }
    std::memcpy(shown, video_mem, sizeof shown);
    shown_valid = true;
    shown_generation = video_generation;
    int row, col;
    bios_get_cursor(row, col);
    move(row, col);
    set_cursor_visible(1);
    refresh();
}

}  // namespace

void display_setup() {
    const char* codeset = nl_langinfo(CODESET);
    utf8_terminal = codeset && std::strcmp(codeset, "UTF-8") == 0;
    color_class = terminal_color_class();
    if (color_class != ColorClass::kMono) init_pairs();
    video_mode = color_class == ColorClass::kMono ? kVideoModeMono : kVideoModeColor;
    shown_valid = false;
    notice_shown = false;
    cursor_visibility = -1;
}

void display_forget() {
    shown_valid = false;
    notice_shown = false;
}

void host_refresh() {
    last_refresh_ms = host_monotonic_ms();
    if (!host_screen_open()) return;
    if (host_resize_take()) apply_resize();
    if (terminal_too_small()) {
        show_notice();
        return;
    }
    // Blanking is the colour adapter's: hold the previous picture until the
    // copy is done. A monochrome adapter has no such port and shows all.
    if (video_blanked && video_mode != kVideoModeMono) return;
    if (shown_valid && shown_generation == video_generation) return;
    show_video_memory();
}

void host_refresh_if_due() {
    if (host_monotonic_ms() - last_refresh_ms >= kRefreshDueMs) host_refresh();
}
