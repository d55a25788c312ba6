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
    std::string audio = "default";  // the ALSA device
    std::string audio_in;           // a WAV file heard instead of the device
    std::string audio_out;          // a WAV file written instead of the device
    std::string ptt;                // "", "vox", "hamlib:MODEL:DEVICE", "rts:DEV", "dtr:DEV"
};

// Creates the pair, opens the audio and the key and starts the TU; the
// slave's path in `slave`.
bool softtu_start(const SoftTuOptions& options, std::string& slave, std::string& error);
void softtu_stop();
// What the program hands the module's entry point, qsb_softtu_module_start,
// and what it gets back: plain C, since each side may have a C++ runtime of
// its own.
struct QsbSoftTuStart {
    const char* audio;
    const char* audio_in;
    const char* audio_out;
    const char* ptt;
    char slave[256];  // the pseudo-terminal the program opens
    char error[512];  // why not, when the entry point gives false
};
// The program's way in (host/posix/softtu_loader.cpp): loads the module that
// holds all of this, then softtu_start in it.
bool softtu_load_and_start(const SoftTuOptions& options, std::string& slave, std::string& error);

// ---- Audio ------------------------------------------------------------------

struct _snd_pcm;

struct Audio {
    double rate = 48000;
    size_t block = 960;  // frames a step: 20 ms
    // The sound card.
    _snd_pcm* capture = nullptr;
    _snd_pcm* playback = nullptr;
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
int64_t audio_now_ns();
// The two kinds behind those.
bool audio_device_read(Audio& a, float* x);
void audio_device_write(Audio& a, const float* y);
void audio_device_close(Audio& a);
bool audio_files_read(Audio& a, float* x);
void audio_files_write(Audio& a, const float* y);
void audio_files_close(Audio& a);

// ---- The transmitter key -------------------------------------------------------

struct s_rig;  // Hamlib's RIG

struct Ptt {
    enum Kind { kVox, kHamlib, kRts, kDtr } kind = kVox;
    s_rig* hamlib = nullptr;
    int fd = -1;
    bool on = false;
};

bool ptt_open(Ptt& p, const std::string& setting, std::string& error);
// Keys or unkeys when the state changes.
void ptt_set(Ptt& p, bool on);
void ptt_close(Ptt& p);
