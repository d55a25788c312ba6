// The COM1 driver on a POSIX tty. The receive interrupt is served in the
// host's one wait (wait.cpp): it watches the port along with whatever else it
// waits for, and com_service then hands each byte that came to com_isr.
// Between waits the bytes queue in the OS's buffer as they would in the UART's
// FIFO; only as many are taken as the ring has room for, so a full ring loses
// nothing while the OS holds more. When the port hangs up (USB unplugged, pty
// closed) it is closed, its locks released, the loss is reported, and the
// same path is tried again once a second, and at once when its name
// reappears; a pseudo-terminal only as LostPortRule allows, since its number
// is never the same device twice. com_send writes one byte and waits in the
// line wait until the OS holds no more than a couple, so the program is paced
// by the line as by the UART. Nothing here draws the screen: the wait does
// that.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "serial/serial.h"

namespace {

constexpr int kRetryMs = 1000;  // reopening a lost port
constexpr int kSendStepMs = 5;  // one step of a paced send's wait
constexpr int kQueuedMax = 2;   // bytes the OS may still hold when com_send returns
constexpr int kReadChunk = 256;

struct Port {
    TtyHandle tty;
    std::string path;  // the device, fixed while open
    bool open = false;
    bool link_up = false;
    LinkEvent event = LinkEvent::kNone;  // the newest change, until com_link_event
    PortWatch watch;                     // the port's name, while the link is lost
    int64_t retry_at_ms = 0;             // the next try of a lost port
    bool send_waiting = false;           // a byte waits for room in the OS's buffer
    int held_at_most =
        kQueuedMax;  // what the OS holds: its count at the last look, plus writes since
    LostPortRule rule = LostPortRule::kRetryTheName;  // for the port opened last
    PortName name;  // the port's name as it was when the port was opened
};

Port port;

int ring_room() {
    return kRxRingSize - com_rx_count();
}

// Takes an opened port, with what a loss of it will need to know.
void take_port(const TtyHandle& tty) {
    port.tty = tty;
    port.name = port_name_of(port.path.c_str());
    port.rule = lost_port_rule(port.name.link, tty_is_pty(tty.fd));
    port.link_up = true;
    port.held_at_most = kQueuedMax;  // the first byte looks
}

void lose_link() {
    tty_close(port.tty);  // the UUCP lock goes with the port
    port.link_up = false;
    if (port.rule == LostPortRule::kNever) {
        port.event = LinkEvent::kGone;  // nothing to watch, nothing to try
        return;
    }
    port_watch_start(port.watch, port.path.c_str());
    port.retry_at_ms = host_monotonic_ms() + kRetryMs;
    port.event = LinkEvent::kLost;
}

// A link that led to a pseudo-terminal leads to whatever pty got its number
// since: only a link made anew leads to a port worth opening.
bool worth_trying() {
    return port.rule != LostPortRule::kWhenTheLinkIsMadeAnew ||
           port_name_of(port.path.c_str()) != port.name;
}

void try_reopen() {
    TtyHandle tty;
    std::string error;
    if (!worth_trying() || !tty_open(port.path.c_str(), com_line, tty, error)) {
        port.retry_at_ms = host_monotonic_ms() + kRetryMs;
        port_watch_rearm(port.watch);  // its folder may have come back meanwhile
        return;
    }
    port_watch_stop(port.watch);
    take_port(tty);
    port.event = LinkEvent::kBack;
}

bool lost_for_good() {
    return !port.link_up && port.rule == LostPortRule::kNever;
}

// Takes what the port holds, as far as the ring has room, each byte through
// com_isr as the interrupt would; `revents` are what a wait saw on the port.
void take_input(short revents) {
    const bool hung_up = revents & (POLLHUP | POLLERR | POLLNVAL);
    for (;;) {
        const int room = std::min(ring_room(), kReadChunk);
        if (room == 0) {
            if (hung_up) lose_link();  // gone: what the OS held goes with it
            return;                    // else it waits there until the ring has room
        }
        uint8_t buf[kReadChunk];
        const ssize_t n = read(port.tty.fd, buf, static_cast<size_t>(room));
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) com_isr(buf[i]);
            if (n < room) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !hung_up) return;
        lose_link();  // 0 (hang-up), EIO, or a hang-up with nothing left to read
        return;
    }
}

bool keep_waiting() {
    return port.link_up && host_quit_signal() == 0;
}

// Writes the byte and waits until the OS holds at most kQueuedMax bytes. Gives
// up when the link goes down or the program is asked to end. The OS is asked
// only when what it may hold exceeds that: its queue shrinks by itself, so
// its count at the last look plus the bytes written since is an upper bound,
// and a word typed costs about one look in three bytes instead of one each.
void send_paced(uint8_t byte) {
    for (;;) {
        const ssize_t n = write(port.tty.fd, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            take_input(POLLHUP);  // a hang-up: what is left is read, then the link dropped
            return;
        }
        port.send_waiting = true;  // the wait watches for room, and for input
        com_wait(kSendStepMs);
        port.send_waiting = false;
        if (!keep_waiting()) return;
    }
    ++port.held_at_most;
    int queued = 0;
    while (port.held_at_most > kQueuedMax && keep_waiting() &&
           ioctl(port.tty.fd, TIOCOUTQ, &queued) == 0) {
        port.held_at_most = queued;
        if (queued > kQueuedMax) com_wait(kSendStepMs);
    }
}

void remove_at_exit() {
    com_remove();
}

}  // namespace

bool com_open(std::string& error) {
    if (net_kind(com_device()) != NetKind::kNone)
        return net_in_use() || net_open(com_device(), error);
    if (port.open) return true;
    TtyHandle tty;
    if (!tty_open(com_device(), com_line, tty, error)) return false;
    port.path = com_device();
    take_port(tty);
    port.event = LinkEvent::kNone;
    port.open = true;
    return true;
}

void com_install() {
    std::string error;
    if (!com_open(error)) {
        // A network port's message is whole; a device's names it first.
        const bool device = net_kind(com_device()) == NetKind::kNone;
        std::fprintf(stderr, "qsobench: %s%s\n", device ? "cannot open serial port " : "",
                     error.c_str());
        std::exit(1);
    }
    static bool exit_hook = false;
    if (!exit_hook) std::atexit(remove_at_exit);
    exit_hook = true;
}

// A long sequence at 110 baud holds the program for seconds: what it shows
// meanwhile (the marks, the word typed) is shown by the line wait when due.
void com_send(uint8_t byte) {
    if (net_in_use()) return net_send(byte);
    if (!port.open || !port.link_up) return;  // lost: dropped, as the line would
    send_paced(byte);
    com_sent(byte);
}

void com_remove() {
    net_close();
    if (!port.open) return;
    tty_close(port.tty);
    port_watch_stop(port.watch);
    port.link_up = false;
    port.open = false;
}

short com_wait_events() {
    if (net_in_use()) return net_wait_events();
    if (!port.open) return 0;
    if (!port.link_up) return port.watch.fd >= 0 ? POLLIN : 0;
    short events = 0;
    if (ring_room() > 0) events |= POLLIN;
    if (port.send_waiting) events |= POLLOUT;
    return events;
}

int com_wait_fd() {
    if (net_in_use()) return net_wait_fd();
    if (com_wait_events() == 0) return -1;
    return port.link_up ? port.tty.fd : port.watch.fd;
}

int com_wait_timeout_ms() {
    if (net_in_use()) return net_wait_timeout_ms();
    if (!port.open || port.link_up || lost_for_good()) return -1;
    return static_cast<int>(std::max<int64_t>(0, port.retry_at_ms - host_monotonic_ms()));
}

void com_service(short revents) {
    if (net_in_use()) return net_service(revents);
    if (!port.open) return;
    if (port.link_up) {
        // Room to send alone is the paced send's to use; anything else is
        // input or a hang-up.
        if ((revents & ~POLLOUT) != 0) take_input(revents);
        return;
    }
    if (lost_for_good()) return;
    const bool name_back = revents != 0 && port_watch_take(port.watch);
    if (name_back || host_monotonic_ms() >= port.retry_at_ms) try_reopen();
}

LinkEvent com_link_event() {
    if (net_in_use()) return net_link_event();
    const LinkEvent e = port.event;
    port.event = LinkEvent::kNone;
    return e;
}
