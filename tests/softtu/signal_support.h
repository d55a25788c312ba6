// Audio for the modem tests and the benchmark: text through the software
// TU's own transmitter, white Gaussian noise at a given Eb/N0, tone offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "softtu/softtu.h"

// The TU's command bytes for a mode: "rtty45", "rtty50", "rtty57", "rtty75",
// "rtty00", "ascii", "cw<wpm>", "amtor" (FEC), "listen" (AMTOR ARQ listen).
std::string mode_bytes(const std::string& mode);
// The audio the software TU sends for `text` in `mode`, with `lead` seconds
// of its idle signal before and silence after.
std::vector<float> transmit(const std::string& mode, const std::string& text, double rate,
                            double lead = 0.3);
// CW from the software TU, each stretch of text at its own speed in WPM, the
// speed command given once the stretch before has gone out.
std::vector<float> transmit_cw_stretches(const std::vector<std::pair<int, std::string>>& stretches,
                                         double rate);
// What the software TU in `mode` hears in `audio`.
std::string receive(const std::string& mode, const std::vector<float>& audio, double rate);
// Adds white Gaussian noise: `db` is Eb/N0 for a tone of the TU's amplitude
// at `baud`, or, with baud 0, the signal to noise ratio in `bandwidth_hz`.
void add_noise(std::vector<float>& audio, double rate, double db, double baud, std::mt19937& rng,
               double bandwidth_hz = 0);
// Shifts every frequency by `hz` plus `drift_hz_s` a second (an SSB receiver
// off tune), by the analytic signal.
std::vector<float> shift_frequency(const std::vector<float>& audio, double rate, double hz,
                                   double drift_hz_s = 0);
// The same with the offset a function of the time in seconds.
std::vector<float> shift_frequency(const std::vector<float>& audio, double rate,
                                   const std::function<double(double)>& hz_at);
// Edit distance between what was sent and what came back.
size_t edit_distance(const std::string& a, const std::string& b);
// The text as a 7E sender puts it on the line: each byte's 8th bit made
// its even parity.
std::string with_even_parity(const std::string& text);
