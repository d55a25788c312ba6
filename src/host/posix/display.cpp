// The display: copies the PC's video memory to the real terminal.
//
// Each cell goes out as the Unicode form of its CP437 glyph in the colours of
// its attribute, so no byte of the program's data ever reaches the terminal as
// a control code. Only cells that changed since the last picture are drawn
// (rows that moved up, as a region scrolls, the terminal scrolls), and only
// when the program shows the screen (at waits, after unblanking, and
// every 30 ms while busy), never once per byte; a picture in which nothing
// changed is not sent at all; each picture goes out in the
// terminal's own strings and in one write (term_out.cpp). The screen sits at
// the top left of a larger terminal; one of exactly 24 rows shows it without
// row 19, which is blank by design, and a smaller one gets a notice until it
// is resized. The scrollback view is laid over the picture, never over video
// memory.

#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "pc/pc.h"

namespace {

constexpr int kRefreshDueMs = 30;

bool wraps_at_last_cell = false;  // writing the terminal's last cell scrolls it
int term_rows = kScreenRows;      // the terminal's size
int term_cols = kScreenCols;

uint8_t shown[kVideoBytes];     // what the terminal shows now
uint8_t composed[kVideoBytes];  // the picture, when it is not video memory as it stands
bool shown_valid = false;       // false: draw everything next time
bool shown_composed = false;    // that picture was not video memory as it stood
uint32_t shown_generation = 0;  // video_generation of that picture
bool notice_shown = false;      // the terminal is too small and says so
int64_t last_refresh_ms = 0;
bool screen_open = false;           // between display_setup and display_close
volatile sig_atomic_t resized = 0;  // the terminal changed its size (set by a signal handler)
int cursor_visibility = -1;
int shown_cursor_row = -1;  // where the terminal's cursor was left by the last picture
int shown_cursor_col = -1;

// Where the terminal's cursor is after what has been gathered so far (row -1:
// not known), and the attribute it writes with (-1: not known).
int at_row = -1;
int at_col = 0;
int attr_now = -1;

ColorClass terminal_color_class() {
    const char* no_color = std::getenv("NO_COLOR");
    const bool want_color = !(no_color && *no_color);
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    return term_setup(want_color, utf8);
}

// Gathered with the picture, in the terminal's own strings.
void set_cursor_visible(int visibility) {
    if (visibility == cursor_visibility) return;
    term_cursor_visible(visibility != 0);
    cursor_visibility = visibility;
}

// A size from the environment, 0 where it names none.
int size_from_env(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 0 && n <= 9999 ? static_cast<int>(n) : 0;
}

// The size the terminal reports; where it reports none, its terminfo entry's.
// LINES and COLUMNS, where set, stand for either, as for every curses program.
void read_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_rows = ws.ws_row;
        term_cols = ws.ws_col;
    } else {
        term_size_of_entry(term_rows, term_cols);
    }
    if (const int rows = size_from_env("LINES")) term_rows = rows;
    if (const int cols = size_from_env("COLUMNS")) term_cols = cols;
}

void apply_resize() {
    read_size();
    shown_valid = false;
    notice_shown = false;
}

bool terminal_too_small() {
    return term_rows < kScreenRows - 1 || term_cols < kScreenCols;
}

// The picture to show on `rows` rows: video memory itself, unless the
// scrollback view lies over it or a 24-row terminal leaves a row out.
const uint8_t* picture(int rows) {
    if (rows == kScreenRows && !scrollback_active()) return video_mem;
    picture_compose(composed, rows);
    return composed;
}

void clear_terminal() {
    term_clear();
    at_row = 0;
    at_col = 0;
    attr_now = -1;
}

// The notice of a terminal too small, wrapped to its width.
void show_notice() {
    if (notice_shown) return;
    const std::string text = "QSOBENCH needs a terminal of at least 80 x 24 (this one is " +
                             std::to_string(term_cols) + " x " + std::to_string(term_rows) + ")";
    clear_terminal();
    const size_t width = term_cols > 0 ? static_cast<size_t>(term_cols) : 1;
    size_t at = 0;
    for (int row = 0; row < term_rows && at < text.size(); ++row) {
        size_t len = std::min(width, text.size() - at);
        if (at + len < text.size()) {
            const size_t space = text.rfind(' ', at + len);
            if (space != std::string::npos && space > at) len = space - at;
        }
        term_move(row, 0);
        term_text(text.substr(at, len));
        at += len;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    at_row = -1;
    set_cursor_visible(0);
    term_flush();
    notice_shown = true;
    shown_valid = false;
}

void draw_cell(int row, int col, uint8_t code, uint8_t attr) {
    if (wraps_at_last_cell && row == term_rows - 1 && col == term_cols - 1) return;
    if (row != at_row || col != at_col) term_move(row, col);
    if (attr != attr_now) term_attr(attr);
    term_glyph(code);
    attr_now = attr;
    at_row = row;
    at_col = col + 1;
    if (at_col >= term_cols) at_row = -1;  // at the margin: where it stands depends on the terminal
}

// Lets the terminal scroll what scrolled (a line feed in the receive or the
// typing region) instead of drawing every moved cell again.
// Returns whether it scrolled any.
bool scroll_terminal_rows(const uint8_t* now, int rows, bool redraw[kScreenRows]) {
    RowScroll scrolls[kScreenRows];
    const int count = scroll_moved_rows(now, shown, redraw, scrolls, rows);
    for (int i = 0; i < count; ++i) {
        term_scroll_up(scrolls[i].top, scrolls[i].bottom, scrolls[i].by, term_rows);
        at_row = -1;
        attr_now = -1;
    }
    return count > 0;
}

// The rows that may differ from what the terminal shows, and whether rows may
// have moved: what video memory says changed since the last picture, or all
// of them when the picture is not video memory as it stands (the scrollback
// view, a 24-row terminal), now or last time.
VideoChanges picture_changes(const uint8_t* now) {
    const bool composed = now != video_mem;
    VideoChanges changes = video_changes_take();
    if (composed || shown_composed || !shown_valid) changes = video_changes_all();
    shown_composed = composed;
    return changes;
}

// Four cells at a time, as one word: a row written from its first cell to
// its last is passed over in twenty comparisons instead of eighty.
constexpr int kCellsAWord = 4;
static_assert(kScreenCols % kCellsAWord == 0 && sizeof(uint64_t) == kCellsAWord * 2);
bool same_cells(const uint8_t* a, const uint8_t* b) {
    uint64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

// Draws the cells of columns left to right of a row that differ from what
// the terminal shows, or all of them (redraw); they are shown then.
void draw_row(const uint8_t* now, int row, int left, int right, bool redraw) {
    const int first = row * kRowBytes;
    for (int col = left - left % kCellsAWord; col <= right; col += kCellsAWord) {
        const int at = first + col * 2;
        if (!redraw && same_cells(now + at, shown + at)) continue;
        for (int c = col; c < col + kCellsAWord; ++c) {
            const int cell = first + c * 2;
            if (!redraw && shown[cell] == now[cell] && shown[cell + 1] == now[cell + 1]) continue;
            draw_cell(row, c, now[cell], now[cell + 1]);
        }
    }
    std::memcpy(shown + first + left * 2, now + first + left * 2,
                static_cast<size_t>(right - left + 1) * 2);
}

// A row drawn again after a scroll, or anew, is drawn whole; a row written
// is looked at where it was written: everywhere else it is as the terminal
// shows it, and so is a row neither written nor moved.
void draw_rows(const uint8_t* now, int rows, const VideoChanges& changes,
               const bool redraw[kScreenRows], bool any_redraw) {
    uint32_t todo = changes.rows;
    for (int row = 0; any_redraw && row < rows; ++row)
        if (redraw[row]) todo |= 1u << row;
    for (; todo != 0; todo &= todo - 1) {
        const int row = std::countr_zero(todo);
        if (row >= rows) break;
        if (redraw[row])
            draw_row(now, row, 0, kScreenCols - 1, true);
        else
            draw_row(now, row, changes.first_col[row], changes.last_col[row], false);
    }
}

void show_video_memory() {
    const int rows = picture_rows(term_rows);
    const uint8_t* now = picture(rows);
    const VideoChanges changes = picture_changes(now);
    bool redraw[kScreenRows] = {};
    bool any_redraw = !shown_valid;
    if (!shown_valid) {
        clear_terminal();
        std::fill(redraw, redraw + kScreenRows, true);
    } else if (changes.moved && term_can_scroll()) {
        any_redraw = scroll_terminal_rows(now, rows, redraw);
    }
    draw_rows(now, rows, changes, redraw, any_redraw);
    shown_valid = true;
    shown_generation = video_generation;
    int row, col;
    video_shown_cursor(row, col);
    row = picture_row(row, rows);
    // Nothing drawn and the cursor where it stands: nothing to send.
    if (term_pending() || row != shown_cursor_row || col != shown_cursor_col) {
        term_move(row, col);
        at_row = row;
        at_col = col;
        shown_cursor_row = row;
        shown_cursor_col = col;
    }
    set_cursor_visible(1);
    if (!term_pending()) return;
    term_flush();
    if (term_stalled()) shown_valid = false;  // part of it never reached the terminal
}

}  // namespace

void display_setup() {
    screen_open = true;
    const ColorClass color_class = terminal_color_class();
    wraps_at_last_cell = term_wraps_at_last_cell();
    read_size();
    video_mode = color_class == ColorClass::kMono ? kVideoModeMono : kVideoModeColor;
    shown_valid = false;
    notice_shown = false;
    cursor_visibility = -1;
    shown_cursor_row = -1;
}

void display_forget() {
    term_normal();  // the shell gets the terminal's own colours back
    term_flush();
    shown_valid = false;
    notice_shown = false;
    cursor_visibility = -1;
    shown_cursor_row = -1;
}

void display_close() {
    screen_open = false;
}

void display_resize_note() {
    resized = 1;
}

int display_rows() {
    return term_rows;
}

void host_refresh() {
    last_refresh_ms = host_monotonic_ms();
    if (!screen_open) return;
    if (resized) {
        resized = 0;
        apply_resize();
    }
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

int display_frame_due_ms(int64_t now_ms) {
    if (!screen_open) return -1;
    if (!resized) {
        if (notice_shown && terminal_too_small()) return -1;
        if (video_blanked && video_mode != kVideoModeMono) return -1;
        if (shown_valid && shown_generation == video_generation) return -1;
    }
    return static_cast<int>(std::max<int64_t>(0, last_refresh_ms + kRefreshDueMs - now_ms));
}
