// The receivers the modem benchmark compares, all on the same recording:
// the software TU's own, minimodem's and fldigi's (modem programs written by
// others) where they are installed and have the mode. The audio is written
// to a 16-bit WAV file as a sound card would record it and read back, and
// every receiver gets that file's samples.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

struct PeerMode {
    std::string ours;       // the software TU's mode ("rtty45", "ascii", "cw20")
    std::string minimodem;  // minimodem's arguments after -f FILE; empty: none
    std::string fldigi;     // fldigi's modem ("RTTY", "CW"); empty: none
    int carrier_hz = 2210;  // fldigi's carrier: the middle of the tones, or the CW tone
    bool reverse = true;    // fldigi's reverse: mark on the lower tone, as this TU
    double rate = 8000;     // of the audio
    // Settings for fldigi_def.xml (its element names), read at its start.
    std::vector<std::pair<std::string, std::string>> config;
};
PeerMode rtty_peers();
PeerMode cw_peers(int wpm);

struct Heard {
    std::string ours, minimodem, fldigi;
    bool has_minimodem = false, has_fldigi = false;
    // CPU seconds each took (fldigi's read from /proc, in the time it was fed).
    double ours_cpu = 0, minimodem_cpu = 0, fldigi_cpu = 0;
    // Seconds of audio fldigi processed in that time (the file, and the
    // silence fed in real time before and after it).
    double fldigi_audio_s = 0;
};
// Every receiver on `audio`, scaled first to fit the file.
Heard hear(const PeerMode& mode, std::vector<float> audio);
// The same on a WAV file made elsewhere (minimodem's transmission).
Heard hear_file(const PeerMode& mode, const std::string& wav);

// Whether fldigi is used at all (set before the jobs start; off when it is
// not installed or --no-fldigi), and how many times faster than real time it
// is fed.
void peers_use_fldigi(bool on, double speed);
bool peers_fldigi_wanted();
bool peers_have_minimodem();
std::string peers_minimodem_path();
// Stops this process's fldigi (a worker's, once it has no job left).
void peers_stop_fldigi();

std::string bench_temp_path(const std::string& name);
