/*
 * Runs a private PulseAudio daemon as a child process in the foreground, and holds the process
 * helpers that the fldigi harness also uses. PulseDaemon::start() writes the caller's script to a
 * file with the socket module added, forks the daemon and waits for the socket to appear; server_
 * then holds the address for clients. stop() ends the daemon, and removes the folder only if
 * start() made it.
 */
#include "support/pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kStartSeconds = 60;  // for the daemon to come up on a loaded machine

void sleep_s(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace

std::string support_find_program(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// waitpid gives 0 while the child runs. A child that has exited is reaped by this call, so its
// exit status is gone afterwards.
bool support_alive(pid_t pid) {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

// Gives the process 100 waits of 0.05 s, 5 s in all, to end on SIGTERM before SIGKILL. The
// caller's pid becomes -1, so a second call does nothing.
void support_end_process(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        // Non-zero covers a child that has just exited and one already reaped by support_alive(),
        // where waitpid gives -1.
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            pid = -1;
            return;
        }
        sleep_s(0.05);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool PulseDaemon::start(const std::string& script, const std::string& dir) {
    std::string program = support_find_program("pulseaudio");
    if (program.empty()) {
        error_ = "pulseaudio is not installed (scripts/install-deps)";
        return false;
    }
    dir_ = dir;
    own_dir_ = dir.empty();
    if (own_dir_) {
        char name[] = "/tmp/qsb_pulse_XXXXXX";
        if (mkdtemp(name) == nullptr) {
            error_ = "no folder for PulseAudio";
            return false;
        }
        dir_ = name;
    }
    std::string socket_path = dir_ + "/pulse.socket";
    // The socket module comes last: the script runs in order, so once the socket exists the
    // caller's lines have had their turn. The temporary stream closes the file at the end of the
    // statement, before the fork.
    std::ofstream(dir_ + "/pulse.pa")
        << script
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_path
        << "\n";
    std::vector<std::string> argv = {program,
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--disable-shm=yes",
                                     "--system=no",
                                     "--log-target=stderr",
                                     "-F",
                                     dir_ + "/pulse.pa"};
    std::string log = dir_ + "/pulseaudio.log";
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    server_ = "unix:" + socket_path;
    for (auto until = Clock::now() + std::chrono::duration<double>(kStartSeconds);
         Clock::now() < until && support_alive(pid_); sleep_s(0.05)) {
        if (access(socket_path.c_str(), F_OK) == 0) return true;
    }
    error_ = "the private PulseAudio daemon did not start (" + log + ")";
    stop();
    return false;
}

void PulseDaemon::stop() {
    support_end_process(pid_);
    if (own_dir_ && !dir_.empty() && std::getenv("QSB_KEEP_PULSE") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    dir_.clear();
    own_dir_ = false;
}
