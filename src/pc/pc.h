// Stand-ins for the PC: the text-mode video memory with its hardware cursor and
// the BIOS video calls on it, the keyboard decoder that turns terminal input
// into PC key codes, the CP437 glyph table and the colour mapping. None of it
// talks to the system; the host (host/) shows video memory and feeds the
// decoder.
//
// The rest of the program sees a PC: 25 rows x 80 cells of (CP437 code, attribute), 160 bytes a
// row, a cursor, and keys that arrive as bytes, extended keys as 0 then a key code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Video memory and BIOS video calls (video.cpp) --------------------------

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
constexpr int kVideoBytes = kScreenRows * kScreenCols * 2;  // 4000
constexpr int kVideoModeColor = 3;
constexpr int kVideoModeMono = 7;

// Text screen memory: cell (row, col), 0-based, at offset row * 160 + col * 2,
// character byte then attribute byte.
extern uint8_t video_mem[kVideoBytes];
extern int video_mode;  // 3 colour or 7 monochrome
// Bumped on every change of video memory or cursor, so the display knows when
// there is something new to show.
extern uint32_t video_generation;

void video_reset();  // blank memory (attribute 7), cursor at 0,0; tests and start

// BIOS calls, 0-based like the BIOS itself; page 0 only.
void bios_set_cursor(int row, int col);    // int 10h fn 02h
void bios_get_cursor(int& row, int& col);  // int 10h fn 03h
void bios_scroll(int function, int lines, uint8_t attr, int top, int left, int bottom,
                 int right);  // fn 06h up / 07h down, 0 lines blanks
void bios_write_char_attr(uint8_t ch, uint8_t attr, int count);  // fn 09h
// fn 13h with AL 0: the characters from the cursor on, one attribute, cursor
// left where it was; as fn 09h once for each character in turn.
void bios_write_string(const uint8_t* chars, int count, uint8_t attr);
// The character down the column from the cursor, count cells but none past
// the last row, cursor left where it was: as fn 09h for one cell at each row
// in turn (a frame's side).
void video_write_down(uint8_t ch, uint8_t attr, int count);
int bios_video_mode();  // fn 0Fh
void video_touch();     // marks video memory changed after a direct copy into it

// What changed in video memory since the display last took it: a bit for
// each row written (bit r for row r) with the columns written in it, and
// whether rows were moved (a scroll), so that a picture compares and draws
// only those cells. A received character is one cell of one row.
struct VideoChanges {
    uint32_t rows = 0;
    bool moved = false;
    // Of a row in `rows`: its first and last column written, 0-based.
    uint8_t first_col[kScreenRows] = {};
    uint8_t last_col[kScreenRows] = {};
};
constexpr uint32_t kAllVideoRows = (1u << kScreenRows) - 1;
VideoChanges video_changes_take();
// Every cell of every row, and rows moved: what a picture drawn anew takes.
constexpr VideoChanges video_changes_all() {
    VideoChanges all;
    all.rows = kAllVideoRows;
    all.moved = true;
    for (int r = 0; r < kScreenRows; ++r) all.last_col[r] = kScreenCols - 1;
    return all;
}

// Where the display shows the terminal's cursor: where the operator's next
// typed character will go. That is the BIOS cursor while a prompt or a dialog
// is answered (console echo writes there), and the typing position that the
// main loop sets while it waits for typing, wherever received text and the
// clock have moved the BIOS cursor meanwhile. A display rule only: neither
// video memory nor the BIOS cursor change. 0-based; video_reset follows the
// BIOS cursor.
void video_show_cursor_at(int row, int col);
void video_show_cursor_at_bios();
void video_shown_cursor(int& row, int& col);

// The colour adapter's blanking around direct memory copies: the display holds
// back while blanked and shows the finished result at once when unblanked.
void video_blank();
void video_unblank();
extern bool video_blanked;

inline uint8_t video_char_at(int row, int col) {
    return video_mem[row * 160 + col * 2];
}
inline uint8_t video_attr_at(int row, int col) {
    return video_mem[row * 160 + col * 2 + 1];
}

// ---- Receive scrollback (scrollback.cpp) --------------------------------------
//
// Rows that leave the top of the receive region, kept with their colours for
// the operator to page back through. The view is an overlay on the picture
// the display shows: video memory and the cursors never see it.

constexpr int kScrollbackRows = 10000;    // at least this many rows are kept
constexpr int kScrollbackPage = 17;       // rows a PgUp or PgDn moves
constexpr int kScrollbackShownRows = 18;  // the receive region, screen rows 0-17
constexpr int kScrollbackLineRow = 18;    // the view's status line (blank by design)

// Keeps one row of 80 cells (character, attribute) as it leaves the region.
void scrollback_keep(const uint8_t* cells);
int64_t scrollback_rows_kept();
// The row `back` rows above the region (1: the newest kept), as 80 cells.
void scrollback_row(int back, uint8_t* cells);
size_t scrollback_bytes();  // memory held by the kept rows
void scrollback_reset();    // nothing kept, live view (a fresh run; tests)

bool scrollback_active();  // the view is back in the kept rows
int64_t scrollback_rows_up();
bool scrollback_new_below();  // text has come in since the view went back
void scrollback_page_up();
void scrollback_page_down();
void scrollback_live();
// The view back at the oldest row kept, at its top.
void scrollback_oldest();
// The view at the newest kept row above the view's top (above the live rows
// when the view is live) that holds the text, letter case aside, that row at
// the top; false, the view as it was, when no row does.
bool scrollback_search_back(const char* text);
// Video memory with, while the view is back, the kept rows over the receive
// region and the view's line on line_row in the prompt row's colours.
void scrollback_compose(uint8_t* frame, int line_row);

// The picture the terminal shows (picture.cpp): on a terminal of exactly 24
// rows the screen without row 19 (index 18), which its design leaves blank,
// and the scrollback line over the receive region's last row instead.
int picture_rows(int terminal_rows);  // 24 or 25 rows of picture
void picture_compose(uint8_t* out, int rows);
int picture_row(int video_row, int rows);  // where a row of video memory is shown

// ---- Screen updates (frame.cpp) ----------------------------------------------
//
// What the display decides before it writes anything: pure functions of the
// picture the terminal shows and of video memory now, both kVideoBytes long.

constexpr int kRowBytes = kScreenCols * 2;  // one row of video memory

// Row row_a of a and row row_b of b hold the same cells.
bool same_row(const uint8_t* a, int row_a, const uint8_t* b, int row_b);

// Rows top to bottom moved up by `by` lines, as a region scrolls.
struct RowScroll {
    int top = 0;
    int bottom = 0;
    int by = 0;  // 0: none
    bool operator==(const RowScroll&) const = default;
};
// The run of rows from `top` on that `now` has as rows of `shown` moved up,
// with the rows they left below them, that saves the most rows from being
// drawn again; by 0 when no scroll saves at least two rows.
RowScroll moved_rows_from(const uint8_t* now, const uint8_t* shown, int top,
                          int rows = kScreenRows);
// Every scroll worth making, top to bottom, into `scrolls` (the count is
// returned): each is applied to `shown` as the terminal will show it after
// scrolling, and the rows it brings in are marked in `redraw`. Pictures
// have `rows` rows (24 on a 24-row terminal).
int scroll_moved_rows(const uint8_t* now, uint8_t* shown, bool redraw[kScreenRows],
                      RowScroll scrolls[kScreenRows], int rows = kScreenRows);

// ---- CP437 and colours (glyphs.cpp) ------------------------------------------

// Unicode code point of the CP437 glyph of a byte; 0 shows as a blank.
char32_t cp437_to_unicode(uint8_t code);
// The CP437 code of a Unicode character, or -1 if CP437 has no such glyph.
int unicode_to_cp437(char32_t cp);
// Appends the UTF-8 form of a byte's CP437 glyph to out.
void cp437_append_utf8(std::string& out, uint8_t code);

enum class ColorClass { k256, k16, k8, kMono };
// Terminal colour index for a PC colour 0-15 in a colour class (for k8 the
// bright bit is carried by bold instead; see pc_color_bold).
int pc_color_to_terminal(int pc_color, ColorClass cls);
bool pc_color_bold(int pc_color, ColorClass cls);

// ---- Keyboard decoder (keyboard.cpp) -----------------------------------------
//
// A pure function of the terminal's bytes and their arrival times. It knows the
// encodings of xterm/VTE, tmux, GNU screen, rxvt, PuTTY, the Linux console and
// macOS Terminal, and the Esc-and-digit routes. Its output is PC key bytes:
// ordinary keys their byte, extended keys 0 then the key code.

constexpr int kEscRouteMs = 1000;   // Esc then a digit, typed by hand
constexpr int kEscSequenceMs = 25;  // the terminal's own sequences

struct KeyDecoder {
    uint8_t pending[32] = {};  // bytes of an unfinished sequence
    int pending_len = 0;
    int64_t pending_since_ms = 0;  // arrival of the first pending byte
    int64_t last_byte_ms = 0;      // arrival of the newest pending byte
    int utf8_need = 0;             // continuation bytes still expected
    char32_t utf8_cp = 0;
    int utf8_len = 0;  // length of the UTF-8 character being read, 2-4
    // Decoded PC key bytes not yet taken: room for all a terminal's input
    // buffer holds, so that a key typed after a long paste is seen at once.
    uint8_t out[8192] = {};
    int out_head = 0;
    int out_len = 0;
    // Keys that stop what the program is doing (extended key codes), and how
    // many of them wait among the decoded keys.
    uint8_t stop_codes[8] = {};
    int stop_code_count = 0;
    int stops_queued = 0;
    // The terminal numbers Shift-F1..F10 as F11..F20 (rxvt), not as F13..F22
    // as terminfo and the PC's 12 F-keys do.
    bool shift_f_from_f11 = false;
};

// A decoder for the terminal type (TERM; nullptr for none).
KeyDecoder keydec_for_terminal(const char* term);
void keydec_reset(KeyDecoder& d);  // keeps what it knows of the terminal, and the stop keys
// Feeds one terminal byte that arrived at now_ms.
void keydec_feed(KeyDecoder& d, uint8_t byte, int64_t now_ms);
// Resolves a pending sequence whose time is up (a lone Esc becomes 0x1B).
void keydec_tick(KeyDecoder& d, int64_t now_ms);
// Milliseconds until keydec_tick has something to resolve, or -1 for never.
int keydec_timeout_ms(const KeyDecoder& d, int64_t now_ms);
bool keydec_has_key(const KeyDecoder& d);
uint8_t keydec_take(KeyDecoder& d);
// The extended keys that stop things (at most 8), looked for among the keys
// decoded and not yet taken.
void keydec_set_stop_codes(KeyDecoder& d, const uint8_t* codes, int count);
bool keydec_stop_queued(const KeyDecoder& d);
// Drops the keys before the first stop key (all of them when none waits)
// and returns how many were dropped, an extended key counting as one.
int keydec_drop_to_stop(KeyDecoder& d);

// One entry of the decoder's table: the bytes a terminal sends for a key and
// the PC key code they stand for. Esc before any entry is the Alt prefix.
struct KeySequence {
    std::string bytes;
    uint8_t code;
};
const std::vector<KeySequence>& keydec_sequences();
