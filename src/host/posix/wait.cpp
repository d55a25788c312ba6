// The program's one wait. Every wait of the real host sleeps here, in one
// poll over everything that can wake the program: the terminal (keys), the
// wake-up pipe of the signal handlers and the serial port (its input, room
// for a byte to send, or the watch on a lost port's name), for no longer than
// what falls due first: the key decoder's pending Esc, the next try of a lost
// port, the display's next frame while the program is busy.
//
// host_wait waits for a key or whatever else comes; the line wait (com_wait)
// wakes for everything but the decoder's pending sequence, and takes in keys
// typed during a pause or a paced send (the decoder keeps their order), so a
// key that stops things is seen while the line is busy. Between
// waits, host_poll looks at the same set without sleeping, at most once a
// millisecond, so a busy loop costs no system call a turn.
//
// The port takes part through com_wait_fd, com_wait_events,
// com_wait_timeout_ms and com_service alone: another kind of port (a socket
// with its own pacing timer) plugs in by answering the same four.
#include <poll.h>

#include "host/host.h"
#include "host/posix/posix_host.h"
#include "pc/pc.h"

namespace {

int64_t looked_at_ms = -1;  // the clock at the last look at the set, keys included

// The shorter of two timeouts, where -1 means none.
int shorter(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

// One poll of the set, for at most timeout_ms (0: a look), then serves what
// it saw: the wake-up pipe, the port, the keys; and shows the screen when a
// frame is due.
void wait_once(int timeout_ms, bool keys) {
    enum { kKeys, kWake, kPort, kSources };
    pollfd fds[kSources] = {{input_wait_fd(), POLLIN, 0},
                            {host_wake_fd(), POLLIN, 0},
                            {com_wait_fd(), com_wait_events(), 0}};
    int64_t now = host_monotonic_ms();
    int timeout = shorter(timeout_ms, com_wait_timeout_ms());
    timeout = shorter(timeout, display_frame_due_ms(now));
    if (keys) timeout = shorter(timeout, input_timeout_ms(now));
    // A negative descriptor is left out by poll itself.
    if (poll(fds, kSources, timeout) < 0) {
        for (pollfd& p : fds) p.revents = 0;  // a signal: its flag tells the rest
    }
    now = host_monotonic_ms();
    looked_at_ms = now;
    host_clock_forget();
    if (fds[kWake].revents != 0) host_wake_drain();
    com_service(fds[kPort].revents);
    if (fds[kKeys].revents != 0) input_read(now);
    host_stop_if_asked();
    if (display_frame_due_ms(now) == 0) host_refresh();
}

}  // namespace

void host_poll() {
    const int64_t now = host_monotonic_ms();
    if (now != looked_at_ms) wait_once(0, true);
    input_tick(now);
}

void host_wait(int timeout_ms) {
    host_stop_if_asked();
    host_refresh();
    if (host_key_pending() || host_quit_signal() != 0) return;
    wait_once(timeout_ms, true);
    input_tick(host_monotonic_ms());
    host_refresh();  // shows a new size at once; otherwise nothing changed
}

void com_wait(int max_ms) {
    wait_once(max_ms, false);
}

void host_pause_ms(int ms) {
    host_refresh();
    const int64_t end = host_monotonic_ms() + ms;
    for (int64_t left = ms; left > 0 && host_quit_signal() == 0; left = end - host_monotonic_ms())
        com_wait(static_cast<int>(left));
}
