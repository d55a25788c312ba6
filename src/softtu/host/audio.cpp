// The audio the software TU runs on: the sound card or the WAV files.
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

void audio_close(Audio& a) {
    if (a.files)
        audio_files_close(a);
    else
        audio_device_close(a);
}
