// WAV files in place of the sound card, taken and written at the audio's own
// pace as a device would be: a block every 20 ms of the clock, silence heard
// once the input has ended, and the output's header kept true after every
// block, so that a program that is killed still leaves a file that plays.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "softtu/host/softtu_host.h"
#include "softtu/softtu.h"

namespace {

constexpr double kDefaultRate = 48000;

bool write_all(int fd, const std::string& bytes, off_t at) {
    return pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

int64_t audio_now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool audio_open_files(Audio& a, const std::string& in, const std::string& out, std::string& error) {
    a = Audio{};
    a.files = true;
    a.rate = kDefaultRate;
    if (!in.empty() && !wav_read(in, a.in, a.rate, error)) return false;
    a.block = static_cast<size_t>(a.rate / 50);
    if (!out.empty()) {
        a.out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (a.out_fd < 0 || !write_all(a.out_fd, wav_header(a.rate, 0), 0)) {
            error = out + ": " + std::strerror(errno);
            if (a.out_fd >= 0) close(a.out_fd);
            a.out_fd = -1;
            return false;
        }
    }
    a.due_ns = audio_now_ns();
    return true;
}

bool audio_files_read(Audio& a, float* x) {
    size_t n = a.in_pos < a.in.size() ? std::min(a.block, a.in.size() - a.in_pos) : 0;
    std::copy_n(a.in.begin() + static_cast<long>(a.in_pos), n, x);
    std::fill(x + n, x + a.block, 0.0f);
    a.in_pos += n;
    a.due_ns += static_cast<int64_t>(1e9 * static_cast<double>(a.block) / a.rate);
    return true;
}

void audio_files_write(Audio& a, const float* y) {
    if (a.out_fd < 0) return;
    std::string pcm;
    wav_pcm16(y, a.block, pcm);
    off_t at = 44 + static_cast<off_t>(a.out_frames) * 2;
    if (!write_all(a.out_fd, pcm, at)) return;  // a full disk: the file ends there
    a.out_frames += static_cast<uint32_t>(a.block);
    write_all(a.out_fd, wav_header(a.rate, a.out_frames), 0);
}

void audio_files_close(Audio& a) {
    if (a.out_fd >= 0) close(a.out_fd);
    a.out_fd = -1;
}
