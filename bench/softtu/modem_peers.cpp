/*
 * Plays one recording to up to three receivers and collects what each printed and the CPU time it
 * took. A recording made in memory is scaled and written to a temporary WAV file, then takes the
 * same path as a file made elsewhere: our receiver runs in this process, minimodem as a child that
 * ends with the file, and fldigi as a child kept alive between recordings. The fldigi instance,
 * its settings key and the feeding speed are shared by the whole process. fldigi is off until
 * peers_use_fldigi turns it on, so that call has to come before the first recording.
 */
#include "modem_peers.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "signal_support.h"
#include "support/fldigi.h"

namespace {

std::string find_program(const char* name) {
    // The first directory with an executable of that name wins; an empty result means the program
    // was not found.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

const std::string kMinimodem = find_program("minimodem");
bool use_fldigi = false;
double feed_speed = 4;  // fldigi is fed this many times faster than real time

// This process's fldigi and the settings it was started with; a job that
// needs others starts it anew. A setting that would not start is not tried
// again.
std::unique_ptr<Fldigi> fldigi;
// Just the latest failure is remembered: when other settings fail after it, the earlier ones may
// be tried again.
std::string fldigi_key, failed_key;

// Everything fldigi_for passes to fldigi has to be in the key, or an instance with other settings
// would be reused. CW at 20 and at 30 WPM differ in CWSPEED, for instance, and so each gets a
// fresh start.
std::string key_of(const PeerMode& m) {
    std::string k = m.fldigi + "/" + std::to_string(m.carrier_hz) + "/" +
                    std::to_string(m.reverse) + "/" + std::to_string(m.rate);
    for (const auto& [name, value] : m.config) k += "/" + name + "=" + value;
    return k;
}

Fldigi* fldigi_for(const PeerMode& m) {
    if (!use_fldigi || m.fldigi.empty()) return nullptr;
    std::string key = key_of(m);
    if (fldigi && key == fldigi_key) return fldigi.get();
    if (key == failed_key) return nullptr;
    // This also clears fldigi_key, so that a failed start cannot leave the old key behind.
    peers_stop_fldigi();
    // Two tries: a loopback port picked free can be taken by another worker
    // before fldigi binds it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fldigi = std::make_unique<Fldigi>();
        // The modem, carrier and reverse settings are sent to a running fldigi, so they follow
        // start, and the first failure skips the rest.
        if (fldigi->start({m.rate, m.config}) && fldigi->set_modem(m.fldigi) &&
            fldigi->set_carrier(m.carrier_hz) && fldigi->set_reverse(m.reverse)) {
            fldigi_key = key;
            return fldigi.get();
        }
        std::fprintf(stderr, "fldigi (%s): %s\n", key.c_str(), fldigi->error().c_str());
        fldigi.reset();
    }
    failed_key = key;
    return nullptr;
}

// The system counts a child here once it has ended and been waited for, so a fldigi still running
// is not included.
double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU seconds of this process's child called fldigi, from /proc; NaN
// when there is none.
double fldigi_cpu_seconds() {
    DIR* d = opendir("/proc");
    double seconds = NAN;
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
        // Directories with numeric names are the processes.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        // The program name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last closing one.
        size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(fldigi)") == std::string::npos) continue;
        // After the name: state ppid pgrp session tty tpgid flags minflt
        // cminflt majflt cmajflt utime stime.
        char state;
        long ppid;
        unsigned long skip, utime, stime;
        // The parent check leaves out the fldigi of other workers. The two times are in clock
        // ticks: 250 ticks at 100 a second are 2.5 s.
        if (std::sscanf(line.c_str() + close + 1,
                        " %c %ld %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &state, &ppid, &skip,
                        &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &utime,
                        &stime) == 13 &&
            ppid == getpid())
            seconds =
                static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    if (d != nullptr) closedir(d);
    return seconds;
}

std::string run_minimodem(const std::string& wav, const std::string& args, double& cpu) {
    std::string command = kMinimodem + " --rx -q -f " + wav + " " + args;
    double before = children_cpu_seconds();
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) pclose(p);
    // Read after pclose, which waits for the child; before that its time would not be in the
    // total. The shell that popen starts is counted too.
    cpu = children_cpu_seconds() - before;
    return out;
}

void fit_to_file(std::vector<float>& audio) {
    float peak = 0;
    for (float v : audio) peak = std::max(peak, std::fabs(v));
    // A peak of 1.8 halves every sample. Signal and noise shrink together, so their ratio stays,
    // and quieter audio, silence included, is left as it is.
    if (peak > 0.9f)
        for (float& v : audio) v *= 0.9f / peak;
}

void fldigi_hear(const PeerMode& mode, const std::vector<float>& audio, Heard& h) {
    Fldigi* f = fldigi_for(mode);
    // The instance may have served an earlier recording, whose text must not be scored as part of
    // this one.
    if (f == nullptr || !f->clear_received()) return;
    double cpu = fldigi_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    if (!f->feed(audio, feed_speed)) {
        std::fprintf(stderr, "fldigi: %s\n", f->error().c_str());
        return;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The counter runs from fldigi's start, so the recording's share is the difference of two
    // readings.
    h.fldigi_cpu = fldigi_cpu_seconds() - cpu;
    // The file and its second of silence at the feeding speed; the rest of
    // the time, silence in real time.
    double fed = static_cast<double>(audio.size()) / mode.rate + 1;
    h.fldigi_audio_s = fed + std::max(0.0, wall - fed / feed_speed);
    h.fldigi = f->received();
    h.has_fldigi = true;
}

}  // namespace

// The carrier given to fldigi, 2210 Hz, lies midway between minimodem's two tones, 2125 and 2295
// Hz.
PeerMode rtty_peers() {
    // 45.45 baud (fldigi's second speed), 170 Hz (its fourth shift), 5 bits,
    // 1.5 stop bits.
    return PeerMode{"rtty45",
                    "-M 2125 -S 2295 rtty",
                    "RTTY",
                    2210,
                    true,
                    8000,
                    {{"RTTYBAUD", "1"}, {"RTTYSHIFT", "3"}, {"RTTYBITS", "0"}, {"RTTYSTOP", "1"}}};
}

PeerMode cw_peers(int wpm) {
    return PeerMode{"cw" + std::to_string(wpm),
                    "",
                    "CW",
                    700,
                    false,
                    8000,
                    {{"CWSPEED", std::to_string(wpm)}, {"CWTRACK", "1"}}};
}

// The file's own rate goes to our receiver, but fldigi is fed at mode.rate, so the two must agree.
Heard hear_file(const PeerMode& mode, const std::string& wav) {
    Heard h;
    std::vector<float> audio;
    double rate = 0;
    std::string error;
    if (!wav_read(wav, audio, rate, error)) {
        std::fprintf(stderr, "%s: %s\n", wav.c_str(), error.c_str());
        return h;
    }
    // The clock starts after the file is read, so our figure covers decoding alone.
    double start = own_cpu_seconds();
    h.ours = receive(mode.ours, audio, rate);
    h.ours_cpu = own_cpu_seconds() - start;
    if (!kMinimodem.empty() && !mode.minimodem.empty()) {
        h.minimodem = run_minimodem(wav, mode.minimodem, h.minimodem_cpu);
        h.has_minimodem = true;
    }
    fldigi_hear(mode, audio, h);
    // For looking into a figure: what each receiver printed.
    if (std::getenv("MODEM_BENCH_SHOW") != nullptr)
        std::fprintf(stderr, "--- %s\nQSOBENCH: %s\nminimodem: %s\nfldigi: %s\n",
                     key_of(mode).c_str(), h.ours.c_str(), h.minimodem.c_str(), h.fldigi.c_str());
    return h;
}

// Takes a copy because the scaling changes the samples, which must be at mode.rate. Our receiver
// also hears the file, not the samples in memory, so all get the same input.
Heard hear(const PeerMode& mode, std::vector<float> audio) {
    fit_to_file(audio);
    std::string wav = bench_temp_path("heard.wav"), error;
    if (!wav_write(wav, audio, mode.rate, error)) {
        std::fprintf(stderr, "%s: %s\n", wav.c_str(), error.c_str());
        return {};
    }
    Heard h = hear_file(mode, wav);
    unlink(wav.c_str());
    return h;
}

// The speed is not part of the settings key: a new one applies to the next recording without
// restarting fldigi.
void peers_use_fldigi(bool on, double speed) {
    use_fldigi = on;
    feed_speed = speed;
}

bool peers_fldigi_wanted() {
    return use_fldigi;
}

bool peers_have_minimodem() {
    return !kMinimodem.empty();
}

std::string peers_minimodem_path() {
    return kMinimodem;
}

// May be called when none is running. The failed settings stay remembered.
void peers_stop_fldigi() {
    if (fldigi) fldigi->stop();
    fldigi.reset();
    fldigi_key.clear();
}

// The process number keeps the workers' files apart. Within one process the same name gives the
// same path, so a recording must be finished with before the next is written.
std::string bench_temp_path(const std::string& name) {
    return "/tmp/qsobench_modem_bench_" + std::to_string(getpid()) + "_" + name;
}
