// WAV files in place of the sound card, taken and written at the audio's own
// pace as a device would be: a block every 20 ms of the clock, read from the
// recording as it is due (so a recording of any length takes the same
// memory), silence heard once the input has ended, and the output's header
// kept true after every block, so that a program that is killed still leaves
// a file that plays.
//
// The recording may be a FIFO that another program writes: its header is
// waited for (with a line saying so), and a block it is late with is heard
// as silence, as a device that underruns, so that the TU's thread never
// waits on it. The output must be a regular file, since its header is
// rewritten as it grows; it stops with a line to the program where a WAV
// file ends (4 GB) or where the disk is full.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "softtu/host/softtu_host.h"
#include "softtu/softtu.h"

namespace {

constexpr double kDefaultRate = 48000;
constexpr int kWaitSayMs = 500;  // a FIFO silent this long at the start is said
constexpr size_t kReadBytes = 65536;

// False with errno set: a write cut short is followed to the error that cut it.
bool write_all(int fd, const std::string& bytes, off_t at) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n == 0) errno = ENOSPC;
        if (n <= 0 && errno != EINTR) return false;
        if (n > 0) done += static_cast<size_t>(n);
    }
    return true;
}

bool failed(std::string& error, const std::string& what) {
    error = what;
    return false;
}

// Waits for more of a FIFO's header; false at its end (a writer that has
// gone). The first wait longer than a moment is said once on standard error.
bool wait_for_writer(int fd, const std::string& path, bool& said) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, said ? -1 : kWaitSayMs);
    if (rc == 0) {
        std::fprintf(stderr, "qsobench: waiting for a program to write a WAV stream into %s\n",
                     path.c_str());
        said = true;
        return true;
    }
    return rc < 0 ? errno == EINTR : (p.revents & POLLIN) != 0;
}

// Opens the recording and reads its header; its rate must be one the
// receivers are built for.
bool open_input(Audio& a, const std::string& path, struct stat& st, std::string& error) {
    a.in_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (a.in_fd < 0 || fstat(a.in_fd, &st) != 0)
        return failed(error, path + ": " + std::strerror(errno));
    bool fifo = S_ISFIFO(st.st_mode), said = false;
    std::vector<float> none;
    while (!wav_in_ready(a.in)) {
        char buf[4096];
        size_t want = static_cast<size_t>(std::min<uint64_t>(wav_in_need(a.in), sizeof buf));
        ssize_t n = read(a.in_fd, buf, want);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return failed(error, path + ": " + std::strerror(errno));
        if (n > 0 && !wav_in_take(a.in, buf, static_cast<size_t>(n), none, error))
            return failed(error, path + ": " + error);
        // A FIFO with no writer yet reads as ended: wait for one.
        if (n <= 0 && !(fifo && wait_for_writer(a.in_fd, path, said)) && !wav_in_end(a.in, error))
            return failed(error, path + ": " + error);
    }
    if (!wav_rate_ok(a.in.rate, error)) return failed(error, path + ": " + error);
    a.rate = a.in.rate;
    return true;
}

// Never the recording itself (by device and inode, whatever links lead to
// it), never anything but a regular file.
bool output_refused(const std::string& path, const struct stat& st, const struct stat* in,
                    std::string& error) {
    if (in && st.st_dev == in->st_dev && st.st_ino == in->st_ino)
        error = "--audio-in and --audio-out are the same file (" + path +
                "): the recording would be overwritten";
    else if (!S_ISREG(st.st_mode))
        error = path +
                " is not a regular file: --audio-out writes a WAV file, whose header is "
                "rewritten as it grows";
    else
        return false;
    return true;
}

// Creates the output, or empties it once the file opened is known to be one
// it may be (looked at before the open, so that a FIFO is never opened, and
// after it, on what was opened).
bool open_output(Audio& a, const std::string& path, const struct stat* in, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && output_refused(path, st, in, error)) return false;
    a.out_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (a.out_fd < 0 || fstat(a.out_fd, &st) != 0)
        return failed(error, path + ": " + std::strerror(errno));
    if (output_refused(path, st, in, error)) return false;
    if (ftruncate(a.out_fd, 0) != 0 || !write_all(a.out_fd, wav_header(a.rate, 0), 0))
        return failed(error, path + ": " + std::strerror(errno));
    return true;
}

void input_ended(Audio& a) {
    if (a.in_fd >= 0) close(a.in_fd);
    a.in_fd = -1;
}

void output_stops(Audio& a, std::string why) {
    for (char& c : why) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    a.notice = "\r\nAUDIO-OUT STOPPED: " + why + "\r\n";
    close(a.out_fd);
    a.out_fd = -1;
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
    struct stat in_st {};
    if ((!in.empty() && !open_input(a, in, in_st, error)) ||
        (!out.empty() && !open_output(a, out, in.empty() ? nullptr : &in_st, error))) {
        audio_files_close(a);
        return false;
    }
    a.block = static_cast<size_t>(a.rate / 50);
    a.due_ns = audio_now_ns();
    return true;
}

bool audio_files_read(Audio& a, float* x) {
    std::vector<float> got;
    size_t frame = wav_in_frame_bytes(a.in);
    std::string error;
    while (a.in_fd >= 0 && got.size() < a.block) {
        char buf[kReadBytes];
        uint64_t most = (a.block - got.size()) * frame - a.in.held.size();
        size_t want =
            static_cast<size_t>(std::min<uint64_t>({wav_in_need(a.in), most, sizeof buf}));
        ssize_t n = want > 0 ? read(a.in_fd, buf, want) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;  // a stream that is late: silence for now
        if (n <= 0 || !wav_in_take(a.in, buf, static_cast<size_t>(n), got, error)) input_ended(a);
    }
    std::copy(got.begin(), got.end(), x);
    std::fill(x + got.size(), x + a.block, 0.0f);
    a.due_ns += static_cast<int64_t>(1e9 * static_cast<double>(a.block) / a.rate);
    return true;
}

void audio_files_write(Audio& a, const float* y) {
    if (a.out_fd < 0) return;
    if (a.block > kWavMaxFrames - a.out_frames)
        return output_stops(a, "the WAV file is full (4 GB)");
    std::string pcm;
    wav_pcm16(y, a.block, pcm);
    off_t at = 44 + static_cast<off_t>(a.out_frames) * 2;
    // A full disk: the file ends with the last whole block, its header true.
    if (!write_all(a.out_fd, pcm, at)) {
        std::string why = std::strerror(errno);
        (void)!ftruncate(a.out_fd, at);
        return output_stops(a, why);
    }
    a.out_frames += static_cast<uint32_t>(a.block);
    write_all(a.out_fd, wav_header(a.rate, a.out_frames), 0);
}

void audio_files_close(Audio& a) {
    input_ended(a);
    if (a.out_fd >= 0) close(a.out_fd);
    a.out_fd = -1;
}
