// A terminal program run in a pseudo-terminal, its screen read through
// libvterm, its serial side on a second pseudo-terminal pair whose master
// plays the TU. One thread per program moves every byte and timestamps it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "bench_support.h"

namespace bench {

namespace {
using namespace std::chrono_literals;

// From SIGTERM to SIGKILL: minicom takes three seconds to end on SIGTERM.
constexpr auto kTermGrace = 5000ms;

void set_nonblock_cloexec(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Resetting the descriptor to -1 makes a second call harmless, and write_some() and poll() both
// skip a negative descriptor.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Gives exactly one character per column, so an offset in the string is a column number. An empty
// cell becomes a space and anything outside ASCII a '?', and combining characters are dropped.
std::string row_text(VTermScreen* screen, int row, int cols) {
    std::string out;
    for (int col = 0; col < cols; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
        uint32_t ch = cell.chars[0];
        out += ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return out;
}

// Writes what is queued without blocking; `at` notes when the write began.
void write_some(int fd, std::string& queue, Clock::time_point& at) {
    if (fd < 0 || queue.empty()) return;
    at = Clock::now();
    ssize_t n = write(fd, queue.data(), queue.size());
    // A short write leaves the rest queued: if 10 bytes wait and 4 go out, the last 6 stay for a
    // later pass of io_loop().
    if (n > 0) queue.erase(0, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) queue.clear();  // the other side is gone
}

// Output of the program to its terminal: into the model, the screen watch
// looked at when the chunk holds the watched text's last character (the
// whole screen is only searched when the text may have completed).
void take_term_output(PtyProgram& p, const char* data, size_t n, Clock::time_point at) {
    p.term_bytes += static_cast<long>(n);
    p.term_output_at = at;
    vterm_input_write(p.vt, data, n);
    // The model answers queries from the program, such as one for the cursor position. The answers
    // join the typed keys in to_term, or the program could wait for them in vain.
    char reply[256];
    size_t r;
    while ((r = vterm_output_read(p.vt, reply, sizeof reply)) > 0) p.to_term.append(reply, r);
    const std::string& w = p.screen_watch;
    if (w.empty() || p.screen_seen) return;
    // With "READY" watched and arriving as "REA" then "DY", only the second chunk holds a 'Y' and
    // costs a search of the screen.
    if (std::string_view(data, n).find(w.back()) == std::string_view::npos) return;
    if (pty_screen_has(p, w)) {
        p.screen_seen = true;
        p.screen_seen_at = at;
    }
}

void take_tu_input(PtyProgram& p, const char* data, size_t n, Clock::time_point at) {
    const size_t before = p.from_tu.size();
    p.from_tu.append(data, n);
    if (!p.tu_watch_on || p.tu_seen) return;
    // Only this chunk is searched, and only from the watched offset on. With 10 bytes held, a
    // watch from 12 and 5 new bytes, offsets 12 to 14 are looked at. A byte that came before the
    // watch was switched on is not found.
    size_t pos = p.from_tu.find(p.tu_watch_byte, std::max(before, p.tu_watch_from));
    if (pos != std::string::npos) {
        p.tu_seen = true;
        p.tu_seen_at = at;
    }
}

// Reads what is there; false when the other side has gone for good.
bool read_into(PtyProgram& p, int fd, Clock::time_point at,
               void (*take)(PtyProgram&, const char*, size_t, Clock::time_point)) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        std::lock_guard lk(p.mu);
        take(p, buf, static_cast<size_t>(n), at);
        return true;
    }
    // An empty non-blocking read or an interrupted one is no end. A read of 0 or another error is,
    // such as the EIO a pty master gives on Linux once its slave is closed.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

void io_loop(PtyProgram& p) {
    for (;;) {
        short term_events = POLLIN, tu_events = POLLIN;
        {
            // The lock is dropped before poll(), so senders can queue bytes meanwhile. They must
            // call wake() afterwards, since this poll does not yet ask for POLLOUT on their
            // behalf.
            std::lock_guard lk(p.mu);
            if (p.stop) return;
            if (!p.to_term.empty()) term_events |= POLLOUT;
            if (!p.to_tu.empty()) tu_events |= POLLOUT;
        }
        // The terminal's entry stays at -1, which poll() ignores, once the program has hung up.
        // Otherwise the lasting POLLHUP would make every poll() return at once and the loop spin.
        pollfd fds[3] = {{p.wake[0], POLLIN, 0}, {-1, term_events, 0}, {p.tu, tu_events, 0}};
        if (!p.term_eof) fds[1].fd = p.term;
        if (poll(fds, 3, 500) < 0 && errno != EINTR) return;
        // Taken once, before the reads and the lock, so waiting for the mutex or feeding the model
        // does not delay the noted arrival time.
        const Clock::time_point at = Clock::now();
        char drain[64];
        while (read(p.wake[0], drain, sizeof drain) > 0) {
        }
        bool term_open = true;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            term_open = read_into(p, p.term, at, take_term_output);
        if (fds[2].revents & POLLIN) read_into(p, p.tu, at, take_tu_input);
        std::lock_guard lk(p.mu);
        if (!term_open) p.term_eof = true;
        if (!p.term_eof) write_some(p.term, p.to_term, p.term_written_at);
        Clock::time_point tu_at;
        // Must be worked out before write_some(), which may empty the queue. Only the first write
        // of a batch sets tu_started_at; the writes of its remainder leave it alone.
        const bool first = p.tu_batch_new && !p.to_tu.empty();
        write_some(p.tu, p.to_tu, tu_at);
        if (first) p.tu_started_at = tu_at, p.tu_batch_new = false;
        p.changed.notify_all();
    }
}

// Called after the state has changed under p.mu. A full pipe may refuse the byte without harm,
// because it is already readable and will end the poll().
void wake(PtyProgram& p) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(p.wake[1], &c, 1);
}

// The child's environment: nothing of the caller's shell leaks in.
std::vector<std::string> clean_env(const PtyProgram& p) {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + p.dir, "TERM=xterm-256color",
            "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
}

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged. The
// closing null is what execve() requires.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

void pty_prepare(PtyProgram& p, const std::string& name, int rows, int cols) {
    p.name = name;
    std::string tmpl = "/tmp/qsb-peer-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        std::exit(2);
    }
    p.dir = tmpl;
    if (openpty(&p.tu, &p.tu_slave, nullptr, nullptr, nullptr) != 0 ||
        pipe2(p.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("openpty");
        std::exit(2);
    }
    set_nonblock_cloexec(p.tu);
    set_nonblock_cloexec(p.tu_slave);
    char slave[64];
    ptsname_r(p.tu, slave, sizeof slave);
    p.port = slave;
    p.vt = vterm_new(rows, cols);
    vterm_set_utf8(p.vt, 1);
    VTermScreen* screen = vterm_obtain_screen(p.vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
}

bool pty_start(PtyProgram& p, const std::vector<std::string>& argv, int rows, int cols) {
    // Copied and laid out before the fork, because allocating memory in the child is not
    // async-signal-safe.
    std::vector<std::string> args = argv, env = clean_env(p);
    std::vector<char*> c_argv = c_strings(args), c_env = c_strings(env);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    const pid_t parent = getpid();
    // forkpty() makes the child the leader of a new session, so its pid is also the session id by
    // which pty_signal() finds everything it started.
    pid_t pid = forkpty(&p.term, nullptr, nullptr, &ws);
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The program ends with the
        // benchmark, should that die first, and starts with no signal blocked
        // (the benchmark blocks those it waits for in a thread).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Had the parent died before prctl() took effect, no death signal would ever come; a
        // changed parent pid reveals that case.
        if (getppid() != parent) _exit(125);
        if (chdir(p.dir.c_str()) != 0) _exit(126);
        // No PATH search takes place, so argv[0] must be a path; a relative one is resolved from
        // p.dir after the chdir().
        execve(c_argv[0], c_argv.data(), c_env.data());
        _exit(127);
    }
    if (pid < 0) {
        perror("forkpty");
        return false;
    }
    set_nonblock_cloexec(p.term);
    p.pid = pid;
    // The thread keeps a reference to p, so p must stay in place until pty_stop() has joined it.
    // It starts only after p.term is set, as io_loop() reads that without the lock.
    p.io = std::thread([&p] { io_loop(p); });
    return true;
}

void pty_send_tu(PtyProgram& p, const std::string& bytes) {
    {
        std::lock_guard lk(p.mu);
        // Bytes added while earlier ones are still queued belong to the same batch and do not
        // restart its timing.
        if (p.to_tu.empty()) p.tu_batch_new = true;
        p.to_tu += bytes;
    }
    wake(p);
}

void pty_send_keys(PtyProgram& p, const std::string& bytes) {
    {
        std::lock_guard lk(p.mu);
        p.to_term += bytes;
    }
    wake(p);
}

bool pty_wait(PtyProgram& p, const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lk(p.mu);
    return p.changed.wait_for(lk, timeout, pred);
}

std::string pty_screen_text(PtyProgram& p) {
    int rows = 0, cols = 0;
    vterm_get_size(p.vt, &rows, &cols);
    VTermScreen* screen = vterm_obtain_screen(p.vt);
    std::string out;
    // The line break after each row means that a text wrapped over two rows is not found by
    // pty_screen_has().
    for (int row = 0; row < rows; ++row) out += row_text(screen, row, cols) + "\n";
    return out;
}

bool pty_screen_has(PtyProgram& p, const std::string& text) {
    return pty_screen_text(p).find(text) != std::string::npos;
}

void pty_signal(PtyProgram& p, int sig) {
    // Session 0 holds the kernel's own threads, and stat_of() reports -1 for a process it cannot
    // read, so neither value may be looked up as a session.
    if (p.pid <= 0) return;
    for (pid_t pid : session_processes(p.pid)) kill(pid, sig);
}

void pty_end(std::span<PtyProgram> programs) {
    for (PtyProgram& p : programs) {
        pty_signal(p, SIGTERM);
        pty_signal(p, SIGCONT);  // a stopped program must see the SIGTERM
    }
    std::vector<bool> reaped(programs.size(), false);
    // One deadline serves all programs, which were signalled together, so the grace period does
    // not add up with their number.
    const auto deadline = Clock::now() + kTermGrace;
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < programs.size(); ++i) {
            const pid_t pid = programs[i].pid;
            if (!reaped[i]) reaped[i] = pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid;
            all = all && reaped[i];
        }
        if (all || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        pty_signal(programs[i], SIGKILL);  // what is left of each session
        if (!reaped[i]) waitpid(programs[i].pid, nullptr, 0);
    }
}

void pty_remove_dirs(std::span<PtyProgram> programs) {
    std::error_code ec;
    for (PtyProgram& p : programs)
        if (!p.dir.empty()) std::filesystem::remove_all(p.dir, ec);
}

void pty_stop(std::span<PtyProgram> programs) {
    pty_end(programs);
    for (PtyProgram& p : programs) {
        p.pid = -1;
        if (p.io.joinable()) {
            {
                std::lock_guard lk(p.mu);
                p.stop = true;
            }
            wake(p);
            p.io.join();
        }
        // Closed only after the join, since the thread uses these descriptors and the model until
        // it returns.
        for (int* fd : {&p.term, &p.tu, &p.tu_slave, &p.wake[0], &p.wake[1]}) close_fd(*fd);
        if (p.vt) vterm_free(p.vt);
        p.vt = nullptr;
    }
    pty_remove_dirs(programs);
}

bool reap_orphans(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // Takes any child, including a program whose exit pty_end() would wait for, so this
        // belongs after the programs have been ended.
        pid_t r = waitpid(-1, nullptr, WNOHANG);
        if (r < 0 && errno == ECHILD) return true;
        if (r == 0) std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace bench
