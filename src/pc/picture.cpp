// The picture the terminal shows: video memory with the scrollback view laid
// over it, and on a terminal of exactly 24 rows the screen without row 19
// (index 18), which the screen's design leaves blank. There the help
// window's bottom frame line is the only thing lost, and the scrollback line
// stands over the receive region's last row instead.
#include <cstring>

#include "pc/pc.h"

namespace {
constexpr int kLeftOutRow = 18;
}  // namespace

int picture_rows(int terminal_rows) {
    return terminal_rows == kScreenRows - 1 ? kScreenRows - 1 : kScreenRows;
}

void picture_compose(uint8_t* out, int rows) {
    const bool short_screen = rows < kScreenRows;
    scrollback_compose(out, short_screen ? kLeftOutRow - 1 : kLeftOutRow);
    if (short_screen)
        std::memmove(out + kLeftOutRow * kRowBytes, out + (kLeftOutRow + 1) * kRowBytes,
                     static_cast<size_t>(kScreenRows - 1 - kLeftOutRow) * kRowBytes);
}

int picture_row(int video_row, int rows) {
    if (rows == kScreenRows || video_row < kLeftOutRow) return video_row;
    return video_row == kLeftOutRow ? kLeftOutRow - 1 : video_row - 1;
}
