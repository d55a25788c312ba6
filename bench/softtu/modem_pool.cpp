/*
 * Spreads a list of jobs over forked processes that meet in one anonymous shared mapping, laid out
 * as header, flags, results. A worker claims an index from the atomic counter, writes the result
 * and then raises its flag, while the parent polls the flags in index order and reports the
 * finished prefix. Header and flags must be set up before the first fork, since the workers
 * inherit them.
 */
#include "modem_pool.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>

namespace {

// What the workers share: the next job to take, and each job's result with
// a flag set once it is written.
struct Shared {
    std::atomic<size_t> next;
    size_t count;
};

std::atomic<int>* done_flags(Shared* s) {
    return reinterpret_cast<std::atomic<int>*>(s + 1);
}

// An odd count skips one spare flag to keep the doubles on an 8-byte boundary: 3 jobs take 4 flag
// slots, hence the count + 1 in shared_bytes.
JobResult* results_of(Shared* s) {
    return reinterpret_cast<JobResult*>(done_flags(s) + s->count + (s->count & 1));
}

size_t shared_bytes(size_t count) {
    return sizeof(Shared) + sizeof(std::atomic<int>) * (count + 1) + sizeof(JobResult) * count;
}

[[noreturn]] void work(Shared* s, const std::vector<Job>& jobs,
                       const std::function<void()>& worker_end) {
    // A worker whose parent has gone (the benchmark stopped) goes too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (size_t i; (i = s->next.fetch_add(1)) < s->count;) {
        results_of(s)[i] = jobs[i]();
        // Stored after the result, so a parent that reads 1 copies a complete row.
        done_flags(s)[i].store(1);
    }
    worker_end();
    // _exit does not flush stdio.
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

void run_jobs(const std::vector<Job>& jobs, int workers,
              const std::function<void(size_t, const std::vector<JobResult>&)>& progress,
              const std::function<void()>& worker_end) {
    size_t bytes = shared_bytes(jobs.size());
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("mmap");
        return;
    }
    auto* s = new (memory) Shared{{0}, jobs.size()};
    for (size_t i = 0; i < jobs.size(); ++i) new (&done_flags(s)[i]) std::atomic<int>(0);
    // Text still buffered here would be copied into each child and printed again.
    std::fflush(stdout);
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; ++w) {
        pid_t pid = fork();
        if (pid == 0) work(s, jobs, worker_end);
        if (pid > 0) pids.push_back(pid);
    }
    std::vector<JobResult> results(jobs.size());
    size_t ready = 0;
    size_t running = pids.size();
    while (ready < jobs.size()) {
        for (pid_t& pid : pids)
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                --running;
            }
        size_t before = ready;
        // A missing result is given up only when no worker is left running, so a lost job holds
        // back the rows after it until then.
        while (ready < jobs.size() && (done_flags(s)[ready].load() != 0 || running == 0)) {
            if (done_flags(s)[ready].load() != 0) {
                results[ready] = results_of(s)[ready];
            } else {
                for (double& v : results[ready].v) v = NAN;  // its worker died
            }
            ++ready;
        }
        if (ready > before) progress(ready, results);
        if (ready < jobs.size()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (pid_t pid : pids)
        if (pid > 0) waitpid(pid, nullptr, 0);
    munmap(memory, bytes);
}
