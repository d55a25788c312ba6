// Output to the real terminal in its own language, from its terminfo entry
// (read with the terminfo layer alone: the display composes every update
// itself, so no curses screen is kept).
//
// Everything one screen update says is gathered in a buffer and goes out in a
// single write, so a received byte costs the terminal one write however many
// cells, moves and colours it takes. The strings for each cursor position and
// each PC attribute are worked out once, when the terminal is set up
// (terminfo's parameters, padding and all, through tiparm and tputs), so an
// update only copies them.
//
// Writes go to a description of the terminal of the program's own, opened
// non-blocking (the shell's stays as it was), so a terminal that stops
// reading (a frozen ssh session) holds the program up only in a wait that an
// end request cuts short: from then on, and once the terminal is being given
// back, it gets about a second in all.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/posix/posix_host.h"
#include "pc/pc.h"
// Last: its capability macros (lines, columns, ...) would clash with names above.
#include <term.h>

namespace {

struct Caps {
    const char* cup = nullptr;    // cursor to row, column
    const char* clear = nullptr;  // clear the screen, cursor home
    const char* sgr0 = nullptr;   // all attributes off
    const char* bold = nullptr;
    const char* blink = nullptr;
    const char* rev = nullptr;
    const char* setaf = nullptr;  // foreground colour
    const char* setab = nullptr;  // background colour
    const char* op = nullptr;     // the terminal's own colours again
    const char* csr = nullptr;    // scrolling region: rows top to bottom
    const char* ind = nullptr;    // scroll forward one line (at the region's bottom)
    const char* cnorm = nullptr;  // the cursor shown
    const char* civis = nullptr;  // the cursor hidden
    const char* bel = nullptr;    // the bell
    const char* flash = nullptr;  // the visible bell, where there is no other
    const char* smcup = nullptr;  // into the terminal's full-screen mode (alternate screen)
    const char* rmcup = nullptr;  // and out of it
    const char* rmkx = nullptr;   // the keypad in its normal mode
    const char* rmir = nullptr;   // out of insert mode
    const char* smam = nullptr;   // automatic margins on, and off
    const char* rmam = nullptr;
};

constexpr int kRoomSliceMs = 100;  // one wait for the terminal to take more
constexpr int kEndGraceMs = 1000;  // what a terminal gets once the program ends

int out_fd = STDOUT_FILENO;  // the program's own description of the terminal
int64_t give_up_at_ms = -1;  // the end of the terminal's grace, once ending
bool stalled = false;        // output was given up: the terminal did not read

Caps caps;
ColorClass color_class = ColorClass::kMono;
bool utf8 = true;

std::string out;  // what the current update says, not yet written

// Worked out once per terminal: the strings of every cursor position, one
// after another in one buffer, and where each begins (the last entry is the
// end of the buffer); the look of every attribute.
std::string moves;
uint32_t move_at[kScreenRows * kScreenCols + 1];
std::string looks[256];

const char* cap(const char* name) {
    char* s = tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

int append_char(int c) {
    out.push_back(static_cast<char>(c));
    return c;
}

// A terminfo string as the terminal must receive it: its padding applied.
void put(const char* s) {
    if (s) tputs(s, 1, append_char);
}

// What `put` would append, kept for reuse.
std::string rendered(const char* s) {
    std::string saved;
    saved.swap(out);
    put(s);
    saved.swap(out);
    return saved;
}

// Where the locale cannot carry the glyphs (not UTF-8), a plain ASCII
// likeness: lines and corners of the boxes, blocks as #.
char ascii_likeness(uint8_t code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<char>(code);
    if (code == 0xB3 || code == 0xBA) return '|';
    if (code == 0xC4 || code == 0xCD) return '-';
    if (code >= 0xB4 && code <= 0xDA) return '+';
    if ((code >= 0xB0 && code <= 0xB2) || (code >= 0xDB && code <= 0xDF)) return '#';
    if (code == 0x00 || code == 0xFF) return ' ';
    return '?';
}

// The look of a PC attribute byte: foreground in bits 0-3, background in bits
// 4-6, and bit 7, which the PC's adapter shows as blinking. Starts from no
// attributes at all, so it never depends on what was shown before.
std::string look_of(uint8_t attr) {
    const int fg = attr & 15;
    const int bg = (attr >> 4) & 7;
    std::string look = rendered(caps.sgr0);
    if (attr & 0x80) look += rendered(caps.blink);
    if (pc_color_bold(fg, color_class)) look += rendered(caps.bold);
    if (color_class == ColorClass::kMono) {
        if (bg != 0) look += rendered(caps.rev);
    } else {
        look += rendered(tiparm(caps.setaf, pc_color_to_terminal(fg, color_class)));
        look += rendered(tiparm(caps.setab, pc_color_to_terminal(bg, color_class)));
    }
    return look;
}

}  // namespace

void term_open_output() {
    term_close_output();
    char name[PATH_MAX];
    if (ttyname_r(STDOUT_FILENO, name, sizeof name) != 0) return;
    const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) out_fd = fd;  // else the shared one, which may block
}

void term_close_output() {
    if (out_fd != STDOUT_FILENO) close(out_fd);
    out_fd = STDOUT_FILENO;
    give_up_at_ms = -1;
    stalled = false;
}

ColorClass term_setup(bool want_color, bool utf8_locale) {
    caps = Caps{cap("cup"),   cap("clear"), cap("sgr0"),  cap("bold"),  cap("blink"), cap("rev"),
                cap("setaf"), cap("setab"), cap("op"),    cap("csr"),   cap("ind"),   cap("cnorm"),
                cap("civis"), cap("bel"),   cap("flash"), cap("smcup"), cap("rmcup"), cap("rmkx"),
                cap("rmir"),  cap("smam"),  cap("rmam")};
    utf8 = utf8_locale;
    const int colors = tigetnum("colors");
    color_class = ColorClass::kMono;
    if (want_color && caps.setaf && caps.setab) {
        if (colors >= 256)
            color_class = ColorClass::k256;
        else if (colors >= 16)
            color_class = ColorClass::k16;
        else if (colors >= 8)
            color_class = ColorClass::k8;
    }
    out.clear();
    moves.clear();
    moves.reserve(kScreenRows * kScreenCols * 8);  // "\e[25;80H" and the like, without regrowing
    for (int row = 0; row < kScreenRows; ++row) {
        for (int col = 0; col < kScreenCols; ++col) {
            move_at[row * kScreenCols + col] = static_cast<uint32_t>(moves.size());
            if (caps.cup) moves += rendered(tiparm(caps.cup, row, col));
        }
    }
    move_at[kScreenRows * kScreenCols] = static_cast<uint32_t>(moves.size());
    for (int attr = 0; attr < 256; ++attr) looks[attr] = look_of(static_cast<uint8_t>(attr));
    return color_class;
}

bool term_load() {
    int error = 0;  // asked for, so that a failure is not printed
    return setupterm(nullptr, STDOUT_FILENO, &error) == 0;
}

void term_unload() {
    if (cur_term) del_curterm(cur_term);
    cur_term = nullptr;
}

// Whatever another program left set that would change what the display's
// strings do is set back: a scrolling region, insert mode, the margins other
// than the entry says.
void term_take(int terminal_rows) {
    put(caps.smcup);
    if (caps.csr) put(tiparm(caps.csr, 0, terminal_rows - 1));
    put(caps.rmir);
    if (caps.smam && caps.rmam) put(tigetflag("am") > 0 ? caps.smam : caps.rmam);
    put(caps.rmkx);
}

void term_give_back(int terminal_rows) {
    term_move(terminal_rows - 1, 0);  // where the shell's prompt goes without an alternate screen
    put(caps.rmcup);
    out.push_back('\r');
    put(caps.rmkx);
}

std::string term_emergency_text() {
    std::string text;
    for (const char* cap : {caps.sgr0, caps.op, caps.cnorm, caps.rmcup})
        if (cap) text += cap;
    return text + "\r\n";
}

void term_size_of_entry(int& rows, int& cols) {
    const int entry_rows = tigetnum("lines");
    const int entry_cols = tigetnum("cols");
    if (entry_rows > 0) rows = entry_rows;
    if (entry_cols > 0) cols = entry_cols;
}

bool term_can_place_cursor() {
    return cap("cup") != nullptr;
}

bool term_wraps_at_last_cell() {
    // With automatic margins but no delayed wrap, writing the last cell of
    // the last line scrolls the whole screen.
    return tigetflag("am") > 0 && tigetflag("xenl") <= 0;
}

bool term_can_scroll() {
    return caps.csr && caps.ind && caps.cup;
}

void term_scroll_up(int top, int bottom, int by, int terminal_rows) {
    term_normal();  // the lines that come in are blank in the terminal's own colours
    put(tiparm(caps.csr, top, bottom));
    term_move(bottom, 0);
    for (int i = 0; i < by; ++i) put(caps.ind);
    put(tiparm(caps.csr, 0, terminal_rows - 1));
}

void term_normal() {
    put(caps.sgr0);
    if (color_class != ColorClass::kMono) put(caps.op);
}

void term_clear() {
    term_normal();
    put(caps.clear);
}

void term_move(int row, int col) {
    if (row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols) {
        const int at = row * kScreenCols + col;
        out.append(moves, move_at[at], move_at[at + 1] - move_at[at]);
    } else if (caps.cup)
        put(tiparm(caps.cup, row, col));  // beyond the screen (the size notice)
}

void term_attr(uint8_t attr) {
    out += looks[attr];
}

void term_glyph(uint8_t code) {
    if (utf8)
        cp437_append_utf8(out, code);
    else
        out.push_back(ascii_likeness(code));
}

void term_text(const std::string& text) {
    out += text;
}

void term_cursor_visible(bool visible) {
    put(visible ? caps.cnorm : caps.civis);
}

void term_bell() {
    put(caps.bel ? caps.bel : caps.flash);
}

bool term_pending() {
    return !out.empty();
}

void term_ending() {
    if (give_up_at_ms < 0) give_up_at_ms = host_monotonic_ms() + kEndGraceMs;
}

bool term_stalled() {
    return stalled;
}

namespace {

// Waits a while for the terminal to take more; false once it has had all the
// time it gets (only once the program is ending).
bool wait_for_room() {
    if (host_quit_signal() != 0) term_ending();
    int slice = kRoomSliceMs;
    if (give_up_at_ms >= 0) {
        const int64_t left = give_up_at_ms - host_monotonic_ms();
        if (left <= 0) return false;
        slice = static_cast<int>(std::min<int64_t>(slice, left));
    }
    pollfd p{out_fd, POLLOUT, 0};
    poll(&p, 1, slice);  // an end request cuts it short
    return true;
}

}  // namespace

void term_flush() {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = write(out_fd, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (stalled || !wait_for_room()) {
                stalled = true;  // what is left is dropped
                break;
            }
        } else {
            break;  // the terminal is gone; the input side notices and ends the program
        }
    }
    out.clear();
}
