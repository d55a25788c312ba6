// The keyboard of the real host and the program's waits.
//
// Keys are read straight from standard input (ncurses never reads them) and
// go through the key decoder with their arrival times. A wait sleeps in poll()
// on the terminal, the signal pipe and the serial port, no longer than the
// decoder needs to resolve a pending Esc or sequence (or the serial driver to
// try a lost port again), and serves the port when it wakes.

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "pc/pc.h"
#include "serial/serial.h"

namespace {

KeyDecoder decoder;
bool input_gone = false;  // the terminal hung up; nothing more to read

// Room the decoder must have before more is read: bytes not read stay with
// the terminal, so a long paste is taken in as the program consumes it.
constexpr int kReadChunk = 32;
constexpr int kRoomNeeded = kReadChunk * 2 + 2;

// The main loop asks for keys once a turn; a terminal found quiet is asked
// again only after kRecheckMs, so a burst of received text or a trickle of
// single bytes costs no system call per turn for the keyboard. A key then
// waits at most that long.
constexpr int64_t kRecheckMs = 1;
int64_t quiet_since_ms = -1;  // when the terminal was last found with nothing to read

void note_terminal_state(bool readable, int64_t now) {
    quiet_since_ms = readable ? -1 : now;
}

bool input_ready() {
    const int64_t now = host_monotonic_ms();
    if (quiet_since_ms >= 0 && now - quiet_since_ms < kRecheckMs) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const bool ready = poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    note_terminal_state(ready, now);
    return ready;
}

void read_terminal() {
    const int out_size = static_cast<int>(sizeof decoder.out);
    while (!input_gone && out_size - decoder.out_len >= kRoomNeeded && input_ready()) {
        uint8_t buf[kReadChunk];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            input_gone = true;
            host_terminal_gone();
            return;
        }
        const int64_t now = host_monotonic_ms();
        for (ssize_t i = 0; i < n; ++i) keydec_feed(decoder, buf[i], now);
        if (n < static_cast<ssize_t>(sizeof buf)) return;
    }
}

// The shorter of two timeouts, where -1 means none.
int shorter(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

}  // namespace

bool host_key_pending() {
    read_terminal();
    keydec_tick(decoder, host_monotonic_ms());
    return keydec_has_key(decoder);
}

uint8_t host_key_take() {
    return keydec_take(decoder);
}

void host_wait(int timeout_ms) {
    host_stop_if_asked();
    host_refresh();
    if (host_key_pending() || host_quit_signal() != 0) return;
    pollfd fds[3];
    int count = 0;
    const int wake_fd = host_wake_fd();
    const int com_fd = com_wait_fd();
    if (!input_gone) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
    if (wake_fd >= 0) fds[count++] = pollfd{wake_fd, POLLIN, 0};
    if (com_fd >= 0) fds[count++] = pollfd{com_fd, POLLIN, 0};
    int timeout = shorter(timeout_ms, keydec_timeout_ms(decoder, host_monotonic_ms()));
    timeout = shorter(timeout, com_wait_timeout_ms());
    short com_events = 0;
    if (poll(fds, static_cast<nfds_t>(count), timeout) >= 0) {
        for (int i = 0; i < count; ++i) {
            if (fds[i].fd == STDIN_FILENO)
                note_terminal_state(fds[i].revents != 0, host_monotonic_ms());
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == wake_fd) host_wake_drain();
            if (fds[i].fd == com_fd) com_events = fds[i].revents;
        }
    }
    com_service(com_events);
    host_stop_if_asked();
    host_key_pending();
    host_refresh();  // shows a new size at once; otherwise nothing changed
}
