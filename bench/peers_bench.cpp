// QSOBENCH beside its peers: cat, picocom, minicom and the floor, each in a
// terminal of 80 x 25 with its serial side on a pseudo-terminal pair of its
// own set to 110 baud raw, all five running at once. Every workload byte goes to all of
// them at the same moment (the trickle's bytes and the typed words to each
// first in turn), so they meet the same load of this shared machine and the
// ratios mean more than the absolute figures.
//
//   idle     10 s with nothing happening: CPU, wake-ups, system calls;
//   trickle  1000 bytes from the TU, one per 10 ms: CPU, wake-ups and
//            system calls per byte;
//   burst    100 kB from the TU as fast as the line takes it: CPU per byte,
//            time until the last line shows on the terminal;
//   backlog  4096 bytes waiting when the program resumes (it was stopped
//            with SIGSTOP while they arrived): CPU per byte, time until the
//            last line shows;
//   keys     300 words typed; the time from the key that ends each word
//            (a space) written to the terminal to the space arriving at the
//            TU: median and 99th percentile;
//   memory   peak resident set, and what is resident at the end.
//
// cat is the floor: one cat copies the line to the terminal, a second the
// keys to the line. System calls are counted by the kernel (see
// bench::SyscallCounter), so the programs run at full speed while counted.
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "harness.h"

namespace {
using namespace std::chrono_literals;
using bench::Clock;
using bench::PtyProgram;
using std::chrono::milliseconds;

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr auto kIdle = 10s;
constexpr int kTrickle = 1000;
constexpr auto kTrickleStep = 10ms;
constexpr int kBurst = 100 * 1000;
constexpr int kBacklog = 4096;
constexpr int kWords = 300;
constexpr auto kStartTimeout = 15000ms;
constexpr auto kShowTimeout = 60000ms;
constexpr unsigned kWholeRunSeconds = 600;

enum { kQsobench, kCat, kPicocom, kMinicom, kFloor, kPeers };
const char* const kNames[kPeers] = {"qsobench", "cat", "picocom", "minicom", "floor"};
using Values = std::array<double, kPeers>;  // NAN: not measured
using Peers = std::array<PtyProgram, kPeers>;

// ---- Starting each peer --------------------------------------------------------

bool serial_line_set(PtyProgram& p, speed_t speed) {
    termios t{};
    if (tcgetattr(p.tu_slave, &t) != 0) return false;
    return cfgetospeed(&t) == speed && !(t.c_lflag & (ICANON | ECHO));
}

bool wait_screen(PtyProgram& p, const std::string& text) {
    return pty_wait(
        p, [&] { return pty_screen_has(p, text); }, kStartTimeout);
}

bool wait_line_set(PtyProgram& p, speed_t speed = B110) {
    return pty_wait(
        p, [&] { return serial_line_set(p, speed); }, kStartTimeout);
}

// The splash, then the status row, then the own selcal sent at profile load.
bool start_qsobench(PtyProgram& p) {
    std::ofstream(p.dir + "/INFOINFO.TXT", std::ios::binary) << e2e::profile_bytes({});
    if (!pty_start(p, {QSOBENCH_BINARY, "--port", p.port}, kRows, kCols)) return false;
    if (!wait_screen(p, "QSOBENCH")) return false;
    pty_send_keys(p, "\r");
    return wait_screen(p, "AUTO C/R") &&
           pty_wait(
               p, [&] { return p.from_tu.find("DKAB") != std::string::npos; }, kStartTimeout);
}

bool start_cat(PtyProgram& p) {
    const char* script =
        "stty 110 raw -echo < \"$1\" && stty raw -echo && { cat \"$1\" & exec cat > \"$1\"; }";
    if (!pty_start(p, {"/bin/sh", "-c", script, "cat-peer", p.port}, kRows, kCols)) return false;
    auto both_cats = [&] {
        int cats = 0;
        for (pid_t pid : bench::session_processes(p.pid)) {
            std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
            std::string comm;
            cats += (f >> comm) && comm == "cat";
        }
        return cats == 2;
    };
    return wait_line_set(p) && pty_wait(p, both_cats, kStartTimeout);
}

// 8N1 without flow control, the line left as it is at exit, no init string.
bool start_picocom(PtyProgram& p) {
    std::vector<std::string> argv = {
        "/usr/bin/picocom", "-b",  "110", "-d", "8", "-y", "n", "-p", "1", "-f", "n",
        "--noreset",        p.port};
    if (!pty_start(p, argv, kRows, kCols)) return false;
    return wait_line_set(p) && wait_screen(p, "Terminal ready");
}

// A private configuration in its HOME: 8N1, no flow control, no modem init,
// reset or hang-up strings, no status line; -o skips the modem
// initialisation and the lock files. 300 baud is the slowest minicom sets
// (it leaves the line at 38400 when asked for 110); a pseudo-terminal moves
// bytes at the same pace at any speed.
bool start_minicom(PtyProgram& p) {
    std::ofstream(p.dir + "/.minirc.dfl") << "pu port             " << p.port
                                          << "\n"
                                             "pu baudrate         300\n"
                                             "pu bits             8\n"
                                             "pu parity           N\n"
                                             "pu stopbits         1\n"
                                             "pu rtscts           No\n"
                                             "pu xonxoff          No\n"
                                             "pu minit\n"
                                             "pu mreset\n"
                                             "pu mhangup\n"
                                             "pu statusline       disabled\n";
    if (!pty_start(p, {"/usr/bin/minicom", "-o", "-D", p.port, "-b", "300"}, kRows, kCols))
        return false;
    return wait_line_set(p, B300) && wait_screen(p, "CTRL-A Z");
}

// QSOBENCH's system calls and terminal writes with none of its work
// (floor_peer.cpp): what showing text in a region costs by itself.
bool start_floor(PtyProgram& p) {
    if (!pty_start(p, {FLOOR_PEER_BINARY, p.port}, kRows, kCols)) return false;
    return wait_line_set(p) && wait_screen(p, "floor ready");
}

// Waits until the program has written nothing to its terminal for `quiet`.
void settle(PtyProgram& p, milliseconds quiet = 300ms) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(quiet / 3);
        std::lock_guard lk(p.mu);
        if (Clock::now() - p.term_output_at >= quiet) return;
    }
}

bool start_all(Peers& peers) {
    bool (*const start[kPeers])(PtyProgram&) = {start_qsobench, start_cat, start_picocom,
                                                start_minicom, start_floor};
    for (int i = 0; i < kPeers; ++i) {
        pty_prepare(peers[i], kNames[i], kRows, kCols);
        if (!start[i](peers[i])) {
            termios t{};
            tcgetattr(peers[i].tu_slave, &t);
            std::lock_guard lk(peers[i].mu);
            std::fprintf(stderr, "%s did not start (line: speed %u, lflag %#o); its screen:\n%s",
                         kNames[i], unsigned(cfgetospeed(&t)), unsigned(t.c_lflag),
                         pty_screen_text(peers[i]).c_str());
            return false;
        }
    }
    for (auto& p : peers) {
        settle(p, 500ms);
        std::lock_guard lk(p.mu);
        p.from_tu.clear();
    }
    return true;
}

// ---- What each costs over a stretch -----------------------------------------------

struct Counters {
    std::vector<pid_t> pids;
    bench::SyscallCounter syscalls;
};

struct Usage {
    double cpu_s = 0;
    long wakeups = 0;
    long syscalls = 0;  // -1: not counted
};

Usage usage_now(const Counters& c) {
    return {bench::cpu_seconds(c.pids), bench::wakeups(c.pids), bench::syscall_count(c.syscalls)};
}

Usage usage_since(const Counters& c, const Usage& before) {
    Usage now = usage_now(c);
    return {now.cpu_s - before.cpu_s, now.wakeups - before.wakeups,
            before.syscalls < 0 ? -1 : now.syscalls - before.syscalls};
}

std::array<Usage, kPeers> all_usage(const std::array<Counters, kPeers>& c) {
    std::array<Usage, kPeers> u;
    for (int i = 0; i < kPeers; ++i) u[i] = usage_now(c[i]);
    return u;
}

std::array<Usage, kPeers> all_since(const std::array<Counters, kPeers>& c,
                                    const std::array<Usage, kPeers>& before) {
    std::array<Usage, kPeers> u;
    for (int i = 0; i < kPeers; ++i) u[i] = usage_since(c[i], before[i]);
    return u;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- The table ----------------------------------------------------------------------

struct Row {
    std::string label;
    Values v;
    int decimals;
};
std::vector<Row> table;

void add(const std::string& label, const Values& v, int decimals) {
    table.push_back({label, v, decimals});
}

template <class F>
Values each(F f) {
    Values v;
    for (int i = 0; i < kPeers; ++i) v[i] = f(i);
    return v;
}

std::string ratio_text(double q, double peer) {
    if (std::isnan(q) || std::isnan(peer)) return "n/a";
    if (peer == 0) return q == 0 ? "=" : "inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", q / peer);
    return buf;
}

void print_table() {
    std::printf("%-34s", "figure");
    for (const char* n : kNames) std::printf(" %11s", n);
    for (int i = 1; i < kPeers; ++i) std::printf(" %11s", ("q/" + std::string(kNames[i])).c_str());
    std::printf("\n");
    for (const Row& r : table) {
        std::printf("%-34s", r.label.c_str());
        for (double x : r.v) {
            if (std::isnan(x)) {
                std::printf(" %11s", "n/a");
            } else {
                std::printf(" %11.*f", r.decimals, x);
            }
        }
        for (int i = 1; i < kPeers; ++i)
            std::printf(" %11s", ratio_text(r.v[kQsobench], r.v[i]).c_str());
        std::printf("\n");
    }
}

double syscalls_per(const Usage& u, double n) {
    return u.syscalls < 0 ? NAN : u.syscalls / n;
}

// ---- The workloads ------------------------------------------------------------------

void idle(const std::array<Counters, kPeers>& c) {
    auto before = all_usage(c);
    std::this_thread::sleep_for(kIdle);
    auto u = all_since(c, before);
    add("idle 10 s: CPU ms", each([&](int i) { return u[i].cpu_s * 1e3; }), 3);
    add("idle 10 s: wake-ups", each([&](int i) { return double(u[i].wakeups); }), 0);
    add("idle 10 s: system calls", each([&](int i) { return syscalls_per(u[i], 1); }), 0);
}

void watch_screen(PtyProgram& p, const std::string& text) {
    std::lock_guard lk(p.mu);
    p.screen_watch = text;
    p.screen_seen = false;
}

bool wait_seen(PtyProgram& p) {
    bool seen = pty_wait(
        p, [&] { return p.screen_seen; }, kShowTimeout);
    if (!seen) std::fprintf(stderr, "%s: the last line never showed\n", p.name.c_str());
    return seen;
}

// Calls f on every peer, starting with peer `first` and going round. A byte
// written to all four reaches them one after another: the first woken meets
// the writes to the others while it works. Each workload's turns start with
// the next peer, so each is first as often as the others.
template <class F>
void each_from(Peers& peers, size_t first, F f) {
    for (size_t k = 0; k < peers.size(); ++k) f(peers[(first + k) % peers.size()]);
}

std::array<long, kPeers> terminal_bytes(Peers& peers) {
    std::array<long, kPeers> n;
    for (int i = 0; i < kPeers; ++i) {
        std::lock_guard lk(peers[i].mu);
        n[i] = peers[i].term_bytes;
    }
    return n;
}

// Bytes written to the terminal since `before`, per byte received.
Values terminal_bytes_per(Peers& peers, const std::array<long, kPeers>& before, int received) {
    std::array<long, kPeers> now = terminal_bytes(peers);
    return each([&](int i) { return double(now[i] - before[i]) / received; });
}

void trickle(Peers& peers, const std::array<Counters, kPeers>& c) {
    const std::string text = bench::received_text(kTrickle, "END-OF-TRICKLE");
    for (auto& p : peers) watch_screen(p, "END-OF-TRICKLE");
    const std::array<long, kPeers> term0 = terminal_bytes(peers);
    auto before = all_usage(c);
    const auto t0 = Clock::now();
    for (size_t i = 0; i < text.size(); ++i) {
        each_from(peers, i, [&](PtyProgram& p) { pty_send_tu(p, text.substr(i, 1)); });
        std::this_thread::sleep_until(t0 + (i + 1) * kTrickleStep);
    }
    for (auto& p : peers) wait_seen(p), settle(p);
    auto u = all_since(c, before);
    add("trickle 1000: CPU us/byte", each([&](int i) { return u[i].cpu_s * 1e6 / kTrickle; }), 2);
    add("trickle 1000: wake-ups/byte", each([&](int i) { return double(u[i].wakeups) / kTrickle; }),
        2);
    add("trickle 1000: system calls/byte",
        each([&](int i) { return syscalls_per(u[i], kTrickle); }), 2);
    add("trickle 1000: terminal bytes/byte", terminal_bytes_per(peers, term0, kTrickle), 2);
}

void burst(Peers& peers, const std::array<Counters, kPeers>& c) {
    const std::string text = bench::received_text(kBurst, "END-OF-BURST");
    for (auto& p : peers) watch_screen(p, "END-OF-BURST");
    const std::array<long, kPeers> term0 = terminal_bytes(peers);
    auto before = all_usage(c);
    for (auto& p : peers) pty_send_tu(p, text);
    Values shown_ms;
    for (int i = 0; i < kPeers; ++i) {
        PtyProgram& p = peers[i];
        shown_ms[i] = wait_seen(p) ? ms_between(p.tu_started_at, p.screen_seen_at) : NAN;
    }
    for (auto& p : peers) settle(p);
    auto u = all_since(c, before);
    add("burst 100 kB: CPU ns/byte", each([&](int i) { return u[i].cpu_s * 1e9 / kBurst; }), 1);
    add("burst 100 kB: ms to last line", shown_ms, 1);
    add("burst 100 kB: terminal bytes/byte", terminal_bytes_per(peers, term0, kBurst), 2);
}

// Stops every peer, lets the backlog arrive, and resumes them all at once.
void backlog(Peers& peers, const std::array<Counters, kPeers>& c) {
    const std::string text = bench::received_text(kBacklog, "END-OF-BACKLOG");
    for (int i = 0; i < kPeers; ++i) {
        pty_signal(peers[i], SIGSTOP);
        PtyProgram& p = peers[i];
        if (!pty_wait(
                p, [&] { return bench::all_stopped(c[i].pids); }, 5000ms))
            std::fprintf(stderr, "%s: not stopped\n", p.name.c_str());
        watch_screen(p, "END-OF-BACKLOG");
        pty_send_tu(p, text);
    }
    for (auto& p : peers)
        pty_wait(
            p, [&] { return p.to_tu.empty(); }, 5000ms);
    std::this_thread::sleep_for(200ms);
    auto before = all_usage(c);
    std::array<Clock::time_point, kPeers> resumed;
    for (int i = 0; i < kPeers; ++i) {
        resumed[i] = Clock::now();
        pty_signal(peers[i], SIGCONT);
    }
    Values shown_ms;
    for (int i = 0; i < kPeers; ++i) {
        PtyProgram& p = peers[i];
        shown_ms[i] = wait_seen(p) ? ms_between(resumed[i], p.screen_seen_at) : NAN;
    }
    for (auto& p : peers) settle(p);
    auto u = all_since(c, before);
    add("backlog 4096: CPU us/byte", each([&](int i) { return u[i].cpu_s * 1e6 / kBacklog; }), 3);
    add("backlog 4096: ms to last line", shown_ms, 2);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

// Each word's letters first; once every program is quiet again, the space
// that ends it, to all at once, timed from its write to its arrival.
void keys(Peers& peers) {
    static const char* const words[] = {"cq",  "de",   "dk1ab", "ur",  "rst",
                                        "599", "name", "karl",  "qth", "hamburg",
                                        "hw",  "cpy",  "om",    "73",  "tu"};
    std::array<std::vector<double>, kPeers> latency_us;
    int lost = 0;
    for (int w = 0; w < kWords; ++w) {
        each_from(peers, w, [&](PtyProgram& p) { pty_send_keys(p, words[w % std::size(words)]); });
        std::this_thread::sleep_for(20ms);
        for (auto& p : peers) {
            pty_wait(
                p, [&] { return p.to_term.empty(); }, 2000ms);
            settle(p, 10ms);
        }
        each_from(peers, w, [&](PtyProgram& p) {
            {
                std::lock_guard lk(p.mu);
                p.tu_watch_byte = ' ';
                p.tu_watch_from = p.from_tu.size();
                p.tu_watch_on = true;
                p.tu_seen = false;
            }
            pty_send_keys(p, " ");
        });
        for (int i = 0; i < kPeers; ++i) {
            PtyProgram& p = peers[i];
            if (pty_wait(
                    p, [&] { return p.tu_seen && p.to_term.empty(); }, 2000ms)) {
                latency_us[i].push_back(ms_between(p.term_written_at, p.tu_seen_at) * 1e3);
            } else {
                ++lost;
            }
        }
    }
    if (lost) std::fprintf(stderr, "keys: %d spaces never reached the TU\n", lost);
    add("keys 300 words: median us", each([&](int i) { return percentile(latency_us[i], 0.5); }),
        1);
    add("keys 300 words: p99 us", each([&](int i) { return percentile(latency_us[i], 0.99); }), 1);
}

// Where the resident memory of QSOBENCH and of picocom is, largest first.
void print_resident_maps(Peers& peers) {
    std::printf("\nresident kB by mapping:\n");
    for (int i : {kQsobench, kPicocom}) {
        std::printf("  %-9s", kNames[i]);
        int shown = 0;
        for (auto& [name, kb] : bench::resident_by_mapping(peers[i].pid)) {
            if (kb == 0 || shown++ == 8) break;
            std::printf("%s %s %ld", shown > 1 ? "," : "", name.c_str(), kb);
        }
        std::printf("\n");
    }
}

void memory(const std::array<Counters, kPeers>& c) {
    std::array<bench::Memory, kPeers> m;
    for (int i = 0; i < kPeers; ++i) m[i] = bench::memory(c[i].pids);
    add("peak resident kB (VmHWM)", each([&](int i) { return double(m[i].peak_kb); }), 0);
    add("resident at end: anon kB", each([&](int i) { return double(m[i].anon_kb); }), 0);
    add("resident at end: file kB", each([&](int i) { return double(m[i].file_kb); }), 0);
}

// The issue's targets, read off the table.
void print_targets() {
    auto find = [](const std::string& label) {
        for (const Row& r : table)
            if (r.label == label) return r.v;
        Values none;
        none.fill(NAN);
        return none;
    };
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    Values trickle = find("trickle 1000: CPU us/byte"), burst = find("burst 100 kB: CPU ns/byte");
    Values idle = find("idle 10 s: wake-ups"), median = find("keys 300 words: median us");
    Values rss = find("peak resident kB (VmHWM)");
    std::printf("\ntargets:\n");
    std::printf("  trickle CPU/byte at most picocom's:         %.2f vs %.2f us  %s\n",
                trickle[kQsobench], trickle[kPicocom],
                verdict(trickle[kQsobench] <= trickle[kPicocom]));
    std::printf("    (the floor, same system calls and writes: %.2f us, %.2fx picocom's)\n",
                trickle[kFloor], trickle[kFloor] / trickle[kPicocom]);
    std::printf("  burst CPU/byte at most 1.5x picocom's:      %.2fx  %s\n",
                burst[kQsobench] / burst[kPicocom],
                verdict(burst[kQsobench] <= 1.5 * burst[kPicocom]));
    std::printf("  idle: zero wake-ups:                        %.0f  %s\n", idle[kQsobench],
                verdict(idle[kQsobench] == 0));
    std::printf("  key median within 0.1 ms of picocom's:      %+.1f us  %s\n",
                median[kQsobench] - median[kPicocom],
                verdict(median[kQsobench] - median[kPicocom] <= 100));
    std::printf("  peak RSS at most 3 MB:                      %.0f kB  %s\n", rss[kQsobench],
                verdict(rss[kQsobench] <= 3 * 1024));
}

// Interrupted, hung (the alarm) or asked to end: the peers are ended and
// reaped and their folders removed by a thread that waits for the signal.
void end_peers_on_signal(Peers& peers) {
    static sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&stop_signals, sig);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // in every thread started after
    std::thread([&peers] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        std::fprintf(stderr, "peers_bench: %s, ending the peers\n", strsignal(sig));
        bench::pty_end(peers);
        bench::pty_remove_dirs(peers);
        bench::reap_orphans(3000ms);
        _exit(128 + sig);
    }).detach();
}

void print_header() {
    char when[64];
    std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::ifstream load("/proc/loadavg");
    std::string load1;
    load >> load1;
    std::printf(
        "QSOBENCH beside cat, picocom, minicom and the floor, %s, load %s\n"
        "(each in an 80x25 pty, serial side on its own pty pair, raw, 110 baud, minicom\n"
        " 300, its slowest; every byte to all five at once, each first in turn; cat is\n"
        " two processes, one each way, and its figures their sums; the floor makes\n"
        " qsobench's system calls and terminal writes and nothing else; q/X is\n"
        " qsobench's figure divided by X's)\n\n",
        when, load1.c_str());
}
}  // namespace

int main() {
    // Whatever the peers start comes back to this process when orphaned, to
    // be reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    signal(SIGPIPE, SIG_IGN);
    Peers peers;
    end_peers_on_signal(peers);
    // A run takes about a minute; should anything hang, the alarm ends it.
    alarm(kWholeRunSeconds);
    int status = 1;
    if (start_all(peers)) {
        std::array<Counters, kPeers> c;
        for (int i = 0; i < kPeers; ++i) {
            c[i].pids = bench::session_processes(peers[i].pid);
            c[i].syscalls = bench::syscall_counter_open(c[i].pids);
        }
        if (!c[kQsobench].syscalls.error.empty())
            std::fprintf(stderr, "system calls not counted: %s\n",
                         c[kQsobench].syscalls.error.c_str());
        print_header();
        idle(c);
        trickle(peers, c);
        burst(peers, c);
        backlog(peers, c);
        keys(peers);
        memory(c);
        print_table();
        print_resident_maps(peers);
        print_targets();
        for (auto& counters : c) bench::syscall_counter_close(counters.syscalls);
        status = 0;
    }
    bench::pty_stop(peers);
    if (!bench::reap_orphans(3000ms)) {
        std::fprintf(stderr, "processes the peers started are still running\n");
        status = 1;
    }
    return status;
}
