/*
 * Starts a child with its standard output and error on two pipes, gathers both until they close,
 * then collects the exit status. One deadline covers the reading and the wait for the exit. A
 * failed pipe or fork, or a child ended by a signal, leaves the status at -1.
 */
#include "run_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit. Less than 1 ms left counts as
// 0.
int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& dir,
                             int out_fd, int err_fd) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // After this a relative argv[0] containing a slash is resolved from `dir`. A failed chdir
    // shows as status 126, a failed exec as 127.
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Reads both pipes until each is closed or the time is up.
bool drain(int out_fd, int err_fd, ProcessResult& r, Clock::time_point deadline) {
    // Both pipes are watched together, since a child blocked on a full one would never close the
    // other.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        const int left = ms_left(deadline);
        const int ready = poll(fds, 2, left);
        if (ready < 0 && errno == EINTR) continue;
        if (left == 0 || ready <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                // End of file or a read error; poll skips a negative fd.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& dir,
                          int timeout_ms) {
    ProcessResult r;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) return r;
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) exec_child(argv, dir, out_pipe[1], err_pipe[1]);
    // With these write ends still open here, the pipes would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const bool done = pid > 0 && drain(out_pipe[0], err_pipe[0], r, deadline);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (pid < 0) return r;

    int wstatus = 0;
    // A child may close its output and run on, so its exit is polled for until the same deadline.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (!done || ms_left(deadline) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return r;
        }
        usleep(5000);
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    return r;
}

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry means the current folder: "/usr/bin::/bin" gives /usr/bin, . and /bin.
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}
