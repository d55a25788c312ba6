// The simulated TU: a thread on the master side of a pseudo-terminal pair. The
// program opens the slave through the normal serial code. Like the TU, the
// simulation echoes the text it is sent (what the TU transmits comes back to
// the screen), takes ESC-letter commands and control bytes silently, and, once
// the program has fallen quiet after a CQ call or an ARQ call, answers with a
// short scripted contact from a made-up station, paced like a slow link.
#include "sim/sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kCharMs = 30;        // pace of the scripted answer
constexpr int kQuietMs = 1000;     // a call is over when the program is quiet this long
constexpr size_t kHeardMax = 512;  // text kept to find the caller's call sign
constexpr int kSelcalMax = 16;     // longest selcal taken before giving up on it
const char kSimCall[] = "SIM1TU";
const char kCqText[] = "CQCQ CQCQ CQCQ";

// Where the command parser stands.
enum class Parse { kText, kEsc, kBaud, kSpeed, kSelcal, kSelcalLf, kAutoCr };

struct Sim {
    bool running = false;
    int master = -1;
    int slave = -1;  // held open, so the master never sees a hang-up between opens
    int stop_fd = -1;
    std::string slave_path;
    std::thread thread;
    // The rest belongs to the thread.
    Parse parse = Parse::kText;
    int digits = 0;
    int selcal_len = 0;
    bool cq_heard = false;
    bool arq_heard = false;
    std::string heard;  // echoed text since the last answer
    std::string echo;   // echo waiting to be written
    int64_t last_input_ms = 0;
    std::string answer;
    size_t answer_pos = 0;
    int64_t next_char_ms = 0;
};

Sim sim;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// The TU's single-byte controls: ARQ call and listen, transmit, break,
// receive, cancel, letters shift.
bool is_silent_control(uint8_t b) {
    return b == 0x02 || b == 0x03 || b == 0x04 || b == 0x06 || b == 0x18 || b == 0x7F;
}

void hear(uint8_t b) {
    sim.echo.push_back(static_cast<char>(b));
    sim.heard.push_back(static_cast<char>(b));
    if (sim.heard.size() > kHeardMax) sim.heard.erase(0, sim.heard.size() - kHeardMax);
    if (sim.heard.ends_with(kCqText)) sim.cq_heard = true;
}

bool take_text(uint8_t b) {
    if (b == 0x1B) {
        sim.parse = Parse::kEsc;
    } else if (b == 0x01) {  // ARQ call: the other station's selcal and CR LF follow
        sim.arq_heard = true;
        sim.parse = Parse::kSelcal;
        sim.selcal_len = 0;
    } else if (!is_silent_control(b)) {
        hear(b);
    }
    return true;
}

bool take_esc(uint8_t b) {
    sim.digits = 0;
    sim.selcal_len = 0;
    switch (b) {
        case 'A':
        case 'D':
        case 'R':
        case 'C':
            sim.parse = Parse::kText;
            return true;
        case 'B':
            sim.parse = Parse::kBaud;
            return true;
        case 'S':
            sim.parse = Parse::kSpeed;
            return true;
        case 'I':
            sim.parse = Parse::kSelcal;
            return true;
        case 'N':
            sim.parse = Parse::kAutoCr;
            return true;
        default:
            return false;
    }
}

// Digits of ESC B (two, then R) and ESC S (one or two, then C).
bool take_digits(uint8_t b, int min_digits, uint8_t end) {
    if (is_digit(b) && sim.digits < 2) {
        ++sim.digits;
        return true;
    }
    if (b != end || sim.digits < min_digits) return false;
    sim.parse = Parse::kText;
    return true;
}

// The selcal of ESC I or of an ARQ call, up to CR.
bool take_selcal(uint8_t b) {
    if (b == '\r') {
        sim.parse = Parse::kSelcalLf;
        return true;
    }
    return ++sim.selcal_len <= kSelcalMax;
}

// The byte that ends a command: LF after a selcal, the digit of ESC N.
bool take_last(bool fits) {
    if (!fits) return false;
    sim.parse = Parse::kText;
    return true;
}

// One byte through the command parser; false when the byte does not fit the
// command under way and is to be taken as text instead.
bool take_byte(uint8_t b) {
    switch (sim.parse) {
        case Parse::kText:
            return take_text(b);
        case Parse::kEsc:
            return take_esc(b);
        case Parse::kBaud:
            return take_digits(b, 2, 'R');
        case Parse::kSpeed:
            return take_digits(b, 1, 'C');
        case Parse::kSelcal:
            return take_selcal(b);
        case Parse::kSelcalLf:
            return take_last(b == '\n');
        case Parse::kAutoCr:
            return take_last(is_digit(b));
    }
    return false;
}

void take_input(const uint8_t* bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
        if (take_byte(bytes[i])) continue;
        sim.parse = Parse::kText;
        take_text(bytes[i]);
    }
}

// The word after the last "DE" heard: the calling station.
std::string caller_call() {
    const std::string& heard = sim.heard;
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string previous, call = "QRZ";
    for (size_t at = 0;;) {
        while (at < heard.size() && blank(heard[at])) ++at;
        size_t end = at;
        while (end < heard.size() && !blank(heard[end])) ++end;
        if (end == at) return call;
        std::string word = heard.substr(at, end - at);
        if (previous == "DE") call = word;
        previous = std::move(word);
        at = end;
    }
}

std::string scripted_answer(bool arq, const std::string& call) {
    std::string me = kSimCall;
    if (arq)
        return "\r\n[SIMULATED TU] ARQ link with a simulated station, not a real contact\r\n" +
               call + " DE " + me + "\r\n" +
               "GA OM, ALL COPIED HERE. NAME IS SIM, QTH TESTVILLE. RIG IS A PSEUDO-TERMINAL.\r\n" +
               call + " DE " + me + " +?\r\n";
    return "\r\n[SIMULATED TU] A simulated station answers, not a real contact\r\n" + call + " " +
           call + " DE " + me + " " + me + "\r\n" +
           "GM OM, TNX FER THE CALL. NAME IS SIM, QTH TESTVILLE. UR RST 599.\r\n" + "HW CPY? " +
           call + " DE " + me + " +?\r\n";
}

void write_master(const char* bytes, size_t n) {
    // Nonblocking: when nobody reads the slave, the text is dropped, as a TU
    // talking to a switched-off PC would lose it.
    (void)!write(sim.master, bytes, n);
}

void start_answer_when_quiet(int64_t now) {
    if (!sim.answer.empty() || !(sim.cq_heard || sim.arq_heard)) return;
    if (now - sim.last_input_ms < kQuietMs) return;
    sim.answer = scripted_answer(sim.arq_heard, caller_call());
    sim.answer_pos = 0;
    sim.next_char_ms = now;
    sim.cq_heard = sim.arq_heard = false;
    sim.heard.clear();
}

void send_answer_char(int64_t now) {
    if (sim.answer.empty() || now < sim.next_char_ms) return;
    write_master(&sim.answer[sim.answer_pos], 1);
    sim.next_char_ms = now + kCharMs;
    if (++sim.answer_pos == sim.answer.size()) sim.answer.clear();
}

// How long the thread may sleep before it has something to do; -1: until input.
int sleep_ms(int64_t now) {
    if (!sim.answer.empty()) return static_cast<int>(std::max<int64_t>(0, sim.next_char_ms - now));
    if (sim.cq_heard || sim.arq_heard)
        return static_cast<int>(std::max<int64_t>(0, sim.last_input_ms + kQuietMs - now));
    return -1;
}

void sim_main() {
    for (;;) {
        pollfd fds[2] = {{sim.master, POLLIN, 0}, {sim.stop_fd, POLLIN, 0}};
        if (poll(fds, 2, sleep_ms(now_ms())) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            uint8_t buf[256];
            ssize_t n = read(sim.master, buf, sizeof buf);
            if (n > 0) {
                take_input(buf, n);
                write_master(sim.echo.data(), sim.echo.size());
                sim.echo.clear();
                sim.last_input_ms = now_ms();
            }
        } else if (fds[0].revents) {
            poll(&fds[1], 1, 100);  // no slave side just now: do not spin
        }
        int64_t now = now_ms();
        start_answer_when_quiet(now);
        send_answer_char(now);
    }
}

bool fail(std::string& error, const char* what) {
    error = std::string("simulated TU: ") + what + ": " + std::strerror(errno);
    sim_stop();
    return false;
}

bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void start_thread() {
    sigset_t blocked, old;
    sigfillset(&blocked);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&blocked, sync);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    sim.thread = std::thread(sim_main);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool sim_start(std::string& slave, std::string& error) {
    if (sim.running) {
        slave = sim.slave_path;
        return true;
    }
    sim.running = true;  // from here on sim_stop cleans up
    sim.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (sim.master < 0) return fail(error, "cannot create a pseudo-terminal");
    char name[128];
    if (grantpt(sim.master) != 0 || unlockpt(sim.master) != 0 ||
        ptsname_r(sim.master, name, sizeof name) != 0)
        return fail(error, "cannot set up the pseudo-terminal");
    sim.slave_path = name;
    sim.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (sim.slave < 0) return fail(error, "cannot open the pseudo-terminal");
    int flags = fcntl(sim.master, F_GETFL);
    if (flags < 0 || fcntl(sim.master, F_SETFL, flags | O_NONBLOCK) != 0 || !make_raw(sim.master))
        return fail(error, "cannot set up the pseudo-terminal");
    sim.stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sim.stop_fd < 0) return fail(error, "cannot create the stop signal");
    start_thread();
    // The program ends through exit(): the thread must be gone before the
    // static state is destroyed.
    static bool exit_hook = false;
    if (!exit_hook) std::atexit(sim_stop);
    exit_hook = true;
    slave = sim.slave_path;
    return true;
}

void sim_stop() {
    if (!sim.running) return;
    if (sim.stop_fd >= 0) {
        uint64_t one = 1;
        (void)!write(sim.stop_fd, &one, sizeof one);
    }
    if (sim.thread.joinable()) sim.thread.join();
    for (int fd : {sim.master, sim.slave, sim.stop_fd})
        if (fd >= 0) close(fd);
    sim = Sim{};
}
