// The keyboard of the real host.
//
// Keys are read straight from standard input (ncurses never reads them) and
// go through the key decoder with their arrival times. Every wait (wait.cpp)
// watches the terminal, a paced send's too, and reads here all that it has, so
// that a key that stops things is seen behind whatever was typed ahead; the
// decoder's pending Esc or sequence bounds how long a wait for keys may sleep.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "pc/pc.h"

namespace {

KeyDecoder decoder = keydec_for_terminal(std::getenv("TERM"));
bool input_gone = false;  // the terminal hung up; nothing more to read

// Room the decoder must have before more is read: bytes not read stay with
// the terminal, so a long paste is taken in as the program consumes it.
constexpr int kReadChunk = 32;
constexpr uint8_t kCtrlC = 0x03;
constexpr int kRoomNeeded = kReadChunk * 2 + 2;

bool decoder_has_room() {
    return static_cast<int>(sizeof decoder.out) - decoder.out_len >= kRoomNeeded;
}

}  // namespace

int input_wait_fd() {
    if (input_gone || !host_screen_open() || !decoder_has_room()) return -1;
    return STDIN_FILENO;
}

int input_timeout_ms(int64_t now_ms) {
    return keydec_timeout_ms(decoder, now_ms);
}

// One read of at most a chunk; false when the terminal has nothing more now
// (or no more should be read).
bool read_chunk(int64_t now_ms) {
    uint8_t buf[kReadChunk];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
        input_gone = true;
        host_terminal_gone();
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        // Ctrl-C is the terminal's interrupt character, which the raw mode
        // delivers as a byte: it asks the program to end as SIGINT does, at
        // whatever key read or wait the program is in. It never becomes a
        // key, and what was typed with it is not read.
        if (buf[i] == kCtrlC) {
            host_terminal_interrupt();
            return false;
        }
        keydec_feed(decoder, buf[i], now_ms);
    }
    return n == kReadChunk;
}

// Whether the terminal has bytes to read now. Standard input stays blocking
// (it is shared with the shell), so a full chunk is read again only when more
// is there: a paste of exactly a chunk's length must not block the program.
bool terminal_has_more() {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

void input_read(int64_t now_ms) {
    while (input_wait_fd() >= 0 && read_chunk(now_ms) && terminal_has_more()) {
    }
}

void input_tick(int64_t now_ms) {
    keydec_tick(decoder, now_ms);
}

// What the last look or wait read; host_poll and host_wait have ticked the
// decoder since.
bool host_key_pending() {
    return keydec_has_key(decoder);
}

uint8_t host_key_take() {
    return keydec_take(decoder);
}

void host_key_set_stop_codes(const uint8_t* codes, int count) {
    keydec_set_stop_codes(decoder, codes, count);
}

bool host_key_stop_queued() {
    return keydec_stop_queued(decoder);
}

int host_key_drop_to_stop() {
    return keydec_drop_to_stop(decoder);
}
