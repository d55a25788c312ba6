// The sound card through ALSA: mono capture and playback at 48000 samples a
// second, or 8000 where the device offers only that, with a short latency
// both ways: periods of 5 ms (longer ones where the device refuses those),
// the TU stepping one period at a time. The capture's read is what paces the
// software TU; the playback is kept a fixed number of periods ahead of the
// output, so that the TU's sample N goes out at a constant distance from the
// moment sample N came in, and a transmission decided for a sample goes out
// exactly there.
#include <alsa/asoundlib.h>

#include <cmath>
#include <vector>

#include "softtu/host/softtu_host.h"

namespace {

// The period lengths tried, shortest first: 5 ms suits ARQ's 450 ms cycle;
// a device or sound server that cannot keep up with those gets longer ones.
constexpr double kPeriodMs[] = {5, 10, 20};
constexpr unsigned kPlaybackPeriods = 4;  // the playback buffer
constexpr unsigned kCapturePeriods = 16;  // room for the TU falling behind for a moment
// Periods of input ready behind the one read, beyond which the TU has
// fallen behind for good (see audio_device_read).
constexpr long kMostBehind = 4;

// ALSA's own messages would land on the screen; the error is reported once,
// in the program's words.
void quiet(const char*, int, const char*, int, const char*, ...) {}

std::string said(const std::string& device, unsigned rate, int rc) {
    return "sound device " + device + " at " + std::to_string(rate) +
           " samples/s: " + snd_strerror(rc);
}

// The stream's format, rate, period and buffer; the period in `period`.
int set_hw(snd_pcm_t* pcm, unsigned rate, snd_pcm_uframes_t& period, unsigned periods) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int rc = snd_pcm_hw_params_any(pcm, hw);
    if (rc >= 0) rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
    if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm, hw, 1);
    if (rc >= 0) rc = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (rc >= 0) rc = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
    int dir = 0;
    if (rc >= 0) rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    snd_pcm_uframes_t buffer = period * periods;
    if (rc >= 0) rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (rc >= 0) rc = snd_pcm_hw_params(pcm, hw);
    if (rc >= 0) rc = snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    return rc;
}

// Started by hand (both together), woken a period at a time.
int set_sw(snd_pcm_t* pcm, snd_pcm_uframes_t period) {
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    int rc = snd_pcm_sw_params_current(pcm, sw);
    if (rc >= 0) rc = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (rc >= 0) rc = snd_pcm_sw_params_set_start_threshold(pcm, sw, ~0UL >> 1);
    if (rc >= 0) rc = snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE);
    if (rc >= 0) rc = snd_pcm_sw_params(pcm, sw);
    return rc;
}

bool open_stream(_snd_pcm*& pcm, const std::string& device, snd_pcm_stream_t stream, unsigned rate,
                 snd_pcm_uframes_t& period, std::string& error) {
    int rc = snd_pcm_open(&pcm, device.c_str(), stream, 0);
    if (rc < 0) {
        error = "sound device " + device + ": " + snd_strerror(rc);
        pcm = nullptr;
        return false;
    }
    unsigned periods = stream == SND_PCM_STREAM_PLAYBACK ? kPlaybackPeriods : kCapturePeriods;
    snd_pcm_uframes_t wanted = period;
    rc = set_hw(pcm, rate, period, periods);
    // Both streams step together: the playback's period must be the capture's.
    if (rc >= 0 && stream == SND_PCM_STREAM_PLAYBACK && period != wanted) rc = -EINVAL;
    if (rc >= 0) rc = set_sw(pcm, period);
    if (rc < 0) {
        error = said(device, rate, rc);
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    return true;
}

bool open_pair(Audio& a, const std::string& device, unsigned rate, double period_ms,
               std::string& error) {
    auto period = static_cast<snd_pcm_uframes_t>(std::lround(rate * period_ms / 1000));
    if (!open_stream(a.capture, device, SND_PCM_STREAM_CAPTURE, rate, period, error)) return false;
    if (!open_stream(a.playback, device, SND_PCM_STREAM_PLAYBACK, rate, period, error)) {
        snd_pcm_close(a.capture);
        a.capture = nullptr;
        return false;
    }
    a.rate = rate;
    a.block = period;
    return true;
}

// The playback filled to its level with silence, and both streams started
// at one moment (linked, where the device can).
bool start_streams(Audio& a) {
    std::vector<float> silence(a.block * a.lead_blocks, 0.0f);
    if (snd_pcm_writei(a.playback, silence.data(), silence.size()) < 0) return false;
    a.linked = snd_pcm_link(a.capture, a.playback) == 0;
    if (snd_pcm_start(a.capture) < 0) return false;
    if (!a.linked && snd_pcm_start(a.playback) < 0) return false;
    return true;
}

// Both streams started again; the playback refilled to its level, so that
// the distance from input to output is what it was at the start.
bool restart_streams(Audio& a) {
    ++a.xruns;
    if (a.linked) snd_pcm_unlink(a.capture);
    snd_pcm_drop(a.capture);
    snd_pcm_drop(a.playback);
    if (snd_pcm_prepare(a.capture) < 0 || snd_pcm_prepare(a.playback) < 0) return false;
    return start_streams(a);
}

// A stream that ran dry or over.
bool restart(Audio& a, snd_pcm_t* pcm, int rc) {
    if (snd_pcm_recover(pcm, rc, 1) < 0) return false;
    return restart_streams(a);
}

// Whether more input waits than a moment's lateness explains. Each block
// read is one block written, so once the TU has stalled (its thread held
// up, a long set-up) the input that piled up meanwhile would stay between
// what is heard and what is sent for good; a sound server keeps it without
// an overrun (PulseAudio held half a second so, and an ARQ link's answers
// came a whole cycle late). Only the input ready to be read counts, not the
// device's or the server's own latency, which may be more than a few
// periods and stays as it is.
bool fallen_behind(Audio& a) {
    return snd_pcm_avail(a.capture) > kMostBehind * static_cast<snd_pcm_sframes_t>(a.block);
}

}  // namespace

bool audio_open_device(Audio& a, const std::string& device, std::string& error) {
    a = Audio{};
    snd_lib_error_set_handler(quiet);
    for (double period_ms : kPeriodMs) {
        for (unsigned rate : {48000u, 8000u}) {
            if (!open_pair(a, device, rate, period_ms, error)) continue;
            // Two periods of output ahead of the one being made: one the
            // card plays, one for the TU's thread to be late by.
            a.lead_blocks = 2;
            if (start_streams(a)) return true;
            error = "sound device " + device + ": the streams do not start";
            audio_device_close(a);
        }
    }
    return false;
}

bool audio_device_read(Audio& a, float* x) {
    size_t got = 0;
    while (got < a.block) {
        snd_pcm_sframes_t n = snd_pcm_readi(a.capture, x + got, a.block - got);
        if (n == -EAGAIN) continue;
        if (n < 0) {
            // An overrun (the TU fell behind) or a suspend: both streams
            // pick up again together.
            if (!restart(a, a.capture, static_cast<int>(n))) return false;
            got = 0;
            continue;
        }
        got += static_cast<size_t>(n);
    }
    // The block read stands; what waits behind it is dropped with a restart,
    // as after an overrun.
    return !fallen_behind(a) || restart_streams(a);
}

void audio_device_write(Audio& a, const float* y) {
    size_t put = 0;
    while (put < a.block) {
        snd_pcm_sframes_t n = snd_pcm_writei(a.playback, y + put, a.block - put);
        if (n < 0) {
            if (!restart(a, a.playback, static_cast<int>(n))) return;
            continue;
        }
        put += static_cast<size_t>(n);
    }
}

bool audio_device_delays(Audio& a, long& out_frames, long& in_frames) {
    snd_pcm_sframes_t out = 0, in = 0;
    if (snd_pcm_delay(a.playback, &out) < 0 || snd_pcm_delay(a.capture, &in) < 0) return false;
    out_frames = out;
    in_frames = in;
    return true;
}

void audio_device_close(Audio& a) {
    if (a.capture != nullptr) {
        if (a.linked) snd_pcm_unlink(a.capture);
        snd_pcm_close(a.capture);
    }
    if (a.playback != nullptr) {
        snd_pcm_drain(a.playback);
        snd_pcm_close(a.playback);
    }
    a.capture = a.playback = nullptr;
}
