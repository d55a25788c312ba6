// WAV files for the tests of the software TU's audio: a file whose header
// says a sample rate the samples were not made at, as a crafted or damaged
// file would.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "softtu/softtu.h"

// Writes `samples` as a 16-bit mono file whose rate fields say `rate`.
inline bool wav_write_claiming(const std::string& path, const std::vector<float>& samples,
                               uint32_t rate) {
    std::string error;
    if (!wav_write(path, samples, 8000, error)) return false;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t bytes_a_second = rate * 2;
    char fields[8];
    for (int i = 0; i < 4; ++i) {
        fields[i] = static_cast<char>(rate >> (8 * i));
        fields[4 + i] = static_cast<char>(bytes_a_second >> (8 * i));
    }
    f.seekp(24);
    f.write(fields, sizeof fields);
    return static_cast<bool>(f.flush());
}
