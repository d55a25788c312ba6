// Text screen and windows: the screen primitives every character of the program
// goes through, and the overlapping framed windows of the splash and help
// screens.
//
// Primitives (primitives.cpp), all positions 1-based (rows 1-25, columns 1-80):
//   scr_goto, scr_putc, scr_hline, scr_vline, scr_scroll, scr_set_color,
//   scr_printf (500-byte buffer, honours NUL LF CR BS FF TAB), scr_clear,
//   scr_video_segment, scr_blank, scr_unblank, scr_far_move.
// Windows (windows.cpp): win_open, win_close, win_to_front, win_set_cursor and
// their helpers win_box_double, win_box_single, win_explode, win_rect_copy.
// Regions (region.cpp): tx_advance, rx_advance, prompt_clear, tx_cursor_show,
// the cursor rules of the program's two text regions, kept in `ts`.
#pragma once

#include <cstdint>

extern uint16_t scr_attr;  // current attribute: foreground + 16 x background; starts at 7
extern int16_t scr_mono;   // 1 when the last scr_video_segment found video mode 7
constexpr int kScrFmtBufSize = 500;
extern char scr_fmt_buf[kScrFmtBufSize];

int scr_goto(int row, int col);
int scr_putc(int ch);
// True when the cell already holds ch in the current attribute, so that
// writing it again would change nothing.
bool scr_shows(int row, int col, int ch);
int scr_hline(int count, int ch);
int scr_vline(int count, int ch);
int scr_scroll(int top, int left, int bottom, int right, int lines, int direction);
void scr_set_color(int fg, int bg);
int scr_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int scr_clear();
// The video "segment" is the address of the video memory; a copy between it
// and a buffer is a plain byte copy, lowest address first.
uint8_t* scr_video_segment();  // also sets scr_mono from the video mode
void scr_blank();
void scr_unblank();
void scr_far_move(const uint8_t* src, uint8_t* dst, int count);

// ---- Windows ----
constexpr int kWinSlots = 255;
struct WindowRecord {
    int16_t in_use;
    int16_t top, left, bottom, right;
    int16_t below, above;
    int16_t attr;
    int16_t cur_row, cur_col;
    uint8_t* save_buf;
};
extern WindowRecord win_table[kWinSlots];
extern int16_t win_current;
extern int16_t win_count;

int win_open(int top, int left, int bottom, int right);
int win_close(int w);
int win_to_front(int w);
void win_set_cursor(int w, int row, int col);
void win_box_double(int top, int left, int bottom, int right);
void win_box_single(int top, int left, int bottom, int right);
void win_explode(int top, int left, int bottom, int right);
void win_rect_copy(int top, int left, int bottom, int right, uint8_t* buf, int direction);
void win_reset();  // closes everything without drawing (tests)
// Called, when set, after each frame of win_explode is drawn: lets tests see
// the animation frame by frame.
extern void (*win_explode_frame_hook)();

// ---- The text regions (region.cpp) ----
void tx_advance();
void rx_advance();
void prompt_clear();
// The display shows the terminal's cursor where the next typed character
// goes (tx_advance's place for it; at column 80 when the row is full).
void tx_cursor_show();
