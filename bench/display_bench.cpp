// How fast and how cheaply received text reaches the screen, beside `cat`
// copying the same bytes to a terminal in the same run.
//
//   backlog: 4096 bytes already waiting when the main loop resumes (they
//            arrived while the help window was open), until all are shown;
//   trickle: 1000 bytes arriving one every 10 ms.
// Both come over the TU's pseudo-terminal, to the program and to cat alike.
// Figures: wall time, CPU time, bytes written to the terminal per received
// byte, and for the trickle the CPU per received byte as a ratio to cat's.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "harness.h"

namespace {
using namespace std::chrono_literals;
using e2e::Ms;

constexpr int kBacklog = 4096;
constexpr int kTrickle = 1000;
const char kMarker[] = "END-OF-TEXT";

struct Figures {
    double wall_s = 0;
    double cpu_s = 0;
    double term_bytes_per_byte = 0;
};

// Waits until the terminal output has stopped growing for a while.
size_t settled_output(e2e::Session& s) {
    size_t last = s.raw_output().size();
    for (;;) {
        std::this_thread::sleep_for(200ms);
        size_t now = s.raw_output().size();
        if (now == last) return now;
        last = now;
    }
}

// The reference: cat copying what arrives on the TU's pseudo-terminal, set
// raw as the program sets its port, to its terminal.
e2e::Options cat_options(const std::string& script_dir) {
    const std::string script = script_dir + "/cat-port";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\n# $1 is --port, $2 the TU's line\n"
             "stty raw -echo < \"$2\" && exec cat < \"$2\"\n";
    }
    chmod(script.c_str(), 0700);
    e2e::Options o;
    o.program = script;
    return o;
}

// The figures of one session from `start` on, once `marker` is shown.
struct Measure {
    e2e::Session& s;
    size_t out0 = 0;
    double cpu0 = 0;
    std::chrono::steady_clock::time_point t0;
    explicit Measure(e2e::Session& session) : s(session) {}
    void start() {
        out0 = s.raw_output().size();
        cpu0 = bench::process_cpu_seconds(s.pid());
        t0 = std::chrono::steady_clock::now();
    }
    Figures finish(int bytes) {
        s.wait_screen_contains(kMarker, Ms{20000});
        Figures f;
        f.wall_s = bench::seconds_since(t0);
        f.cpu_s = bench::process_cpu_seconds(s.pid()) - cpu0;
        f.term_bytes_per_byte = double(settled_output(s) - out0) / bytes;
        return f;
    }
};

Figures qsobench_backlog() {
    e2e::Session s;
    s.start_with_profile();
    s.key("F1");
    s.wait_text(2, 13, "F1|HELP");
    s.tu_send(bench::received_text(kBacklog, kMarker));
    std::this_thread::sleep_for(500ms);  // all of it waiting for the program
    Measure m(s);
    m.start();
    s.key("F1");
    return m.finish(kBacklog);
}

Figures cat_backlog(const std::string& dir) {
    e2e::Session s(cat_options(dir));
    s.start();
    std::this_thread::sleep_for(200ms);  // the line set raw
    Measure m(s);
    m.start();
    s.tu_send(bench::received_text(kBacklog, kMarker));
    return m.finish(kBacklog);
}

// The program and cat side by side, each byte sent to both at the same
// moment, so that both meet the same load of this shared machine.
void trickles(const std::string& dir, Figures& program, Figures& reference) {
    e2e::Session q;
    q.start_with_profile();
    e2e::Session c(cat_options(dir));
    c.start();
    std::this_thread::sleep_for(200ms);
    Measure mq(q), mc(c);
    mq.start();
    mc.start();
    for (char ch : bench::received_text(kTrickle, kMarker)) {
        q.tu_send(std::string(1, ch));
        c.tu_send(std::string(1, ch));
        std::this_thread::sleep_for(10ms);
    }
    program = mq.finish(kTrickle);
    reference = mc.finish(kTrickle);
}

void print_row(const char* name, const Figures& f, int bytes) {
    std::printf("%-22s %10.1f %10.2f %12.3f %14.2f\n", name, f.wall_s * 1000, f.cpu_s * 1000,
                f.cpu_s * 1e6 / bytes, f.term_bytes_per_byte);
}
}  // namespace

int main() {
    char dir_template[] = "/tmp/qsobench-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    Figures qb = qsobench_backlog();
    Figures cb = cat_backlog(dir);
    Figures qt, ct;
    trickles(dir, qt, ct);
    std::filesystem::remove_all(dir);
    std::printf("%-22s %10s %10s %12s %14s\n", "scenario", "wall ms", "cpu ms", "cpu us/byte",
                "term bytes/byte");
    print_row("qsobench backlog 4096", qb, kBacklog);
    print_row("cat backlog 4096", cb, kBacklog);
    print_row("qsobench trickle 1000", qt, kTrickle);
    print_row("cat trickle 1000", ct, kTrickle);
    std::printf("\ntrickle CPU per byte, qsobench / cat: %.2f (target at most 1.8)\n",
                ct.cpu_s > 0 ? qt.cpu_s / ct.cpu_s : 0.0);
    std::printf(
        "backlog shown in %.1f ms (target within 20 ms), %.2f terminal bytes per byte "
        "(target at most 1.5)\n",
        qb.wall_s * 1000, qb.term_bytes_per_byte);
    return 0;
}
