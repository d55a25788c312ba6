#include "bench_support.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace bench {

// Sums the run time of every thread from /proc/PID/task/*/schedstat
// (nanoseconds), finer than the clock ticks of /proc/PID/stat.
double process_cpu_seconds(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    double total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (f >> ns) total += ns / 1e9;
    }
    closedir(d);
    return total;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
