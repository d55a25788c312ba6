// The software TU's thread: the master side of a pseudo-terminal pair whose
// slave the program opens through its normal serial code, so every byte goes
// through the program's own send and receive paths. Each block of audio (a
// period of the sound card) is heard, the text for the program written
// back, and the block the TU sends played.
//
// The transmitter key has a thread of its own: the TU's thread hands it each
// change with the moment the output reaches the block it belongs to, so the
// key goes down when the lead before the first sample begins and up once
// the last sample has gone out, and no exchange with the rig (Hamlib may
// take a second) ever holds the audio. A byte from the program that drops
// the key between blocks lets it go at once.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "softtu/arq.h"
#include "softtu/host/softtu_host.h"
#include "softtu/softtu.h"

namespace {

struct Host {
    bool running = false;
    int master = -1;
    int slave = -1;  // held open, so the master never sees a hang-up between opens
    int stop_fd = -1;
    int poke_fd = -1;  // wakes the thread for a drop of the key
    int wake_fd = -1;  // the program's, written when a notice waits
    std::string slave_path;
    Audio audio;
    Ptt ptt;
    SoftTu tu;
    std::thread thread;
    std::thread key_thread;
    int64_t tx_timeout_ns = 0;
    int64_t keyed_since_ns = -1;  // -1 while the TU is not keyed
};

Host host;

// Between the thread and the program: the lines for the prompt row, and the
// drop of the key before the program stops.
std::mutex shared_mu;
std::condition_variable dropped_cv;
std::deque<std::string> notices;
bool drop_asked = false;
bool drop_done = false;
bool drop_was_keyed = false;

// Between the TU's thread and the key's: the changes due, in order, and a
// key-down the rig did not confirm (the TU's thread then stops the
// transmission). `ptt_mu` guards host.ptt, held for each exchange.
struct KeyChange {
    int64_t at_ns;
    bool on;
};
std::mutex key_mu;
std::condition_variable key_cv;
std::deque<KeyChange> key_changes;
bool key_scheduled = false;  // the state last handed over (TU's thread)
bool key_failed = false;
std::atomic<bool> key_down_confirmed{false};  // PTT is on and the rig has said so
bool key_stop = false;
std::mutex ptt_mu;

// For the fatal-signal path: plain descriptors, read without a lock.
std::atomic<int> emergency_line_fd{-1};
std::atomic<int> emergency_line_bit{0};
std::atomic<int> emergency_rigctld_fd{-1};

void notice(const std::string& line) {
    if (line.empty()) return;
    {
        std::lock_guard lk(shared_mu);
        notices.push_back(line);
    }
    const char byte = 0;
    if (host.wake_fd >= 0) (void)!write(host.wake_fd, &byte, 1);
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The TU drops its transmission as at 18 (cancel): the queue goes, the key
// is let go.
void cancel_transmission(std::string& text) {
    const uint8_t cancel = 0x18;
    softtu_take(host.tu, &cancel, 1, text);
}

void emergency_note() {
    const Ptt& p = host.ptt;
    emergency_line_fd = p.fd;
    emergency_line_bit = p.kind == Ptt::kRts ? TIOCM_RTS : TIOCM_DTR;
    emergency_rigctld_fd = ptt_rigctld_fd(p);
}

// One exchange with the rig (the key's thread): a key-down the rig does not
// confirm stops the transmission, and PTT off is tried until it confirms.
void key_apply(bool on) {
    std::string line;
    bool failed = false;
    {
        std::lock_guard lk(ptt_mu);
        const PttResult r = ptt_set(host.ptt, on, line);
        key_down_confirmed = on && r == PttResult::kConfirmed;
        failed = r == PttResult::kFailed && on;
        if (failed) {
            notice("Transmission stopped: " + line);
            line.clear();
            host.ptt.next_try_ns = 0;  // PTT off is tried at once
            ptt_set(host.ptt, false, line);
        }
        notice(line);
        emergency_note();
    }
    if (!failed) return;
    std::lock_guard k(key_mu);
    key_failed = true;
    key_changes.clear();
}

// The key's thread: each change at its moment, an unconfirmed one tried
// again when the rig's retry is due.
void key_run() {
    std::unique_lock lk(key_mu);
    while (!key_stop) {
        const int64_t now = now_ns();
        if (!key_changes.empty() && key_changes.front().at_ns <= now) {
            const bool on = key_changes.front().on;
            key_changes.pop_front();
            lk.unlock();
            key_apply(on);
            lk.lock();
            continue;
        }
        int64_t wake = key_changes.empty() ? now + 1000000000 : key_changes.front().at_ns;
        bool retry = false, want = false;
        {
            std::lock_guard p(ptt_mu);
            if (!host.ptt.confirmed) {
                retry = host.ptt.next_try_ns <= now;
                want = host.ptt.want;
                wake = std::min(wake, host.ptt.next_try_ns);
            }
        }
        if (retry) {
            lk.unlock();
            key_apply(want);
            lk.lock();
            continue;
        }
        key_cv.wait_for(lk, std::chrono::nanoseconds(std::max<int64_t>(wake - now, 100000)));
    }
}

// Hands the TU's key over to the key's thread when it changes, due `at_ns`;
// changes handed over for later than that are void.
void key_follow(int64_t at_ns) {
    if (host.tu.keyed == key_scheduled) return;
    key_scheduled = host.tu.keyed;
    std::lock_guard lk(key_mu);
    while (!key_changes.empty() && key_changes.back().at_ns >= at_ns) key_changes.pop_back();
    key_changes.push_back({at_ns, key_scheduled});
    key_cv.notify_all();
}

// Text waits for the rig to confirm the key (silence meanwhile, nothing
// echoed), so that nothing is shown as sent that went into an unkeyed radio;
// an ARQ burst cannot wait, the link's clock is fixed.
bool held_for_the_key() {
    const bool arq = host.tu.arq != nullptr && (arq_tu_active(host.tu) || host.tu.arq->on_air);
    return host.tu.keyed && !arq && !key_down_confirmed.load();
}

// A key-down the rig did not confirm ends the transmission.
void key_check(std::string& text) {
    {
        std::lock_guard lk(key_mu);
        if (!key_failed) return;
        key_failed = false;
    }
    cancel_transmission(text);
    key_scheduled = false;
}

// The transmit time-out: a transmitter left keyed is let go.
void tx_timeout_check(std::string& text) {
    if (!host.tu.keyed) {
        host.keyed_since_ns = -1;
        return;
    }
    const int64_t now = now_ns();
    if (host.keyed_since_ns < 0) host.keyed_since_ns = now;
    if (host.tx_timeout_ns <= 0 || now - host.keyed_since_ns < host.tx_timeout_ns) return;
    cancel_transmission(text);
    char line[96];
    std::snprintf(line, sizeof line, "Transmitter unkeyed: keyed for %g minutes (--tx-timeout)",
                  static_cast<double>(host.tx_timeout_ns) / 60e9);
    notice(line);
}

// Asked by the program before it stops: the transmission dropped, PTT off
// confirmed (or given up on after about three seconds), and the answer.
void drop_if_asked(std::string& text) {
    {
        std::lock_guard lk(shared_mu);
        if (!drop_asked) return;
    }
    bool keyed = host.tu.keyed;
    cancel_transmission(text);
    {
        std::lock_guard k(key_mu);
        key_changes.clear();
    }
    key_scheduled = false;
    std::lock_guard p(ptt_mu);
    keyed = keyed || host.ptt.want;
    key_down_confirmed = false;
    const int64_t give_up = now_ns() + 3000000000LL;
    std::string line;
    host.ptt.next_try_ns = 0;
    while (ptt_set(host.ptt, false, line) != PttResult::kConfirmed && now_ns() < give_up) {
        notice(line);
        line.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host.ptt.next_try_ns = 0;
    }
    notice(line);
    emergency_note();
    std::lock_guard lk(shared_mu);
    drop_asked = false;
    drop_done = true;
    drop_was_keyed = keyed;
    dropped_cv.notify_all();
}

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
    if (!host.tu.keyed) key_follow(now_ns());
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
        pollfd fds[3] = {
            {host.master, POLLIN, 0}, {host.stop_fd, POLLIN, 0}, {host.poke_fd, POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
        std::string text;
        if (fds[2].revents & POLLIN) {
            uint64_t count;
            (void)!read(host.poke_fd, &count, sizeof count);
            drop_if_asked(text);
            to_program(text);
        }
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
        drop_if_asked(text);
        tx_timeout_check(text);
        if (held_for_the_key())
            std::fill(out.begin(), out.end(), 0.0f);
        else
            softtu_speak(host.tu, out.data(), out.size(), text);
        audio_write(host.audio, out.data());
        // The block just written goes out once the output has played what
        // is queued before it.
        key_follow(now_ns() + audio_output_delay_ns(host.audio));
        key_check(text);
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
    host.key_thread = std::thread(key_run);
    pthread_setname_np(host.key_thread.native_handle(), "qsobench-ptt");
    // Named, so that the operator (top -H) and the tests can tell it.
    pthread_setname_np(host.thread.native_handle(), "qsobench-tu");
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
    host.poke_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (host.stop_fd < 0 || host.poke_fd < 0)
        return fail(error, std::string("cannot create the stop signal: ") + std::strerror(errno));
    softtu_init(host.tu, host.audio.rate);
    host.tu.amtor_b_high = o.amtor_reverse;
    host.tu.ptt_lead_ms = o.ptt_lead_ms;
    host.tx_timeout_ns = static_cast<int64_t>(o.tx_timeout_s * 1e9);
    host.wake_fd = o.wake_fd;
    emergency_note();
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
    {
        std::lock_guard lk(key_mu);
        key_stop = true;
        key_cv.notify_all();
    }
    if (host.key_thread.joinable()) host.key_thread.join();
    key_changes.clear();
    key_stop = key_failed = key_scheduled = false;
    key_down_confirmed = false;
    emergency_line_fd = -1;
    emergency_rigctld_fd = -1;
    std::string error;
    if (!ptt_close(host.ptt, error)) std::fprintf(stderr, "qsobench: %s\n", error.c_str());
    audio_close(host.audio);
    softtu_free(host.tu);
    for (int fd : {host.master, host.slave, host.stop_fd, host.poke_fd})
        if (fd >= 0) close(fd);
    host = Host{};
    std::lock_guard lk(shared_mu);
    notices.clear();
}

bool softtu_notice_take(std::string& line) {
    std::lock_guard lk(shared_mu);
    if (notices.empty()) return false;
    line = notices.front();
    notices.pop_front();
    return true;
}

bool softtu_drop_key() {
    if (!host.running || !host.thread.joinable()) return false;
    std::unique_lock lk(shared_mu);
    drop_asked = true;
    drop_done = false;
    const uint64_t one = 1;
    (void)!write(host.poke_fd, &one, sizeof one);
    dropped_cv.wait_for(lk, std::chrono::seconds(4), [] { return drop_done; });
    drop_asked = false;
    return drop_done && drop_was_keyed;
}

void softtu_emergency_unkey() {
    const int line = emergency_line_fd.load();
    if (line >= 0) {
        int bit = emergency_line_bit.load();
        (void)!ioctl(line, TIOCMBIC, &bit);
    }
    // rigctld's own command for PTT off, on the connection Hamlib holds.
    const int rigctld = emergency_rigctld_fd.load();
    if (rigctld >= 0) (void)!write(rigctld, "T 0\n", 4);
}
