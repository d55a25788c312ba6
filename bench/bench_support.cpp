#include "bench_support.h"

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace bench {

namespace {

// The numeric entries of a /proc folder: process or thread ids.
std::vector<pid_t> numbered_entries(const std::string& dir) {
    std::vector<pid_t> ids;
    DIR* d = opendir(dir.c_str());
    if (!d) return ids;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long id = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0') ids.push_back(static_cast<pid_t>(id));
    }
    closedir(d);
    return ids;
}

std::vector<pid_t> threads_of(pid_t pid) {
    return numbered_entries("/proc/" + std::to_string(pid) + "/task");
}

// A "Name:   value kB" line of a /proc status file; 0 when absent.
long status_field(const std::string& path, const std::string& name) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

std::string status_path(pid_t pid) {
    return "/proc/" + std::to_string(pid) + "/status";
}

// State and session id from /proc/PID/stat: the first and fourth fields
// after the command name, which may itself hold spaces and parentheses.
struct Stat {
    char state = '?';
    pid_t sid = -1;
};
Stat stat_of(pid_t pid) {
    // One line, read through the stream (which turns a read error of a
    // process that ended meanwhile into a failed read, not an exception).
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(f, text);
    Stat st;
    size_t close = text.rfind(')');
    if (close == std::string::npos) return st;
    std::istringstream rest(text.substr(close + 1));
    long ppid = 0, pgrp = 0, sid = -1;
    rest >> st.state >> ppid >> pgrp >> sid;
    st.sid = static_cast<pid_t>(sid);
    return st;
}

// The id of a kernel tracepoint, from the tracing file system.
long tracepoint_id(const std::string& name) {
    for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        std::ifstream f(std::string(root) + "/events/" + name + "/id");
        long id = -1;
        if (f >> id) return id;
    }
    return -1;
}

}  // namespace

// Sums the run time of every thread from /proc/PID/task/*/schedstat
// (nanoseconds), finer than the clock ticks of /proc/PID/stat.
double process_cpu_seconds(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    double total = 0;
    for (pid_t tid : threads_of(pid)) {
        std::ifstream f(dir + std::to_string(tid) + "/schedstat");
        double ns = 0;
        if (f >> ns) total += ns / 1e9;
    }
    return total;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<pid_t> session_processes(pid_t sid) {
    std::vector<pid_t> out;
    for (pid_t pid : numbered_entries("/proc"))
        if (stat_of(pid).sid == sid) out.push_back(pid);
    return out;
}

bool all_stopped(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids)
        if (stat_of(pid).state != 'T') return false;
    return true;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += process_cpu_seconds(pid);
    return total;
}

long wakeups(const std::vector<pid_t>& pids) {
    long total = 0;
    for (pid_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
        for (pid_t tid : threads_of(pid))
            total += status_field(dir + std::to_string(tid) + "/status", "voluntary_ctxt_switches");
    }
    return total;
}

Memory memory(const std::vector<pid_t>& pids) {
    Memory m;
    for (pid_t pid : pids) {
        m.peak_kb += status_field(status_path(pid), "VmHWM");
        m.anon_kb += status_field(status_path(pid), "RssAnon");
        m.file_kb += status_field(status_path(pid), "RssFile");
    }
    return m;
}

// /proc/PID/smaps: a header line per mapping ("start-end perms offset dev
// inode [path]"), then "Name: value kB" lines, Rss among them.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kb;
    std::string line, name;
    while (std::getline(f, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            kb[name] += std::atol(line.c_str() + 4);
            continue;
        }
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        if (!(fields >> range >> perms >> offset >> dev >> inode) ||
            range.find('-') == std::string::npos || range.back() == ':')
            continue;
        fields >> path;
        name = path.empty() ? "[anon]" : path.substr(path.rfind('/') + 1);
    }
    std::vector<std::pair<std::string, long>> out(kb.begin(), kb.end());
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second > b.second; });
    return out;
}

SyscallCounter syscall_counter_open(const std::vector<pid_t>& pids) {
    SyscallCounter c;
    const long id = tracepoint_id("raw_syscalls/sys_enter");
    if (id < 0) {
        c.error = "no tracing file system (raw_syscalls/sys_enter)";
        return c;
    }
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = static_cast<__u64>(id);
    for (pid_t pid : pids) {
        for (pid_t tid : threads_of(pid)) {
            long fd = syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
            if (fd < 0) {
                c.error = std::string("perf_event_open: ") + std::strerror(errno);
                syscall_counter_close(c);
                return c;
            }
            c.fds.push_back(static_cast<int>(fd));
        }
    }
    return c;
}

long syscall_count(const SyscallCounter& c) {
    if (c.fds.empty()) return -1;
    long total = 0;
    for (int fd : c.fds) {
        uint64_t n = 0;
        if (read(fd, &n, sizeof n) == sizeof n) total += static_cast<long>(n);
    }
    return total;
}

void syscall_counter_close(SyscallCounter& c) {
    for (int fd : c.fds) close(fd);
    c.fds.clear();
}

std::string received_text(int size, const std::string& marker) {
    std::string s;
    for (int n = 0; static_cast<int>(s.size()) < size; ++n)
        s += "rx " + std::to_string(n) + " the quick brown fox jumps over the lazy dog\r\n";
    s.resize(size - marker.size());
    return s + marker;
}

}  // namespace bench
