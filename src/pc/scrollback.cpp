// The receive scrollback: every row that leaves the top of the receive region
// is kept with its colours, and the operator can page back through them. The
// view is laid over the picture the display shows; video memory, the cursors
// and every file the receive path writes never see it.
//
// Rows are kept compactly: the characters up to the last one that is not a
// blank, and the attribute as runs (received text is mostly one colour), in
// blocks of kRowsPerBlock rows that are dropped whole, oldest first, once more
// than kScrollbackRows rows are held.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace {

constexpr int kRowsPerBlock = 64;
// The longest coding of a row: its counts, 80 characters, 80 runs of one
// cell and the blanks' attribute.
constexpr size_t kLongestRow = 2 + kScreenCols * 3 + 1;
constexpr int kPromptRowIndex = 20;  // the view's line takes the prompt row's colours

// One block of rows: each row is [chars n][runs m][n chars][m x (length,
// attribute)][attribute of the blanks after the last character].
struct Block {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> starts;  // where each row begins in bytes
};

struct Store {
    std::deque<Block> blocks;
    int64_t dropped = 0;  // rows dropped from the front since the start
    int64_t total = 0;    // rows ever kept
};

struct View {
    bool active = false;
    int64_t top = 0;       // number of the first row shown (rows count from the start)
    int64_t total_at = 0;  // rows kept when the view was opened
    uint8_t live_at[kScrollbackShownRows * kRowBytes] = {};  // the live rows then
};

Store store;
View view;

int64_t first_kept() {
    return store.dropped;
}

// The blanks at the end of a row in the attribute of its last cell are not
// stored; everything else is, so a row comes back exactly as it left.
// The row is written into room made for the longest coding (every cell its
// own run) and the vector cut to what it took: one growth a row, not one
// for each byte.
void encode_row(const uint8_t* cells, std::vector<uint8_t>& out) {
    const uint8_t fill = cells[(kScreenCols - 1) * 2 + 1];
    int n = kScreenCols;
    while (n > 0 && cells[(n - 1) * 2] == ' ' && cells[(n - 1) * 2 + 1] == fill) --n;
    const size_t head = out.size();
    out.resize(head + kLongestRow);
    uint8_t* const row = out.data() + head;
    row[0] = static_cast<uint8_t>(n);
    uint8_t* at = row + 2;
    for (int c = 0; c < n; ++c) *at++ = cells[c * 2];
    int runs = 0;
    for (int c = 0; c < n;) {
        int len = 1;
        while (c + len < n && cells[(c + len) * 2 + 1] == cells[c * 2 + 1]) ++len;
        *at++ = static_cast<uint8_t>(len);
        *at++ = cells[c * 2 + 1];
        ++runs;
        c += len;
    }
    row[1] = static_cast<uint8_t>(runs);
    *at++ = fill;
    out.resize(static_cast<size_t>(at - out.data()));
}

void decode_row(const uint8_t* row, uint8_t* cells) {
    const int n = row[0];
    const int runs = row[1];
    const uint8_t* chars = row + 2;
    const uint8_t* run = chars + n;
    int c = 0;
    for (int r = 0; r < runs; ++r, run += 2)
        for (int i = 0; i < run[0]; ++i, ++c) {
            cells[c * 2] = chars[c];
            cells[c * 2 + 1] = run[1];
        }
    const uint8_t fill = *run;
    for (; c < kScreenCols; ++c) {
        cells[c * 2] = ' ';
        cells[c * 2 + 1] = fill;
    }
}

const uint8_t* stored_row(int64_t number) {
    const int64_t index = number - store.dropped;
    const Block& b = store.blocks[static_cast<size_t>(index / kRowsPerBlock)];
    return b.bytes.data() + b.starts[static_cast<size_t>(index % kRowsPerBlock)];
}

void drop_oldest_block() {
    store.dropped += static_cast<int64_t>(store.blocks.front().starts.size());
    store.blocks.pop_front();
    view.top = std::max(view.top, first_kept());
}

// The line on the row below the receive region while the view is back.
void draw_status_line(uint8_t* row, uint8_t attr) {
    std::string text =
        "SCROLLBACK  " + std::to_string(scrollback_rows_up()) + " rows up   PgDn/End: back";
    if (scrollback_new_below()) text += "   new text below";
    for (int c = 0; c < kScreenCols; ++c) {
        row[c * 2] = c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c]) : ' ';
        row[c * 2 + 1] = attr;
    }
}

}  // namespace

void scrollback_keep(const uint8_t* cells) {
    if (store.blocks.empty() || store.blocks.back().starts.size() == kRowsPerBlock) {
        if (!store.blocks.empty()) store.blocks.back().bytes.shrink_to_fit();
        store.blocks.emplace_back();
        store.blocks.back().starts.reserve(kRowsPerBlock);
        // Room for a whole block of the longest rows: the block grows no
        // more until it is full, when it gives back what it did not use.
        store.blocks.back().bytes.reserve(kRowsPerBlock * kLongestRow);
    }
    Block& b = store.blocks.back();
    b.starts.push_back(static_cast<uint32_t>(b.bytes.size()));
    encode_row(cells, b.bytes);
    ++store.total;
    if (store.total - store.dropped >= kScrollbackRows + kRowsPerBlock) drop_oldest_block();
}

int64_t scrollback_rows_kept() {
    return store.total - store.dropped;
}

void scrollback_row(int back, uint8_t* cells) {
    decode_row(stored_row(store.total - back), cells);
}

size_t scrollback_bytes() {
    size_t bytes = sizeof store;
    for (const Block& b : store.blocks)
        bytes += sizeof b + b.bytes.capacity() + b.starts.capacity() * sizeof(uint32_t);
    return bytes;
}

// Emptied in place: the block list keeps what it holds on to when empty.
void scrollback_reset() {
    store.blocks.clear();
    store.dropped = 0;
    store.total = 0;
    view = View{};
}

bool scrollback_active() {
    return view.active;
}

int64_t scrollback_rows_up() {
    return view.active ? store.total - view.top : 0;
}

bool scrollback_new_below() {
    return view.active && (store.total != view.total_at ||
                           std::memcmp(view.live_at, video_mem, sizeof view.live_at) != 0);
}

namespace {
// The view goes back from the live rows as they stand now.
void view_open() {
    if (view.active) return;
    view.active = true;
    view.top = store.total;
    view.total_at = store.total;
    std::memcpy(view.live_at, video_mem, sizeof view.live_at);
}

// The row's characters hold `text`, letter case aside.
bool row_holds(int64_t number, const std::string& text) {
    uint8_t cells[kRowBytes];
    decode_row(stored_row(number), cells);
    std::string chars(kScreenCols, ' ');
    for (int c = 0; c < kScreenCols; ++c) chars[c] = static_cast<char>(std::toupper(cells[c * 2]));
    return chars.find(text) != std::string::npos;
}
}  // namespace

void scrollback_page_up() {
    if (scrollback_rows_kept() == 0) return;
    view_open();
    view.top = std::max(view.top - kScrollbackPage, first_kept());
    ++video_generation;
}

void scrollback_oldest() {
    if (scrollback_rows_kept() == 0) return;
    view_open();
    view.top = first_kept();
    ++video_generation;
}

bool scrollback_search_back(const char* text) {
    std::string wanted = text;
    if (wanted.empty() || wanted.size() > kScreenCols) return false;
    for (char& ch : wanted) ch = static_cast<char>(std::toupper(static_cast<uint8_t>(ch)));
    const int64_t from = view.active ? view.top - 1 : store.total - 1;
    for (int64_t number = from; number >= first_kept(); --number) {
        if (!row_holds(number, wanted)) continue;
        view_open();
        view.top = number;
        ++video_generation;
        return true;
    }
    return false;
}

void scrollback_page_down() {
    if (!view.active) return;
    view.top += kScrollbackPage;
    if (view.top >= store.total) view.active = false;
    ++video_generation;
}

void scrollback_live() {
    if (!view.active) return;
    view.active = false;
    ++video_generation;
}

void scrollback_compose(uint8_t* frame, int line_row) {
    std::memcpy(frame, video_mem, kVideoBytes);
    if (!view.active) return;
    for (int r = 0; r < kScrollbackShownRows; ++r) {
        const int64_t number = view.top + r;
        uint8_t* row = frame + r * kRowBytes;
        if (number < store.total)
            decode_row(stored_row(number), row);
        else
            std::memcpy(row, video_mem + (number - store.total) * kRowBytes, kRowBytes);
    }
    draw_status_line(frame + line_row * kRowBytes, video_attr_at(kPromptRowIndex, 0));
}
