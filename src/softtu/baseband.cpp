// The receivers' front end: the audio mixed down about a frequency to zero
// (liquid-dsp's NCO) and resampled to the rate the receiver works at
// (liquid-dsp's multi-stage resampler).
#include <complex>
// clang-format off
#include <liquid/liquid.h>
// clang-format on

#include <cmath>
#include <numbers>

#include "softtu/softtu.h"

struct Baseband {
    nco_crcf mixer = nullptr;
    msresamp_crcf resamp = nullptr;
};

Baseband* baseband_create(double rate, double centre_hz, double out_rate) {
    auto* b = new Baseband;
    b->mixer = nco_crcf_create(LIQUID_NCO);
    nco_crcf_set_frequency(b->mixer, static_cast<float>(2 * std::numbers::pi * centre_hz / rate));
    b->resamp = msresamp_crcf_create(static_cast<float>(out_rate / rate), 60);
    return b;
}

void baseband_destroy(Baseband* b) {
    if (b == nullptr) return;
    nco_crcf_destroy(b->mixer);
    msresamp_crcf_destroy(b->resamp);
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
