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
    std::string port = std::to_string(free_loopback_port());
    pid = fork();
    if (pid == 0) {
        execl(path.c_str(), "rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t",
              port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    address = "127.0.0.1:" + port;
    rig_set_debug(RIG_DEBUG_NONE);
    watcher = rig_init(2);
    std::snprintf(watcher->state.rigport.pathname, HAMLIB_FILPATHLEN, "%s", address.c_str());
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

Rigctld::~Rigctld() {
    if (watcher != nullptr) {
        rig_close(watcher);
        rig_cleanup(watcher);
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
