// The software TU's thread: the master side of a pseudo-terminal pair whose
// slave the program opens through its normal serial code, so every byte goes
// through the program's own send and receive paths. Each 20 ms block of
// audio is heard, the text for the program written back, and the block the
// TU sends played; the transmitter key follows the TU at once, also when a
// byte from the program drops it between blocks.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "softtu/host/softtu_host.h"
#include "softtu/softtu.h"

namespace {

struct Host {
    bool running = false;
    int master = -1;
    int slave = -1;  // held open, so the master never sees a hang-up between opens
    int stop_fd = -1;
    std::string slave_path;
    Audio audio;
    Ptt ptt;
    SoftTu tu;
    std::thread thread;
};

Host host;

void to_program(std::string& text) {
    // Nonblocking: text the program does not read is dropped, as a TU
    // talking to a switched-off PC would lose it.
    if (!text.empty()) (void)!write(host.master, text.data(), text.size());
    text.clear();
}

void take_from_program(std::string& text) {
    uint8_t buf[256];
    ssize_t n = read(host.master, buf, sizeof buf);
    if (n <= 0) return;
    softtu_take(host.tu, buf, static_cast<size_t>(n), text);
    ptt_set(host.ptt, host.tu.keyed);
    to_program(text);
}

// Until the next block is due (files) or at once (a device, whose read
// waits): serves the program's bytes meanwhile. False when told to stop.
bool serve_until_due() {
    for (;;) {
        int timeout = 0;
        if (host.audio.files) {
            int64_t left = host.audio.due_ns - audio_now_ns();
            timeout = left > 0 ? static_cast<int>((left + 999999) / 1000000) : 0;
        }
        pollfd fds[2] = {{host.master, POLLIN, 0}, {host.stop_fd, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
        std::string text;
        if (fds[0].revents & POLLIN) take_from_program(text);
        if (timeout == 0 || !host.audio.files || audio_now_ns() >= host.audio.due_ns) return true;
    }
}

void run() {
    std::vector<float> in(host.audio.block), out(host.audio.block);
    std::string text;
    while (serve_until_due()) {
        if (!audio_read(host.audio, in.data())) return;
        softtu_hear(host.tu, in.data(), in.size(), text);
        softtu_speak(host.tu, out.data(), out.size(), text);
        ptt_set(host.ptt, host.tu.keyed);
        audio_write(host.audio, out.data());
        text += host.audio.notice;
        host.audio.notice.clear();
        to_program(text);
    }
}

bool fail(std::string& error, const std::string& what) {
    error = what;
    softtu_stop();
    return false;
}

bool open_pair(std::string& error) {
    char name[128];
    if (openpty(&host.master, &host.slave, name, nullptr, nullptr) != 0)
        return fail(error, std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    host.slave_path = name;
    termios t{};
    int flags = fcntl(host.master, F_GETFL);
    if (tcgetattr(host.master, &t) != 0 ||
        (cfmakeraw(&t), tcsetattr(host.master, TCSANOW, &t)) != 0 || flags < 0 ||
        fcntl(host.master, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(host.master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(host.slave, F_SETFD, FD_CLOEXEC) != 0)
        return fail(error,
                    std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno));
    return true;
}

void start_thread() {
    // Signals stay with the program's own thread.
    sigset_t blocked, old;
    sigfillset(&blocked);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&blocked, sync);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    host.thread = std::thread(run);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool softtu_start(const SoftTuOptions& o, std::string& slave, std::string& error) {
    if (host.running) {
        slave = host.slave_path;
        return true;
    }
    host.running = true;  // from here on softtu_stop cleans up
    bool files = !o.audio_in.empty() || !o.audio_out.empty();
    std::string why;
    if (files ? !audio_open_files(host.audio, o.audio_in, o.audio_out, why)
              : !audio_open_device(host.audio, o.audio, why))
        return fail(error, why);
    if (!ptt_open(host.ptt, o.ptt, why)) return fail(error, why);
    if (!open_pair(error)) return false;
    host.stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (host.stop_fd < 0)
        return fail(error, std::string("cannot create the stop signal: ") + std::strerror(errno));
    softtu_init(host.tu, host.audio.rate);
    start_thread();
    // The program ends through exit(): the thread must be gone, the key let
    // go and the output file closed before the static state is destroyed.
    static bool exit_hook = false;
    if (!exit_hook) std::atexit(softtu_stop);
    exit_hook = true;
    slave = host.slave_path;
    return true;
}

void softtu_stop() {
    if (!host.running) return;
    if (host.stop_fd >= 0) {
        uint64_t one = 1;
        (void)!write(host.stop_fd, &one, sizeof one);
    }
    if (host.thread.joinable()) host.thread.join();
    ptt_close(host.ptt);
    audio_close(host.audio);
    softtu_free(host.tu);
    for (int fd : {host.master, host.slave, host.stop_fd})
        if (fd >= 0) close(fd);
    host = Host{};
}
