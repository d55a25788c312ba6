/*
 * Drives a software TU through its byte interface to turn text into audio and audio back into
 * text, and measures the difference. The transmit functions and receive build a fresh SoftTu per
 * call, feed it command bytes through take, and free it, so no modem state passes from one call to
 * the next. Noise and frequency shifts are handed to the channel functions, scaled here to the
 * TU's tone power.
 */
#include "signal_support.h"

#include <algorithm>

#include "support/channel.h"

namespace {

constexpr double kToneAmplitude = 0.5;
// Mean power of a sine is half its amplitude squared: 0.5 * 0.5 / 2 = 0.125.
constexpr double kTonePower = kToneAmplitude * kToneAmplitude / 2;

void take(SoftTu& tu, const std::string& bytes) {
    std::string ignored;
    softtu_take(tu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ignored);
}

// Appends n samples to audio; the offset is taken before the resize, which may move the buffer.
void speak(SoftTu& tu, size_t n, std::vector<float>& audio) {
    std::string ignored;
    size_t at = audio.size();
    audio.resize(at + n);
    softtu_speak(tu, audio.data() + at, n, ignored);
}

}  // namespace

// The literals are split after \x1b because A, B, C and D are hex digits and would be read as part
// of the escape. "cw20" gives ESC S20C ESC C, and "rtty45" gives ESC B45R ESC R. Names not matched
// above are cut after four characters, so they must be at least that long.
std::string mode_bytes(const std::string& mode) {
    if (mode == "amtor")
        return "\x1b"
               "A";
    if (mode == "listen")
        return "\x1b"
               "A\x06";
    if (mode == "ascii")
        return "\x1b"
               "D";
    if (mode.rfind("cw", 0) == 0)
        return "\x1bS" + mode.substr(2) +
               "C\x1b"
               "C";
    return "\x1b"
           "B" +
           mode.substr(4) + "R\x1bR";
}

std::vector<float> transmit(const std::string& mode, const std::string& text, double rate,
                            double lead) {
    SoftTu tu;
    softtu_init(tu, rate);
    tu.ptt_lead_ms = 0;  // the emission itself, without a radio's switching
    take(tu, mode_bytes(mode) + "\x02");
    std::vector<float> audio;
    speak(tu, static_cast<size_t>(lead * rate), audio);
    // The 04 goes in behind the text, and the loop then runs until the TU unkeys itself. It draws
    // blocks of 512, so the audio may run up to a block past that point.
    take(tu, text + "\x04");
    while (tu.keyed) speak(tu, 512, audio);
    speak(tu, static_cast<size_t>(lead * rate), audio);
    softtu_free(tu);
    return audio;
}

std::vector<float> transmit_cw_stretches(const std::vector<std::pair<int, std::string>>& stretches,
                                         double rate) {
    SoftTu tu;
    softtu_init(tu, rate);
    tu.ptt_lead_ms = 0;
    std::vector<float> audio(static_cast<size_t>(0.3 * rate), 0.0f);
    take(tu,
         "\x1b"
         "C\x02");
    // The next speed command waits until the queue is empty and the rendered audio is used up, so
    // it cannot alter the stretch before. The added space keeps the words of two stretches apart.
    for (const auto& [wpm, text] : stretches) {
        take(tu, "\x1bS" + std::to_string(wpm) + "C" + text + " ");
        while (!tu.queue.empty() || tu.tx_pos < tu.tx_audio.size()) speak(tu, 512, audio);
    }
    softtu_free(tu);
    audio.resize(audio.size() + static_cast<size_t>(0.5 * rate), 0.0f);
    return audio;
}

std::string receive(const std::string& mode, const std::vector<float>& audio, double rate) {
    SoftTu tu;
    softtu_init(tu, rate);
    take(tu, mode_bytes(mode));
    std::string text;
    softtu_hear(tu, audio.data(), audio.size(), text);
    // Half a second of silence lets a last character come out if its decision needs later samples.
    std::vector<float> tail(static_cast<size_t>(rate / 2), 0.0f);
    softtu_hear(tu, tail.data(), tail.size(), text);
    softtu_free(tu);
    return text;
}

// With baud 0 the caller must give bandwidth_hz, since its default of 0 would become a divisor.
// rng is advanced, so repeated calls draw fresh noise.
void add_noise(std::vector<float>& audio, double rate, double db, double baud, std::mt19937& rng,
               double bandwidth_hz) {
    // Eb/N0 at `baud` is the SNR in a bandwidth of `baud` hertz.
    double bandwidth = baud > 0 ? baud : bandwidth_hz;
    channel_add_noise(audio, channel_noise_power(rate, kTonePower, db, bandwidth), rng);
}

std::vector<float> shift_frequency(const std::vector<float>& audio, double rate, double hz,
                                   double drift_hz_s) {
    return channel_shift(audio, rate, hz, drift_hz_s);
}

std::vector<float> shift_frequency(const std::vector<float>& audio, double rate,
                                   const std::function<double(double)>& hz_at) {
    return channel_shift(audio, rate, hz_at);
}

// Levenshtein distance in a single row: before the update row[j] belongs to the previous prefix of
// a, and diagonal saves the value just overwritten to the left. "CQ" against "CX" takes the row
// from 0 1 2 to 1 0 1 to 2 1 1, so the result is 1.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string with_even_parity(const std::string& text) {
    std::string out;
    for (char c : text) {
        int ones = __builtin_popcount(static_cast<unsigned>(c) & 0x7F);
        // An 8th bit already set is dropped first. 'C' (0x43) has three ones and becomes 0xC3; 'A'
        // (0x41) has two and stays.
        out.push_back(static_cast<char>((c & 0x7F) | ((ones & 1) != 0 ? 0x80 : 0)));
    }
    return out;
}
