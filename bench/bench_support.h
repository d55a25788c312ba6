// Shared pieces of the benchmarks: what a process costs (CPU time, wake-ups,
// system calls, resident memory, read from /proc and the kernel's counters),
// the received text they send, and a runner of any terminal program in a
// pseudo-terminal of its own with its serial side on a second one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct VTerm;

namespace bench {

using Clock = std::chrono::steady_clock;

// ---- What processes cost (bench_support.cpp) ----

// CPU time used so far by all threads of a process, in seconds.
double process_cpu_seconds(pid_t pid);

double seconds_since(Clock::time_point t0);

// Every process of the session `sid` leads: a program and all it started.
std::vector<pid_t> session_processes(pid_t sid);

// True when every one of them is stopped by a signal (SIGSTOP).
bool all_stopped(const std::vector<pid_t>& pids);

double cpu_seconds(const std::vector<pid_t>& pids);
// Voluntary context switches of all threads: each is a wake-up from a wait.
long wakeups(const std::vector<pid_t>& pids);

struct Memory {
    long peak_kb = 0;  // VmHWM: the most it ever held resident
    long anon_kb = 0;  // now: heap, stacks, private data
    long file_kb = 0;  // now: the binary and the libraries mapped in
};
Memory memory(const std::vector<pid_t>& pids);
// What a process holds resident, by mapping: the file's name, or [heap],
// [stack], [anon] and the like; largest first, in kB.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid);

// System calls entered by a set of threads, counted by the kernel's
// raw_syscalls:sys_enter tracepoint through perf_event_open: the count is
// kept inside the kernel, the threads are never stopped (as ptrace would).
struct SyscallCounter {
    std::vector<int> fds;  // one per thread
    std::string error;     // why there is no count, when fds is empty
};
SyscallCounter syscall_counter_open(const std::vector<pid_t>& pids);
long syscall_count(const SyscallCounter& c);  // -1 without a counter
void syscall_counter_close(SyscallCounter& c);

// Printable lines of received text, exactly `size` bytes, ending in `marker`.
std::string received_text(int size, const std::string& marker);

// ---- A program in a pseudo-terminal (bench_pty.cpp) ----

// The program's terminal (rows x cols, read into a terminal model) and the TU
// end of its serial line. One thread per program does all the reading and
// writing and notes when bytes went and came, so that timings are taken where
// the bytes move, not where a waiting thread happens to wake.
struct PtyProgram {
    std::string name;
    std::string dir;    // its HOME and working folder, removed by pty_stop
    std::string port;   // the serial pty's slave: the device the program opens
    pid_t pid = -1;     // leads a session of its own
    int term = -1;      // master of its terminal
    int tu = -1;        // master of the serial pty: the TU's end
    int tu_slave = -1;  // held open so the TU end never reads a hang-up
    int wake[2] = {-1, -1};
    VTerm* vt = nullptr;
    std::thread io;

    std::mutex mu;  // guards all below and the terminal model
    std::condition_variable changed;
    bool stop = false;
    bool term_eof = false;
    std::string to_term, to_tu;         // bytes still to write
    Clock::time_point term_written_at;  // when the last write to the terminal began
    Clock::time_point tu_started_at;    // when the first write of the last batch to the TU began
    bool tu_batch_new = false;
    std::string from_tu;               // all the program sent to the TU
    long term_bytes = 0;               // all it wrote to its terminal
    Clock::time_point term_output_at;  // when it last wrote to its terminal
    // Watches: when `text` first shows on the screen, when `byte` first
    // arrives at the TU at or after offset `from`.
    std::string screen_watch;
    bool screen_seen = false;
    Clock::time_point screen_seen_at;
    char tu_watch_byte = 0;
    size_t tu_watch_from = 0;
    bool tu_watch_on = false;
    bool tu_seen = false;
    Clock::time_point tu_seen_at;
};

// Makes the working folder and the serial pty pair (p.port names its slave).
void pty_prepare(PtyProgram& p, const std::string& name, int rows, int cols);
// Starts argv in its terminal with a clean environment (HOME is p.dir).
bool pty_start(PtyProgram& p, const std::vector<std::string>& argv, int rows, int cols);
void pty_send_tu(PtyProgram& p, const std::string& bytes);
void pty_send_keys(PtyProgram& p, const std::string& bytes);
// Waits until pred() (called under p.mu) holds; false after the timeout.
bool pty_wait(PtyProgram& p, const std::function<bool()>& pred, std::chrono::milliseconds timeout);
bool pty_screen_has(PtyProgram& p, const std::string& text);  // under p.mu
std::string pty_screen_text(PtyProgram& p);                   // under p.mu
// Sends a signal to the program and every process it started.
void pty_signal(PtyProgram& p, int sig);
// Ends the programs and everything they started (SIGTERM, then SIGKILL after
// a grace period) and reaps them.
void pty_end(std::span<PtyProgram> programs);
void pty_remove_dirs(std::span<PtyProgram> programs);
// pty_end, then stops their threads, closes every descriptor and removes the
// folders.
void pty_stop(std::span<PtyProgram> programs);
// Reaps the orphans this process adopted as their subreaper, for at most
// the timeout; false when some are still running then.
bool reap_orphans(std::chrono::milliseconds timeout);

}  // namespace bench
