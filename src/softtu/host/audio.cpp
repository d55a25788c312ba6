// The audio the software TU runs on: the sound card or the WAV files.
#include <algorithm>

#include "softtu/host/softtu_host.h"

bool audio_read(Audio& a, float* x) {
    return a.files ? audio_files_read(a, x) : audio_device_read(a, x);
}

void audio_write(Audio& a, const float* y) {
    if (a.files)
        audio_files_write(a, y);
    else
        audio_device_write(a, y);
}

int64_t audio_output_delay_ns(Audio& a) {
    long out = 0, in = 0;
    if (a.files || !audio_device_delays(a, out, in)) return 0;
    const long ahead = std::max(0L, out - static_cast<long>(a.block));
    return static_cast<int64_t>(1e9 * static_cast<double>(ahead) / a.rate);
}

void audio_close(Audio& a) {
    if (a.files)
        audio_files_close(a);
    else
        audio_device_close(a);
}
