// A line read with a ready answer: the offer stands at the cursor in reverse
// (the cell's colours swapped) until the first key says what becomes of it.
#include <cstring>

#include "pc/pc.h"
#include "platform/platform.h"

namespace {

uint8_t reversed(uint8_t attr) {
    return static_cast<uint8_t>(((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
}

// Writes the text from (row, col) on in one attribute; the cursor ends after it.
void write_at(int row, int col, const char* text, int len, uint8_t attr) {
    for (int i = 0; i < len; ++i) {
        bios_set_cursor(row, col + i);
        bios_write_char_attr(static_cast<uint8_t>(text[i]), attr, 1);
    }
    bios_set_cursor(row, col + len);
}

}  // namespace

char* con_read_line_offer(char* buf, int capacity, const char* offer) {
    int len = static_cast<int>(std::strlen(offer));
    if (len > capacity - 1) len = capacity - 1;
    if (len <= 0) return con_read_line(buf, capacity);
    int row, col;
    bios_get_cursor(row, col);
    const uint8_t attr = video_attr_at(row, col);
    write_at(row, col, offer, len, reversed(attr));
    for (;;) {
        const int key = key_get();
        if (key == 0) {  // an extended key: its code follows
            con_line_extended_key(key_get());
            continue;
        }
        if (key == '\r') {
            std::memcpy(buf, offer, static_cast<size_t>(len));
            buf[len] = '\0';
            write_at(row, col, buf, len, attr);
            con_putc('\r');
            return buf;
        }
        if (key == '\b') {  // the offer becomes the answer being typed
            std::memcpy(buf, offer, static_cast<size_t>(len));
            write_at(row, col, buf, len, attr);
            con_putc('\b');
            con_putc(' ');
            con_putc('\b');
            return con_read_line_continue(buf, capacity, len - 1);
        }
        if (key < 0x20) continue;  // no place in a field, as in any line
        for (int i = 0; i < len; ++i) write_at(row, col + i, " ", 1, attr);
        bios_set_cursor(row, col);
        buf[0] = static_cast<char>(key);
        con_putc(key);
        return con_read_line_continue(buf, capacity, 1);
    }
}
