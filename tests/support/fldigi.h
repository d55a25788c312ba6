// fldigi (a modem program written by others) run headless, as a peer for the
// software TU's tests and benchmarks.
//
// start() makes a private folder and starts there: a PulseAudio daemon of its
// own (no system or user daemon is touched) with a null sink, whose monitor
// records what fldigi sends, and a pipe source that fldigi hears, fed from a
// FIFO; Xvfb on a display it picks itself (-displayfd); and fldigi with a
// fldigi_def.xml written beforehand (without one fldigi stops at its set-up
// wizard), its XML-RPC server and other sockets on free loopback ports and
// its own message-queue keys, so that several can run at once. Everything it
// started is stopped, and the folder removed, by stop() or the destructor.
//
// fldigi's receiver and transmitter run in one loop that waits for audio in,
// so a thread of the harness writes silence into the FIFO in real time
// whenever no audio is being fed. The pipe source takes what is written as
// fast as it comes and fldigi reads it as fast as it can decode, so audio is
// fed faster than real time (`speed`); fldigi's transmission is recorded in
// real time.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/pulse.h"

struct FldigiOptions {
    double rate = 8000;  // of the audio fed and recorded
    // Extra settings for fldigi_def.xml, as its element names and values
    // (for example {"RTTYSTOP", "2"}).
    std::vector<std::pair<std::string, std::string>> config;
};

class Fldigi {
   public:
    // False with error() saying why (not installed, did not start, did not
    // answer) in one line.
    bool start(const FldigiOptions& options = {});
    void stop();
    ~Fldigi();
    const std::string& error() const { return error_; }

    // One XML-RPC call with its parameters already as XML-RPC <param>s (see
    // the helpers below); the value it returns as text (strings and base64
    // decoded). False with error() set on a fault or a failed connection.
    bool call(const std::string& method, const std::string& params, std::string* result = nullptr);
    static std::string param(const std::string& s);
    static std::string param(int v);
    static std::string param_bool(bool v);

    bool set_modem(const std::string& name);  // "RTTY", "SITORB", "CW" ...
    bool set_carrier(int hz);                 // the middle of the two tones
    bool set_reverse(bool on);                // on: mark on the lower tone
    // The text fldigi has received since the last clear.
    std::string received();
    bool clear_received();
    // Feeds the audio (at the rate of the options) at `speed` times real
    // time, then silence until fldigi's text has stopped growing.
    bool feed(const std::vector<float>& audio, double speed = 8);
    // The same with a WAV file at the options' rate.
    bool feed_wav(const std::string& path, double speed = 8);
    // fldigi sends `text` in its present mode and returns to receive; what it
    // sent, recorded from the null sink's monitor, is put in `audio`.
    bool transmit(const std::string& text, std::vector<float>& audio, double timeout_s = 120);

   private:
    bool start_pulseaudio();
    bool start_xvfb();
    bool start_fldigi();
    bool wait_quiet();
    void feeder();
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log);
    std::string dir_, error_;
    std::string pulse_server_;
    int display_ = -1;
    int port_ = 0;
    double rate_ = 8000;
    std::vector<std::pair<std::string, std::string>> config_;
    PulseDaemon pulse_;
    pid_t xvfb_ = -1, fldigi_ = -1;
    // What the feeder thread writes next, and how fast; silence when empty.
    std::thread feeder_;
    std::mutex mutex_;
    std::condition_variable fed_;
    std::vector<float> pending_;
    size_t pending_at_ = 0;
    double speed_ = 1;
    bool stopping_ = false;
    bool feed_failed_ = false;
};
