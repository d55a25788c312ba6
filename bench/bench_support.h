// Shared pieces of the benchmarks: CPU time of a process, and a plain runner
// of `cat` in a pseudo-terminal as the reference every figure is set against.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace bench {

// CPU time used so far by all threads of a process, in seconds.
double process_cpu_seconds(pid_t pid);

double seconds_since(std::chrono::steady_clock::time_point t0);

}  // namespace bench
