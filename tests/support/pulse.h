// A PulseAudio daemon of a test's own, in a folder of its own: no system or
// user daemon is touched, its socket is the folder's, and it is stopped (and
// its folder removed) by stop() or the destructor. Clients reach it through
// PULSE_SERVER=server(); ALSA's `pulse` device (libasound2-plugins) is one.
#pragma once

#include <sys/types.h>

#include <string>

// The program's path in the usual folders, or "" when it is not installed.
std::string support_find_program(const std::string& name);
bool support_alive(pid_t pid);
// SIGTERM, and SIGKILL when it has not gone within a few seconds; pid -1.
void support_end_process(pid_t& pid);

class PulseDaemon {
   public:
    // Starts with the modules of `script` (pulseaudio's -F lines) in `dir`,
    // which must exist and is kept (a caller's), or in a folder of its own
    // when `dir` is empty. False with error() saying why.
    bool start(const std::string& script, const std::string& dir = "");
    void stop();
    ~PulseDaemon() { stop(); }
    const std::string& server() const { return server_; }  // for PULSE_SERVER
    const std::string& dir() const { return dir_; }
    const std::string& error() const { return error_; }

   private:
    std::string dir_, server_, error_;
    bool own_dir_ = false;
    pid_t pid_ = -1;
};
