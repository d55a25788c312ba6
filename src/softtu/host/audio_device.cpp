// The sound card through ALSA: mono capture and playback at 48000 samples a
// second, or 8000 where the device offers only that, in blocks of 20 ms. The
// capture's read is what paces the software TU.
#include <alsa/asoundlib.h>

#include <cmath>

#include "softtu/host/softtu_host.h"

namespace {

constexpr unsigned kLatencyUs = 100000;

// ALSA's own messages would land on the screen; the error is reported once,
// in the program's words.
void quiet(const char*, int, const char*, int, const char*, ...) {}

bool open_stream(_snd_pcm*& pcm, const std::string& device, snd_pcm_stream_t stream, unsigned rate,
                 std::string& error) {
    int rc = snd_pcm_open(&pcm, device.c_str(), stream, 0);
    if (rc < 0) {
        error = "sound device " + device + ": " + snd_strerror(rc);
        pcm = nullptr;
        return false;
    }
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 0,
                            kLatencyUs);
    if (rc < 0) {
        error = "sound device " + device + " at " + std::to_string(rate) +
                " samples/s: " + snd_strerror(rc);
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    return true;
}

}  // namespace

bool audio_open_device(Audio& a, const std::string& device, std::string& error) {
    a = Audio{};
    snd_lib_error_set_handler(quiet);
    for (unsigned rate : {48000u, 8000u}) {
        if (!open_stream(a.capture, device, SND_PCM_STREAM_CAPTURE, rate, error)) continue;
        if (!open_stream(a.playback, device, SND_PCM_STREAM_PLAYBACK, rate, error)) {
            snd_pcm_close(a.capture);
            a.capture = nullptr;
            continue;
        }
        a.rate = rate;
        a.block = rate / 50;
        snd_pcm_start(a.capture);
        return true;
    }
    return false;
}

bool audio_device_read(Audio& a, float* x) {
    size_t got = 0;
    while (got < a.block) {
        snd_pcm_sframes_t n = snd_pcm_readi(a.capture, x + got, a.block - got);
        if (n < 0) {
            // An overrun (the TU fell behind) or a suspend: pick up again.
            if (snd_pcm_recover(a.capture, static_cast<int>(n), 1) < 0) return false;
            snd_pcm_start(a.capture);
            continue;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

void audio_device_write(Audio& a, const float* y) {
    size_t put = 0;
    while (put < a.block) {
        snd_pcm_sframes_t n = snd_pcm_writei(a.playback, y + put, a.block - put);
        if (n < 0) {
            if (snd_pcm_recover(a.playback, static_cast<int>(n), 1) < 0) return;
            continue;
        }
        put += static_cast<size_t>(n);
    }
}

void audio_device_close(Audio& a) {
    if (a.capture != nullptr) snd_pcm_close(a.capture);
    if (a.playback != nullptr) {
        snd_pcm_drain(a.playback);
        snd_pcm_close(a.playback);
    }
    a.capture = a.playback = nullptr;
}
