// What the program costs while nothing happens: CPU seconds and wake-ups over
// 10 s of idle main loop, beside `cat` waiting on its terminal in the same run.
// The idle program wakes once a minute to show the status row's new minute,
// so 10 s hold one such wake-up at most.
#include <cstdio>
#include <string>
#include <thread>

#include "bench_support.h"
#include "harness.h"

namespace {
using namespace std::chrono_literals;

struct Idle {
    double cpu_s;
    long wakeups;
};

Idle measure(e2e::Session& s, std::chrono::seconds period) {
    double cpu0 = bench::process_cpu_seconds(s.pid());
    long w0 = bench::wakeups({s.pid()});
    std::this_thread::sleep_for(period);
    return {bench::process_cpu_seconds(s.pid()) - cpu0, bench::wakeups({s.pid()}) - w0};
}
}  // namespace

int main() {
    e2e::Session q;
    q.start_with_profile();
    std::this_thread::sleep_for(500ms);
    Idle qi = measure(q, 10s);

    e2e::Options o;
    o.program = "/bin/cat";
    o.with_port = false;
    e2e::Session c(o);
    c.start();
    std::this_thread::sleep_for(500ms);
    Idle ci = measure(c, 10s);

    std::printf("%-10s %14s %18s\n", "idle 10 s", "cpu seconds", "wake-ups");
    std::printf("%-10s %14.4f %18ld\n", "qsobench", qi.cpu_s, qi.wakeups);
    std::printf("%-10s %14.4f %18ld\n", "cat", ci.cpu_s, ci.wakeups);
    std::printf("\nqsobench idle CPU %.4f s over 10 s (target below 0.05 s)\n", qi.cpu_s);
    std::printf("qsobench idle wake-ups %ld over 10 s (target: at most 1, the clock's minute)\n",
                qi.wakeups);
    return 0;
}
