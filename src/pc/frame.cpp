// The display's decisions, apart from the terminal: which rows of video
// memory are the rows the terminal shows, moved up (a region that scrolled),
// so that the terminal scrolls them instead of having every cell drawn again.
#include <cstring>

#include "pc/pc.h"

bool same_row(const uint8_t* a, int row_a, const uint8_t* b, int row_b) {
    return std::memcmp(a + row_a * kRowBytes, b + row_b * kRowBytes, kRowBytes) == 0;
}

// For each distance, the rows from `top` on that are shown rows moved up by
// it; the saving counts those that differ where they stand, less the rows
// left below them that would not have needed drawing. No run at all saves
// nothing, and is passed over.
RowScroll moved_rows_from(const uint8_t* now, const uint8_t* shown, int top, int rows) {
    RowScroll best;
    int best_saving = 1;
    for (int by = 1; top + by < rows; ++by) {
        int moved = 0;
        int saving = 0;
        while (top + moved + by < rows && same_row(now, top + moved, shown, top + moved + by)) {
            if (!same_row(now, top + moved, shown, top + moved)) ++saving;
            ++moved;
        }
        if (moved == 0) continue;
        for (int r = top + moved; r < top + moved + by; ++r)
            if (same_row(now, r, shown, r)) --saving;
        if (saving > best_saving) {
            best_saving = saving;
            best = RowScroll{top, top + moved + by - 1, by};
        }
    }
    return best;
}

int scroll_moved_rows(const uint8_t* now, uint8_t* shown, bool redraw[kScreenRows],
                      RowScroll scrolls[kScreenRows], int rows) {
    int count = 0;
    for (int row = 0; row < rows;) {
        const RowScroll s =
            same_row(now, row, shown, row) ? RowScroll{} : moved_rows_from(now, shown, row, rows);
        if (s.by == 0) {
            ++row;
            continue;
        }
        std::memmove(shown + s.top * kRowBytes, shown + (s.top + s.by) * kRowBytes,
                     static_cast<size_t>(s.bottom - s.top + 1 - s.by) * kRowBytes);
        for (int r = s.bottom - s.by + 1; r <= s.bottom; ++r) redraw[r] = true;
        scrolls[count++] = s;
        row = s.bottom + 1;
    }
    return count;
}
