// The modem benchmark's points run side by side: each point is a job that
// makes its own audio from its own seed and scores every receiver on it, so
// that the figures do not depend on which process ran it or when. Jobs run
// in forked worker processes (each with its own fldigi, whose harness keys
// its message queues and sockets to the process), taking the next job as
// they finish one; results come back through shared memory.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// Up to six figures a job; each table says what its columns are. A job that
// did not finish (its worker died) leaves NaN.
struct JobResult {
    double v[6];
};
using Job = std::function<JobResult()>;

// Runs every job on `workers` processes. `progress(n, results)` is called in
// this process whenever the first n jobs are all done, n growing, last with
// jobs.size(); results[i] is job i's. `worker_end` runs in each worker once
// there is no job left (to stop what the worker started).
void run_jobs(const std::vector<Job>& jobs, int workers,
              const std::function<void(size_t, const std::vector<JobResult>&)>& progress,
              const std::function<void()>& worker_end);
