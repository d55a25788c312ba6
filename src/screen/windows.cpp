// Overlapping framed windows on the text screen.
//
// The open windows form one stack, linked both ways through `below` and
// `above`, with `win_current` on top. Each window's save buffer holds what lies
// under it while it is on the screen; exchanging the two (through the scratch
// area) takes a window off the screen or puts it back, so any window can be
// closed or raised without redrawing the others. Frames, the explode animation
// and texts go through the screen primitives; only saving and restoring
// rectangles touches screen memory directly, and every group of such copies is
// bracketed by scr_blank/scr_unblank.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "pc/pc.h"
#include "screen/screen.h"

WindowRecord win_table[kWinSlots];
int16_t win_current = -1;
int16_t win_count = 0;
void (*win_explode_frame_hook)() = nullptr;

namespace {

constexpr int kNone = -1;
constexpr int kExplodeFrameMs = 10;  // one frame of the opening animation

// One full screen of cells, used while windows are exchanged with their save
// buffers.
uint8_t win_scratch[kVideoBytes];

// How many slots from the first any window has held since the last reset: a
// window takes the lowest free slot, so every slot past these is as the reset
// left it, and the loops over the table stop here (a session uses a few of
// its 255 slots).
int slots_touched = 0;

struct BoxPieces {
    int top_left, horizontal, top_right, vertical, bottom_right, bottom_left;
};
constexpr BoxPieces kDoubleBox = {201, 205, 187, 186, 188, 200};
constexpr BoxPieces kSingleBox = {218, 196, 191, 179, 217, 192};

bool win_is_open(int w) {
    return w >= 0 && w < kWinSlots && win_table[w].in_use == 1;
}

int win_bytes(const WindowRecord& r) {
    return (r.bottom - r.top + 1) * (r.right - r.left + 1) * 2;
}

// A run of zero cells draws nothing; narrow rectangles give such runs.
void run_across(int count, int ch) {
    if (count > 0) scr_hline(count, ch);
}

void box_draw(int top, int left, int bottom, int right, const BoxPieces& p) {
    scr_goto(top, left);
    scr_putc(p.top_left);
    run_across(right - left - 1, p.horizontal);
    scr_putc(p.top_right);
    scr_goto(top + 1, right);
    scr_vline(bottom - top, p.vertical);
    scr_putc(p.bottom_right);
    scr_goto(top + 1, left);
    scr_vline(bottom - top, p.vertical);
    scr_putc(p.bottom_left);
    run_across(right - left - 1, p.horizontal);
}

void rect_copy_of(const WindowRecord& r, uint8_t* buf, int direction) {
    win_rect_copy(r.top, r.left, r.bottom, r.right, buf, direction);
}

// Swaps the window's rectangle on the screen with its save buffer: takes an
// on-screen window off, or puts a taken-off window back over what now lies
// under it.
void exchange(int w) {
    WindowRecord& r = win_table[w];
    rect_copy_of(r, win_scratch, 0);
    rect_copy_of(r, r.save_buf, 1);
    std::memcpy(r.save_buf, win_scratch, win_bytes(r));
}

// Takes off every window above w, from the top down (w itself stays).
void take_off_above(int w) {
    for (int x = win_current; x != w && x != kNone; x = win_table[x].below) exchange(x);
}

// Puts back the windows from `first` upwards to the top.
void put_back_from(int first) {
    for (int x = first; x != kNone; x = win_table[x].above) exchange(x);
}

// Removes w from the stack, joining its neighbours.
void unlink(int w) {
    WindowRecord& r = win_table[w];
    if (r.above == kNone) {
        win_current = r.below;
        if (r.below != kNone) win_table[r.below].above = kNone;
    } else if (r.below == kNone) {
        win_table[r.above].below = kNone;
    } else {
        win_table[r.below].above = r.above;
        win_table[r.above].below = r.below;
    }
}

int free_slot() {
    for (int i = 0; i < kWinSlots; ++i)
        if (win_table[i].in_use == 0) return i;
    return kNone;
}

bool rect_on_screen(int top, int left, int bottom, int right) {
    return top >= 1 && left >= 1 && bottom <= kScreenRows && right <= kScreenCols && top < bottom &&
           left < right;
}

void explode_frame_shown() {
    if (win_explode_frame_hook != nullptr) win_explode_frame_hook();
    host_refresh();
    host_pause_ms(kExplodeFrameMs);
}

}  // namespace

void win_box_double(int top, int left, int bottom, int right) {
    box_draw(top, left, bottom, right, kDoubleBox);
}

void win_box_single(int top, int left, int bottom, int right) {
    box_draw(top, left, bottom, right, kSingleBox);
}

void win_explode(int top, int left, int bottom, int right) {
    const int mid_row = top + (bottom - top) / 2;
    const int mid_col = left + (right - left) / 2;
    int r1 = mid_row - 1, r2 = mid_row, c1 = mid_col - 1, c2 = mid_col;
    while (r1 > top || r2 < bottom || c1 > left || c2 < right) {
        r1 = std::max(top, r1 - 1);
        r2 = std::min(bottom, r2 + 1);
        c1 = std::max(left, c1 - 3);
        c2 = std::min(right, c2 + 3);
        win_box_double(r1, c1, r2, c2);
        // A frame only two cells high or wide has no interior to blank.
        if (r1 + 1 <= r2 - 1 && c1 + 1 <= c2 - 1) scr_scroll(r1 + 1, c1 + 1, r2 - 1, c2 - 1, 0, 0);
        explode_frame_shown();
    }
}

void win_rect_copy(int top, int left, int bottom, int right, uint8_t* buf, int direction) {
    const int row_bytes = (right - left + 1) * 2;
    for (int row = top; row <= bottom; ++row) {
        uint8_t* screen = scr_video_segment() + (row - 1) * 160 + (left - 1) * 2;
        if (direction == 0)
            scr_far_move(screen, buf, row_bytes);
        else
            scr_far_move(buf, screen, row_bytes);
        buf += row_bytes;
    }
}

int win_open(int top, int left, int bottom, int right) {
    const uint16_t caller_attr = scr_attr;
    if (!rect_on_screen(top, left, bottom, right)) return -1;
    if (win_count == 0) {
        for (int i = 0; i < slots_touched; ++i) win_table[i].in_use = 0;
    }
    const int w = free_slot();
    if (w == kNone) return -1;
    const int bytes = (bottom - top + 1) * (right - left + 1) * 2;
    auto* save_buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (save_buf == nullptr) return -1;

    const int old_top = win_current;
    win_table[w] = WindowRecord{1,
                                static_cast<int16_t>(top),
                                static_cast<int16_t>(left),
                                static_cast<int16_t>(bottom),
                                static_cast<int16_t>(right),
                                static_cast<int16_t>(old_top),
                                kNone,
                                static_cast<int16_t>(caller_attr),
                                1,
                                1,
                                save_buf};
    if (old_top != kNone) {
        // The old top loses the front before the screen under the new window
        // is saved, so the saved picture shows it single-framed.
        const WindowRecord& t = win_table[old_top];
        scr_attr = t.attr;
        win_box_single(t.top, t.left, t.bottom, t.right);
        scr_attr = caller_attr;
        win_table[old_top].above = static_cast<int16_t>(w);
    }
    win_current = static_cast<int16_t>(w);
    if (w >= slots_touched) slots_touched = w + 1;

    scr_blank();
    win_rect_copy(top, left, bottom, right, save_buf, 0);
    scr_unblank();
    ++win_count;

    win_explode(top, left, bottom, right);
    win_set_cursor(w, 1, 1);
    scr_attr = caller_attr;
    return w;
}

int win_close(int w) {
    if (win_count == 0 || !win_is_open(w)) return -1;
    const uint16_t caller_attr = scr_attr;
    scr_blank();
    take_off_above(w);
    WindowRecord& r = win_table[w];
    rect_copy_of(r, r.save_buf, 1);
    const int former_above = r.above;
    unlink(w);
    --win_count;
    r.in_use = 0;
    std::free(r.save_buf);
    r.save_buf = nullptr;
    put_back_from(former_above);
    scr_unblank();

    if (win_current != kNone) {
        const WindowRecord& t = win_table[win_current];
        scr_attr = t.attr;
        win_box_double(t.top, t.left, t.bottom, t.right);
        win_set_cursor(win_current, t.cur_row, t.cur_col);
    } else {
        scr_goto(1, 1);
    }
    scr_attr = caller_attr;
    return 0;
}

int win_to_front(int w) {
    if (win_count == 0 || !win_is_open(w)) return -1;
    if (win_count == 1 || w == win_current) return 0;
    const uint16_t caller_attr = scr_attr;
    scr_blank();
    take_off_above(w);
    exchange(w);
    WindowRecord& r = win_table[w];
    const int former_above = r.above;
    unlink(w);
    put_back_from(former_above);

    const WindowRecord& old_top = win_table[win_current];
    scr_attr = old_top.attr;
    win_box_single(old_top.top, old_top.left, old_top.bottom, old_top.right);

    rect_copy_of(r, win_scratch, 0);
    rect_copy_of(r, r.save_buf, 1);
    scr_unblank();
    std::memcpy(r.save_buf, win_scratch, win_bytes(r));

    win_table[win_current].above = static_cast<int16_t>(w);
    r.below = win_current;
    r.above = kNone;
    win_current = static_cast<int16_t>(w);

    scr_attr = r.attr;
    win_box_double(r.top, r.left, r.bottom, r.right);
    scr_attr = caller_attr;
    win_set_cursor(w, r.cur_row, r.cur_col);
    return 0;
}

void win_set_cursor(int w, int row, int col) {
    if (!win_is_open(w)) return;
    const uint16_t caller_attr = scr_attr;
    win_to_front(w);
    WindowRecord& r = win_table[w];
    // Only the interior: never the frame, nor above or left of it.
    const int screen_row = std::min(std::max(r.top + row, r.top + 1), r.bottom - 1);
    const int screen_col = std::min(std::max(r.left + col, r.left + 1), r.right - 1);
    scr_goto(screen_row, screen_col);
    r.cur_row = static_cast<int16_t>(screen_row - r.top);
    r.cur_col = static_cast<int16_t>(screen_col - r.left);
    scr_attr = caller_attr;
}

void win_reset() {
    for (int i = 0; i < slots_touched; ++i) {
        WindowRecord& r = win_table[i];
        if (r.save_buf != nullptr) std::free(r.save_buf);
        r = WindowRecord{};
    }
    slots_touched = 0;
    win_current = -1;
    win_count = 0;
}
