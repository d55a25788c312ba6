// The COM1 driver on a POSIX tty. A reader thread stands for the receive
// interrupt: it waits in poll() on the port, hands every byte to com_isr and
// wakes the main loop. When the port hangs up (USB unplugged, pty closed) it
// closes it, reports the loss, retries the same path once a second, and at
// once when the path's name reappears, and reports when it is back. com_send
// writes one byte and waits until the OS holds no more than a couple, so the
// program is paced by the line as by the UART.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pc/pc.h"
#include "serial/serial.h"

namespace {

constexpr int kRetryMs = 1000;  // reopening a lost port
constexpr int kSendStepMs = 5;  // one step of a paced send's wait
constexpr int kQueuedMax = 2;   // bytes the OS may still hold when com_send returns
constexpr int kReadChunk = 256;

struct Port {
    std::mutex mutex;
    std::condition_variable send_done;
    TtyHandle tty;         // guarded by mutex; only the reader changes it while open
    bool sending = false;  // guarded by mutex: com_send is using tty.fd
    std::atomic<bool> link_up{false};
    std::atomic<int> event{static_cast<int>(LinkEvent::kNone)};
    std::string path;   // the device, fixed while open
    int stop_fd = -1;   // eventfd: com_remove asks the reader to end
    int wake_fd = -1;   // eventfd: the reader has news for the main loop
    PortWatch watch;    // reader only: the port's name, while the link is lost
    bool open = false;  // main thread only
    std::thread reader;
};

Port port;

void signal_fd(int fd) {
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void post_link_event(LinkEvent e) {
    port.event.store(static_cast<int>(e));
    signal_fd(port.wake_fd);
}

// Closes a port that hung up, once com_send has let go of it.
void drop_link() {
    std::unique_lock<std::mutex> lock(port.mutex);
    port.link_up = false;
    port.send_done.wait(lock, [] { return !port.sending; });
    tty_close(port.tty);
}

bool reopen_link() {
    TtyHandle tty;
    std::string error;
    if (!tty_open(port.path.c_str(), com_line, tty, error)) return false;
    port_watch_stop(port.watch);
    std::lock_guard<std::mutex> lock(port.mutex);
    port.tty = tty;
    port.link_up = true;
    return true;
}

enum class Input { kData, kNone, kGone };

// One read from the port, each byte through com_isr as the interrupt would.
Input take_input(int fd) {
    uint8_t buf[kReadChunk];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) com_isr(buf[i]);
        signal_fd(port.wake_fd);
        return Input::kData;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Input::kNone;
    return Input::kGone;  // 0 (hang-up) or EIO
}

// Waits for input or the stop request; false when asked to stop.
bool serve_link() {
    pollfd fds[2] = {{port.tty.fd, POLLIN, 0}, {port.stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return true;  // EINTR: look again
    if (fds[1].revents) return false;
    if (fds[0].revents == 0) return true;
    Input in = take_input(fds[0].fd);
    bool hung_up = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
    if (in == Input::kGone || (in == Input::kNone && hung_up)) {
        drop_link();
        // Watching before the loss is told, so a port back at once is seen.
        port_watch_start(port.watch, port.path.c_str());
        post_link_event(LinkEvent::kLost);
    }
    return true;
}

// Waits up to a second for the stop request or for the port's name to come
// back, then tries the device again; false when asked to stop.
bool retry_link() {
    using namespace std::chrono;
    port_watch_rearm(port.watch);
    const auto deadline = steady_clock::now() + milliseconds(kRetryMs);
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{port.stop_fd, POLLIN, 0}, {port.watch.fd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        if (fds[0].revents) return false;
        if (fds[1].revents && port_watch_take(port.watch)) break;
    }
    if (reopen_link()) post_link_event(LinkEvent::kBack);
    return true;
}

void reader_main() {
    for (;;) {
        bool go_on = port.link_up ? serve_link() : retry_link();
        if (!go_on) return;
    }
}

// Starts the reader with the asynchronous signals blocked, so that they reach
// the main thread and interrupt its waits.
void start_reader() {
    sigset_t blocked, old;
    sigfillset(&blocked);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&blocked, sync);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    port.reader = std::thread(reader_main);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool keep_waiting() {
    return port.link_up.load() && host_quit_signal() == 0;
}

// Writes the byte and waits until the OS holds at most kQueuedMax bytes. Gives
// up when the link goes down or the program is asked to end.
void send_paced(int fd, uint8_t byte) {
    for (;;) {
        ssize_t n = write(fd, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;  // the reader notices the loss
        pollfd out = {fd, POLLOUT, 0};
        poll(&out, 1, kSendStepMs);
        if ((out.revents & (POLLHUP | POLLERR | POLLNVAL)) || !keep_waiting()) return;
    }
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > kQueuedMax) {
        if (!keep_waiting()) return;
        poll(nullptr, 0, kSendStepMs);
    }
}

void close_event_fds() {
    for (int* fd : {&port.stop_fd, &port.wake_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void remove_at_exit() {
    com_remove();
}

}  // namespace

bool com_open(std::string& error) {
    if (port.open) return true;
    TtyHandle tty;
    if (!tty_open(com_device(), com_line, tty, error)) return false;
    port.stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    port.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port.stop_fd < 0 || port.wake_fd < 0) {
        error = std::string(com_device()) +
                ": cannot create the reader's wake-up: " + std::strerror(errno);
        close_event_fds();
        tty_close(tty);
        return false;
    }
    port.tty = tty;
    port.path = com_device();
    port.event = static_cast<int>(LinkEvent::kNone);
    port.link_up = true;
    port.open = true;
    start_reader();
    return true;
}

void com_install() {
    std::string error;
    if (!com_open(error)) {
        std::fprintf(stderr, "qsobench: cannot open serial port %s\n", error.c_str());
        std::exit(1);
    }
    static bool exit_hook = false;
    if (!exit_hook) std::atexit(remove_at_exit);
    exit_hook = true;
}

void com_send(uint8_t byte) {
    // A long sequence at 110 baud holds the program for seconds: what it
    // shows meanwhile (the marks, the word typed) must not wait for the end.
    host_refresh_if_due();
    int fd;
    {
        std::lock_guard<std::mutex> lock(port.mutex);
        if (!port.link_up) return;  // lost: dropped, as the line would
        port.sending = true;
        fd = port.tty.fd;
    }
    send_paced(fd, byte);
    {
        std::lock_guard<std::mutex> lock(port.mutex);
        port.sending = false;
    }
    port.send_done.notify_all();
}

void com_remove() {
    if (!port.open) return;
    signal_fd(port.stop_fd);
    if (port.reader.joinable()) port.reader.join();
    {
        std::lock_guard<std::mutex> lock(port.mutex);
        port.link_up = false;
        tty_close(port.tty);
    }
    close_event_fds();
    port_watch_stop(port.watch);
    port.open = false;
}

int com_wake_fd() {
    return port.wake_fd;
}

void com_wake_clear() {
    uint64_t count;
    if (port.wake_fd >= 0) (void)!read(port.wake_fd, &count, sizeof count);
}

LinkEvent com_link_event() {
    return static_cast<LinkEvent>(port.event.exchange(static_cast<int>(LinkEvent::kNone)));
}
