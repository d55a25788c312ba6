// The receivers' front end: the audio mixed down about a frequency to zero
// (liquid-dsp's NCO) and resampled to the rate the receiver works at
// (liquid-dsp's multi-stage resampler).
//
// liquid-dsp 1.5 leaves a small search object behind every multi-stage
// resampler it designs (its half-band design's qs1dsearch is never freed), and
// the design takes most of the time a receiver takes to build. The resamplers
// are therefore kept when a receiver goes and given to the next one of the
// same ratio: mode and speed changes design no new ones, and the few kept are
// as many as have ever run at once.
#include <complex>
// clang-format off
#include <liquid/liquid.h>
// clang-format on

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "softtu/softtu.h"

struct Baseband {
    nco_crcf mixer = nullptr;
    msresamp_crcf resamp = nullptr;
    float ratio = 1;
};

namespace {

struct KeptResampler {
    float ratio;
    msresamp_crcf resamp;
};

std::mutex kept_mutex;  // receivers are built on the TU's thread and in tools
// Never destroyed, so the resamplers kept stay reachable to the very end and
// no exit-time destructor runs while the TU's thread may still build one.
std::vector<KeptResampler>& kept = *new std::vector<KeptResampler>;

msresamp_crcf resampler_take(float ratio) {
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->ratio != ratio) continue;
            msresamp_crcf r = it->resamp;
            kept.erase(it);
            msresamp_crcf_reset(r);
            return r;
        }
    }
    return msresamp_crcf_create(ratio, 60);
}

void resampler_keep(float ratio, msresamp_crcf r) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept.push_back({ratio, r});
}

}  // namespace

Baseband* baseband_create(double rate, double centre_hz, double out_rate) {
    auto* b = new Baseband;
    b->mixer = nco_crcf_create(LIQUID_NCO);
    nco_crcf_set_frequency(b->mixer, static_cast<float>(2 * std::numbers::pi * centre_hz / rate));
    b->ratio = static_cast<float>(out_rate / rate);
    b->resamp = resampler_take(b->ratio);
    return b;
}

void baseband_destroy(Baseband* b) {
    if (b == nullptr) return;
    nco_crcf_destroy(b->mixer);
    resampler_keep(b->ratio, b->resamp);
    delete b;
}

unsigned baseband_take(Baseband* b, float x, std::complex<float>* out) {
    std::complex<float> mixed;
    nco_crcf_mix_down(b->mixer, std::complex<float>(x, 0), &mixed);
    nco_crcf_step(b->mixer);
    unsigned produced = 0;
    msresamp_crcf_execute(b->resamp, &mixed, 1, out, &produced);
    return produced;
}

std::complex<float> tone_mix(double& phase, double hz, double rate, std::complex<float> x) {
    using cf = std::complex<float>;
    cf out = x * cf(static_cast<float>(std::cos(phase)), static_cast<float>(-std::sin(phase)));
    phase = std::fmod(phase + 2 * std::numbers::pi * hz / rate, 2 * std::numbers::pi);
    return out;
}
