// What a recording's length costs in memory: the peak resident memory
// (VmHWM, ru_maxrss) of `qsobench-tu decode` on recordings of 10 s, 10 min
// and 1 h at 48000 samples a second, and of `qsobench --soft-tu --audio-in`
// on the same files, each against the 10 s figure of the same run. Each
// recording is a CQ call followed by silence, in a sparse file (nothing of
// its length is on the disk). The decoder goes through the whole file; the
// program, which hears at the audio's own pace, is measured after its first
// seconds in the main loop, where a reader that took the file whole would
// already hold it all. Usage: recording_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "harness.h"
#include "signal_support.h"

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000;
const char kCq[] = "CQ CQ DE W1AW W1AW K\r\n";

struct Length {
    const char* name;
    double seconds;
};

// The call, then silence up to `seconds`: the silence is a hole in the file.
std::string make_recording(const std::string& dir, const Length& l) {
    std::string path = dir + "/" + l.name + ".wav";
    std::vector<float> cq = transmit("rtty45", kCq, kRate);
    auto frames = static_cast<uint32_t>(l.seconds * kRate);
    std::string bytes = wav_header(kRate, frames);
    wav_pcm16(cq.data(), cq.size(), bytes);
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::resize_file(path, 44 + 2ull * frames);
    return path;
}

// qsobench-tu decode through the whole file: its peak, and whether it heard
// the call.
long decode_peak_kb(const std::string& path, bool& heard) {
    std::string text_path = path + ".txt";
    std::fflush(stdout);  // the table so far is not the child's to print again
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(text_path.c_str(), "w", stdout)) _exit(127);
        execl(QSOBENCH_TU_BINARY, "qsobench-tu", "decode", path.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    std::ifstream f(text_path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    heard = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            text.find("CQ CQ DE W1AW W1AW K") != std::string::npos;
    return ru.ru_maxrss;
}

// The program on the recording, a few seconds into its main loop.
long program_peak_kb(const std::string& path, bool& ran) {
    e2e::Options o;
    o.with_port = false;
    o.args = {"--soft-tu", "--audio-in", path};
    e2e::Session s(o);
    s.write_profile();
    ran = s.start() && s.wait_text(10, 30, "QSOBENCH  Version 1.985", 20000ms);
    if (!ran) return 0;
    s.key("Enter");
    ran = s.wait_text(20, 48, "AUTO C/R");
    std::this_thread::sleep_for(3s);
    long peak = bench::memory({s.pid()}).peak_kb;
    s.key("Home");
    ran = ran && s.wait_exit() == 0;
    return peak;
}

}  // namespace

int main() {
    std::string dir = std::filesystem::temp_directory_path().string() + "/recording_bench_" +
                      std::to_string(getpid());
    std::filesystem::create_directory(dir);
    const Length lengths[] = {{"10s", 10}, {"10min", 600}, {"1h", 3600}};
    long decode_ref = 0, program_ref = 0;
    std::printf("%-8s %10s %18s %10s %18s %8s\n", "length", "file MB", "decode peak MB", "x 10 s",
                "program peak MB", "x 10 s");
    for (const Length& l : lengths) {
        std::string path = make_recording(dir, l);
        bool heard = false, ran = false;
        long decode = decode_peak_kb(path, heard);
        long program = program_peak_kb(path, ran);
        if (decode_ref == 0) decode_ref = decode, program_ref = program;
        std::printf("%-8s %10.1f %18.1f %10.2f %18.1f %8.2f%s%s\n", l.name,
                    static_cast<double>(std::filesystem::file_size(path)) / 1e6, decode / 1024.0,
                    static_cast<double>(decode) / static_cast<double>(decode_ref), program / 1024.0,
                    static_cast<double>(program) / static_cast<double>(program_ref),
                    heard ? "" : "  (decode did not hear the call)",
                    ran ? "" : "  (the program did not run as expected)");
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
