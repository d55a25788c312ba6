// An averaged power spectrum of the receivers' baseband, for finding the
// tones: liquid-dsp's periodogram gives the power of the last stretch (its
// own exponential averaging returns no figures in liquid-dsp 1.5, so the
// periodogram is read and cleared, and the average is kept here).
#include <complex>
// clang-format off
#include <liquid/liquid.h>
// clang-format on

#include <algorithm>
#include <cmath>

#include "softtu/softtu.h"

struct Spectrum {
    spgramcf periodogram = nullptr;
    std::vector<float> average;  // linear power, zero frequency in the middle
    float alpha = 0;
    bool first = true;
    int every = 1;
    int since_look = 0;
};

Spectrum* spectrum_create(int nfft, float alpha, int every) {
    auto* s = new Spectrum;
    s->periodogram = spgramcf_create(static_cast<unsigned>(nfft), LIQUID_WINDOW_HANN,
                                     static_cast<unsigned>(nfft), static_cast<unsigned>(nfft / 4));
    s->average.assign(static_cast<size_t>(nfft), 0.0f);
    s->alpha = alpha;
    s->every = every;
    return s;
}

void spectrum_destroy(Spectrum* s) {
    if (s == nullptr) return;
    spgramcf_destroy(s->periodogram);
    delete s;
}

bool spectrum_push(Spectrum* s, std::complex<float> x) {
    spgramcf_push(s->periodogram, x);
    if (++s->since_look < s->every) return false;
    s->since_look = 0;
    return true;
}

const std::vector<float>& spectrum_update(Spectrum* s) {
    if (spgramcf_get_num_transforms(s->periodogram) == 0) return s->average;
    std::vector<float> psd(s->average.size());
    spgramcf_get_psd(s->periodogram, psd.data());
    spgramcf_clear(s->periodogram);
    for (size_t i = 0; i < psd.size(); ++i) {
        float power = std::pow(10.0f, psd[i] / 10);
        s->average[i] = s->first ? power : s->average[i] + s->alpha * (power - s->average[i]);
    }
    s->first = false;
    return s->average;
}

float spectrum_floor(const std::vector<float>& psd) {
    std::vector<float> sorted = psd;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    return sorted[sorted.size() / 2];
}
