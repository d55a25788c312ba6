// How fast and how cheaply received text reaches the screen, beside `cat`
// copying the same bytes to a terminal in the same run.
//
//   backlog: 4096 bytes already waiting when the main loop resumes (they
//            arrived while the help window was open), until all are shown;
//   trickle: 1000 bytes arriving one every 10 ms.
// Figures: wall time, CPU time, bytes written to the terminal per received
// byte, and for the trickle the CPU per received byte as a ratio to cat's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// Printable lines of received text, exactly `size` bytes, ending in the marker.
std::string received_text(int size) {
    std::string s;
    for (int n = 0; static_cast<int>(s.size()) < size; ++n)
        s += "rx " + std::to_string(n) + " the quick brown fox jumps over the lazy dog\r\n";
    s.resize(size - sizeof kMarker + 1);
    s += kMarker;
    return s;
}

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

Figures qsobench_backlog() {
    e2e::Session s;
    s.start_with_profile();
    s.key("F1");
    s.wait_text(2, 13, "F1|HELP");
    std::string text = received_text(kBacklog);
    s.tu_send(text);
    std::this_thread::sleep_for(500ms);  // all of it in the ring
    size_t out0 = s.raw_output().size();
    double cpu0 = bench::process_cpu_seconds(s.pid());
    auto t0 = std::chrono::steady_clock::now();
    s.key("F1");
    s.wait_screen_contains(kMarker, Ms{20000});
    Figures f;
    f.wall_s = bench::seconds_since(t0);
    f.cpu_s = bench::process_cpu_seconds(s.pid()) - cpu0;
    f.term_bytes_per_byte = double(settled_output(s) - out0) / kBacklog;
    return f;
}

Figures qsobench_trickle() {
    e2e::Session s;
    s.start_with_profile();
    std::string text = received_text(kTrickle);
    size_t out0 = s.raw_output().size();
    double cpu0 = bench::process_cpu_seconds(s.pid());
    auto t0 = std::chrono::steady_clock::now();
    for (char c : text) {
        s.tu_send(std::string(1, c));
        std::this_thread::sleep_for(10ms);
    }
    s.wait_screen_contains(kMarker, Ms{20000});
    Figures f;
    f.wall_s = bench::seconds_since(t0);
    f.cpu_s = bench::process_cpu_seconds(s.pid()) - cpu0;
    f.term_bytes_per_byte = double(settled_output(s) - out0) / kTrickle;
    return f;
}

// cat reads a FIFO and writes what comes to its terminal.
Figures cat_copy(int size, Ms pause) {
    char dir_template[] = "/tmp/qsobench-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string fifo = dir + "/in.fifo";
    mkfifo(fifo.c_str(), 0600);
    e2e::Options o;
    o.program = "/bin/cat";
    o.with_port = false;
    o.args = {fifo};
    e2e::Session s(o);
    s.start();
    int fd = open(fifo.c_str(), O_WRONLY);  // waits for cat to open it
    std::string text = received_text(size);
    size_t out0 = s.raw_output().size();
    double cpu0 = bench::process_cpu_seconds(s.pid());
    auto t0 = std::chrono::steady_clock::now();
    if (pause.count() == 0) {
        (void)!write(fd, text.data(), text.size());
    } else {
        for (char c : text) {
            (void)!write(fd, &c, 1);
            std::this_thread::sleep_for(pause);
        }
    }
    s.wait_screen_contains(kMarker, Ms{20000});
    Figures f;
    f.wall_s = bench::seconds_since(t0);
    f.cpu_s = bench::process_cpu_seconds(s.pid()) - cpu0;
    f.term_bytes_per_byte = double(settled_output(s) - out0) / size;
    close(fd);
    unlink(fifo.c_str());
    rmdir(dir.c_str());
    return f;
}

void print_row(const char* name, const Figures& f, int bytes) {
    std::printf("%-22s %10.1f %10.2f %12.3f %14.2f\n", name, f.wall_s * 1000, f.cpu_s * 1000,
                f.cpu_s * 1e6 / bytes, f.term_bytes_per_byte);
}
}  // namespace

int main() {
    Figures qb = qsobench_backlog();
    Figures cb = cat_copy(kBacklog, Ms{0});
    Figures qt = qsobench_trickle();
    Figures ct = cat_copy(kTrickle, Ms{10});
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
