/*
 * Runs the daemon as a child process and holds a client connection to it, the watcher, through
 * which the PTT is read and set. start forks the child, then polls until the watcher connects;
 * keyed and set_keyed need that to have worked. start overwrites pid and watcher, so a restart
 * goes through kill_daemon first, while port stays as it was. The destructor clears away what a
 * failed start leaves.
 */
#include "rigctld_support.h"

#include <hamlib/rig.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/loopback.h"

std::string rigctld_path() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/rigctld";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

bool Rigctld::start() {
    std::string path = rigctld_path();
    if (path.empty()) {
        error = "rigctld is not installed (scripts/install-deps)";
        return false;
    }
    if (port == 0) port = free_loopback_port();
    const std::string port_text = std::to_string(port);
    pid = fork();
    if (pid == 0) {
        execl(path.c_str(), "rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t",
              port_text.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and buffered output the
        // child copied from the test program.
        _exit(127);
    }
    address = "127.0.0.1:" + port_text;
    rig_set_debug(RIG_DEBUG_NONE);
    // A write to a daemon that is gone fails rather than ends the test.
    signal(SIGPIPE, SIG_IGN);
    watcher = rig_init(2);
    // With no cache time, a PTT changed by another client shows at the next query.
    rig_set_cache_timeout_ms(watcher, HAMLIB_CACHE_ALL, 0);
    std::snprintf(watcher->state.rigport.pathname, HAMLIB_FILPATHLEN, "%s", address.c_str());
    // The daemon needs time to listen: 200 tries with 50 ms after each give it at least 10
    // seconds.
    for (int tries = 0; tries < 200; ++tries) {
        if (rig_open(watcher) == RIG_OK) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "rigctld does not answer on " + address;
    return false;
}

bool Rigctld::keyed() {
    ptt_t p = RIG_PTT_OFF;
    int rc = rig_get_ptt(watcher, RIG_VFO_CURR, &p);
    if (rc != RIG_OK) error = std::string("rig_get_ptt: ") + rigerror(rc);
    return p != RIG_PTT_OFF;
}

bool Rigctld::set_keyed(bool on) {
    int rc = rig_set_ptt(watcher, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
    if (rc != RIG_OK) error = std::string("rig_set_ptt: ") + rigerror2(rc);
    return rc == RIG_OK;
}

void Rigctld::kill_daemon() {
    if (watcher != nullptr) {
        rig_close(watcher);
        rig_cleanup(watcher);
        watcher = nullptr;
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        // Reaps the child, so no zombie is left and the process is gone before a restart takes the
        // same port.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

void Rigctld::hang() {
    if (pid > 0) kill(pid, SIGSTOP);
}

void Rigctld::resume() {
    if (pid > 0) kill(pid, SIGCONT);
}

Rigctld::~Rigctld() {
    // Continues a stopped daemon, so that the watcher's close in kill_daemon meets a running
    // process.
    if (pid > 0) kill(pid, SIGCONT);
    kill_daemon();
}
