// The software TU's host side: the thread that serves it on a
// pseudo-terminal pair (the program opens the slave like any serial port),
// the sound card (ALSA) or WAV files in its place, and the transmitter key
// (Hamlib, a serial line's RTS or DTR, or the radio's VOX).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "softtu/softtu.h"

struct SoftTuOptions {
    std::string audio = "default";      // the ALSA device
    std::string audio_in;               // a WAV file heard instead of the device
    std::string audio_out;              // a WAV file written instead of the device
    std::string ptt;                    // "", "vox", "hamlib:MODEL:DEVICE", "rts:DEV", "dtr:DEV"
    double tx_timeout_s = 600;          // the longest the transmitter stays keyed
    double ptt_lead_ms = kTuPttLeadMs;  // keyed this long before the first sample
    bool amtor_reverse = false;         // AMTOR's B on the higher tone
    int wake_fd = -1;                   // written when a notice waits (the program's wake-up)
};

// Creates the pair, opens the audio and the key and starts the TU; the
// slave's path in `slave`.
bool softtu_start(const SoftTuOptions& options, std::string& slave, std::string& error);
// Stops the TU, PTT off; a line on standard error when the rig has not
// confirmed it.
void softtu_stop();
// The oldest line the TU has for the operator's prompt row (a PTT failure,
// the transmit time-out); false when there is none. Any thread.
bool softtu_notice_take(std::string& line);
// Drops the transmission and confirms PTT off (within about three seconds),
// before the program stops; true when the transmitter had been keyed.
bool softtu_drop_key();
// Async-signal-safe, for a fatal signal: PTT off as far as a plain write
// can do it (the RTS or DTR line, a network rig's daemon).
void softtu_emergency_unkey();
// What the program hands the module's entry point, qsb_softtu_module_start,
// and what it gets back: plain C, since each side may have a C++ runtime of
// its own.
struct QsbSoftTuStart {
    const char* audio;
    const char* audio_in;
    const char* audio_out;
    const char* ptt;
    double tx_timeout_s;
    int wake_fd;
    int amtor_reverse;
    double ptt_lead_ms;
    char slave[256];  // the pseudo-terminal the program opens
    char error[512];  // why not, when the entry point gives false
};
// The program's way in (host/posix/softtu_loader.cpp): loads the module that
// holds all of this, then softtu_start in it.
bool softtu_load_and_start(const SoftTuOptions& options, std::string& slave, std::string& error);
// The module's softtu_notice_take, softtu_drop_key and softtu_emergency_unkey
// for the program; nothing (false) while no module was started.
bool softtu_module_notice(std::string& line);
bool softtu_module_drop_key();
void softtu_module_emergency_unkey();

// ---- Audio ------------------------------------------------------------------

struct _snd_pcm;

struct Audio {
    double rate = 48000;
    size_t block = 960;  // frames a step: a device's period, 20 ms for files
    // The sound card.
    _snd_pcm* capture = nullptr;
    _snd_pcm* playback = nullptr;
    bool linked = false;     // the two streams start and stop as one
    size_t lead_blocks = 0;  // blocks of output queued ahead of the one being made
    long xruns = 0;          // times a stream ran over or dry and was started again
    // Files instead, at the audio's own pace.
    bool files = false;
    int in_fd = -1;  // the recording, read a block at a time (-1 once it has ended)
    WavIn in;
    int out_fd = -1;  // -1 also once the output has stopped
    uint32_t out_frames = 0;
    std::string notice;  // a line for the program: why the output stopped
    int64_t due_ns = 0;  // when the next block is due
};

bool audio_open_device(Audio& a, const std::string& device, std::string& error);
bool audio_open_files(Audio& a, const std::string& in, const std::string& out, std::string& error);
// One block heard; a device's read waits for it, files wait for due_ns first.
bool audio_read(Audio& a, float* x);
void audio_write(Audio& a, const float* y);
void audio_close(Audio& a);
// How long until the block written last begins to go out (0 for files).
int64_t audio_output_delay_ns(Audio& a);
int64_t audio_now_ns();
// The two kinds behind those.
bool audio_device_read(Audio& a, float* x);
void audio_device_write(Audio& a, const float* y);
// Frames between the next sample written and its output, and between the
// input and the next sample read; false where the device cannot say.
bool audio_device_delays(Audio& a, long& out_frames, long& in_frames);
void audio_device_close(Audio& a);
bool audio_files_read(Audio& a, float* x);
void audio_files_write(Audio& a, const float* y);
void audio_files_close(Audio& a);

// ---- The transmitter key -------------------------------------------------------

struct s_rig;  // Hamlib's RIG

struct Ptt {
    enum Kind { kVox, kHamlib, kRts, kDtr } kind = kVox;
    int model = 0;       // Hamlib's rig model
    std::string device;  // Hamlib's device (HOST:PORT for model 2) or the line's
    s_rig* hamlib = nullptr;
    int fd = -1;
    bool want = false;        // what was last asked for
    bool confirmed = true;    // the rig has confirmed it
    int64_t next_try_ns = 0;  // when an unconfirmed change is tried again
    std::string failure;      // why the last try failed, "" after a success
    bool timed_out = false;   // the rig did not answer Hamlib's last exchange
};

enum class PttResult { kConfirmed, kWaiting, kFailed };

// Connects (Hamlib's rig opened, the line opened with RTS and DTR off) and
// confirms PTT off; false with a one-line reason.
bool ptt_open(Ptt& p, const std::string& setting, std::string& error);
// Asks for PTT on or off. A change is checked at once; one not confirmed is
// tried again, the connection made anew, at a call a second or more later
// (kWaiting until then). `notice` gets a line to show when a change fails
// for a new reason and when it is confirmed after failing.
PttResult ptt_set(Ptt& p, bool on, std::string& notice);
// The socket of the connection to rigctld (Hamlib's network rig), or -1.
int ptt_rigctld_fd(const Ptt& p);
// PTT off, each exchange bounded to about a second, and disconnects; false
// with `error` when the rig has not confirmed off.
bool ptt_close(Ptt& p, std::string& error);
