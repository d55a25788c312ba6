// The PC's text-mode video memory, its hardware cursor and the BIOS video calls
// that act on them. Everything the program shows lands here; the display layer
// copies it to the real terminal when the program is about to wait.
#include <cstring>

#include "pc/pc.h"

uint8_t video_mem[kVideoBytes];
int video_mode = kVideoModeColor;
uint32_t video_generation = 0;
bool video_blanked = false;

namespace {
constinit VideoChanges changes = video_changes_all();
int cursor_row = 0;
int cursor_col = 0;
bool shown_at_bios = true;  // the display shows the BIOS cursor
int shown_row = 0;          // else this cell
int shown_col = 0;

// By value: std::clamp, std::min and std::max take their operands by
// reference, which under the address sanitizer keeps them in a guarded stack
// frame on every call (and these run for every character shown).
int clamped(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// From this many cells on, a run of one character is copied from a row made
// for it; shorter runs (a character, a frame's corner) are stored directly.
constexpr int kFillByCopy = 8;

uint8_t* cell(int row, int col) {
    return &video_mem[row * 160 + col * 2];
}

// A whole row of blank cells in the attribute, made at its first use: a
// blank run is then one copy. Windows open and scroll by blanking runs, and
// the fuzzers do little else.
const uint8_t* blank_row(uint8_t attr) {
    static uint8_t rows[256][kScreenCols * 2];
    static bool made[256];
    if (!made[attr]) {
        for (int c = 0; c < kScreenCols; ++c) {
            rows[attr][c * 2] = ' ';
            rows[attr][c * 2 + 1] = attr;
        }
        made[attr] = true;
    }
    return rows[attr];
}

// A whole row of one character in one attribute, the last one asked for:
// the frames and rules the program draws repeat a character along a row, and
// a run of them is then one copy instead of a store for every cell.
const uint8_t* char_row(uint8_t ch, uint8_t attr) {
    static uint8_t row[kScreenCols * 2];
    static int made = -1;  // the character and attribute the row holds
    const int wanted = ch | attr << 8;
    if (made != wanted) {
        for (int c = 0; c < kScreenCols; ++c) {
            row[c * 2] = ch;
            row[c * 2 + 1] = attr;
        }
        made = wanted;
    }
    return row;
}

// Cells from pos to end (cell numbers, row after row) filled with the
// character, a row's worth at a time.
void fill_cells(int pos, int end, uint8_t ch, uint8_t attr) {
    const uint8_t* row = ch == ' ' ? blank_row(attr) : char_row(ch, attr);
    while (pos < end) {
        const int n = clamped(end - pos, 0, kScreenCols);
        std::memcpy(&video_mem[pos * 2], row, static_cast<size_t>(n) * 2);
        pos += n;
    }
}

void blank_row_part(int row, int left, int right, uint8_t attr) {
    if (right < left) return;
    std::memcpy(cell(row, left), blank_row(attr), static_cast<size_t>(right - left + 1) * 2);
}

void copy_row_part(int dst_row, int src_row, int left, int right) {
    std::memmove(cell(dst_row, left), cell(src_row, left), (right - left + 1) * 2);
}

// A copy kept out of line, so that the two copies of move_full_rows stay two:
// folded into one they become a memmove of overlapping rows, which the
// address sanitizer does a byte at a time.
[[gnu::noinline]] void copy_bytes(uint8_t* dst, const uint8_t* src, size_t count) {
    std::memcpy(dst, src, count);
}

// Rows of the whole width lie end to end: the rows that stay in a scroll move
// as one block, out to a buffer and back, two copies that never overlap
// (the receive region scrolls so on every line it takes).
void move_full_rows(int dst_row, int src_row, int count) {
    if (count <= 0) return;
    static uint8_t block[kVideoBytes];
    const size_t bytes = static_cast<size_t>(count) * kScreenCols * 2;
    copy_bytes(block, cell(src_row, 0), bytes);
    copy_bytes(cell(dst_row, 0), block, bytes);
}

// Columns left to right of a row written: the row's span grows to take them.
void span_written(int row, int left, int right) {
    const uint32_t bit = 1u << row;
    uint8_t& first = changes.first_col[row];
    uint8_t& last = changes.last_col[row];
    if ((changes.rows & bit) == 0) {
        changes.rows |= bit;
        first = static_cast<uint8_t>(left);
        last = static_cast<uint8_t>(right);
        return;
    }
    if (left < first) first = static_cast<uint8_t>(left);
    if (right > last) last = static_cast<uint8_t>(right);
}

void rows_written(int first, int last, int left = 0, int right = kScreenCols - 1) {
    for (int r = first; r <= last; ++r) span_written(r, left, right);
}

// Every write of cells ends here: the display learns which cells to look at.
// Cells from pos to end run row after row.
void cells_written(int pos, int end) {
    if (pos < end) {
        const int first = pos / kScreenCols;
        const int last = (end - 1) / kScreenCols;
        const int first_col = pos % kScreenCols;
        const int last_col = (end - 1) % kScreenCols;
        if (first == last) {
            span_written(first, first_col, last_col);
        } else {
            span_written(first, first_col, kScreenCols - 1);
            rows_written(first + 1, last - 1);
            span_written(last, 0, last_col);
        }
    }
    ++video_generation;
}
}  // namespace

VideoChanges video_changes_take() {
    const VideoChanges taken = changes;
    changes.rows = 0;
    changes.moved = false;
    return taken;
}

void video_reset() {
    for (int r = 0; r < kScreenRows; ++r) blank_row_part(r, 0, kScreenCols - 1, 0x07);
    cursor_row = cursor_col = 0;
    shown_at_bios = true;
    video_blanked = false;
    changes = video_changes_all();
    ++video_generation;
}

void video_touch() {
    rows_written(0, kScreenRows - 1);
    ++video_generation;
}

void video_show_cursor_at(int row, int col) {
    row = clamped(row, 0, kScreenRows - 1);
    col = clamped(col, 0, kScreenCols - 1);
    if (!shown_at_bios && row == shown_row && col == shown_col) return;
    shown_at_bios = false;
    shown_row = row;
    shown_col = col;
    ++video_generation;
}

void video_show_cursor_at_bios() {
    if (shown_at_bios) return;
    shown_at_bios = true;
    ++video_generation;
}

void video_shown_cursor(int& row, int& col) {
    row = shown_at_bios ? cursor_row : shown_row;
    col = shown_at_bios ? cursor_col : shown_col;
}

void bios_set_cursor(int row, int col) {
    row = clamped(row, 0, kScreenRows - 1);
    col = clamped(col, 0, kScreenCols - 1);
    if (row == cursor_row && col == cursor_col) return;  // nothing new to show
    cursor_row = row;
    cursor_col = col;
    ++video_generation;
}

void bios_get_cursor(int& row, int& col) {
    row = cursor_row;
    col = cursor_col;
}

// Function 06h scrolls up, 07h down; a line count of 0 (or one at least the
// height of the window) blanks the whole rectangle.
void bios_scroll(int function, int lines, uint8_t attr, int top, int left, int bottom, int right) {
    top = clamped(top, 0, kScreenRows - 1);
    bottom = clamped(bottom, 0, kScreenRows - 1);
    left = clamped(left, 0, kScreenCols - 1);
    right = clamped(right, 0, kScreenCols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    const bool full_width = left == 0 && right == kScreenCols - 1;
    if (function == 6) {
        if (full_width) {
            move_full_rows(top, top + lines, height - lines);
        } else {
            for (int r = top; r + lines <= bottom; ++r) copy_row_part(r, r + lines, left, right);
        }
        for (int r = bottom - lines + 1; r <= bottom; ++r) blank_row_part(r, left, right, attr);
    } else {
        if (full_width) {
            move_full_rows(top + lines, top, height - lines);
        } else {
            for (int r = bottom; r - lines >= top; --r) copy_row_part(r, r - lines, left, right);
        }
        for (int r = top; r < top + lines; ++r) blank_row_part(r, left, right, attr);
    }
    rows_written(top, bottom, left, right);
    changes.moved = true;
    ++video_generation;
}

// Writes the character count times from the cursor, wrapping onto following
// rows as the BIOS does, without moving the cursor.
void bios_write_char_attr(uint8_t ch, uint8_t attr, int count) {
    int pos = cursor_row * kScreenCols + cursor_col;
    int end = pos + clamped(count, 0, kScreenRows * kScreenCols - pos);
    cells_written(pos, end);
    if (end - pos >= kFillByCopy) {
        fill_cells(pos, end, ch, attr);
        return;
    }
    for (; pos < end; ++pos) {
        video_mem[pos * 2] = ch;
        video_mem[pos * 2 + 1] = attr;
    }
}

void bios_write_string(const uint8_t* chars, int count, uint8_t attr) {
    const int pos = cursor_row * kScreenCols + cursor_col;
    const int end = pos + clamped(count, 0, kScreenRows * kScreenCols - pos);
    for (int i = 0; pos + i < end; ++i) {
        video_mem[(pos + i) * 2] = chars[i];
        video_mem[(pos + i) * 2 + 1] = attr;
    }
    cells_written(pos, end);
}

void video_write_down(uint8_t ch, uint8_t attr, int count) {
    const int rows = clamped(count, 0, kScreenRows - cursor_row);
    for (int r = cursor_row; r < cursor_row + rows; ++r) {
        uint8_t* at = cell(r, cursor_col);
        at[0] = ch;
        at[1] = attr;
    }
    if (rows > 0) rows_written(cursor_row, cursor_row + rows - 1, cursor_col, cursor_col);
    ++video_generation;
}

int bios_video_mode() {
    return video_mode;
}

// Only the colour adapter has the mode port that blanks the display; on a
// monochrome adapter blanking does nothing.
void video_blank() {
    if (video_mode != kVideoModeMono) video_blanked = true;
}

void video_unblank() {
    video_blanked = false;
    ++video_generation;
}
