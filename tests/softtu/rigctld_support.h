// Hamlib's rig-control daemon for the transmitter-key tests: rigctld serving
// the dummy rig (model 1) with its PTT type RIG (Hamlib 4.5 keys the dummy
// only then), on a free port of the loopback, and a second client of it that
// reads the rig's PTT.
#pragma once

#include <sys/types.h>

#include <string>

struct s_rig;

struct Rigctld {
    pid_t pid = -1;
    int port = 0;         // chosen free at the first start, kept for a restart
    std::string address;  // HOST:PORT, as Hamlib's network rig (model 2) takes it
    s_rig* watcher = nullptr;
    std::string error;
    // False with `error` set when rigctld is missing or does not answer.
    bool start();
    // What the dummy rig's PTT is now; a failed query is kept in `error`.
    bool keyed();
    // Sets the dummy rig's PTT as another client would (a radio that stays
    // keyed across a restart of the daemon).
    bool set_keyed(bool on);
    // SIGKILL, and the watcher's connection gone with it.
    void kill_daemon();
    // SIGSTOP and SIGCONT: a daemon that hangs, and one that comes back.
    void hang();
    void resume();
    ~Rigctld();
};

// The path of rigctld, or "" when it is not installed.
std::string rigctld_path();
