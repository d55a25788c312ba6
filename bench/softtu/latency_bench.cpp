// The software TU's sound path measured: the device opened as the TU opens
// it, a click written into the output every 300 ms and found again in the
// input, in the TU's own sample counts. Through ALSA's `pulse` device to a
// null sink of a PulseAudio daemon started here, whose monitor is the
// input; the reference is the same loop opened as the TU opened it before
// (100 ms of latency, 20 ms blocks). Per device: the period, the output
// delay ALSA reports (write to the output), the input delay (the input to
// the read), the loop measured (a sample written to the same sample read
// back: both together), how constant the loop stays, the xruns; then the
// ARQ figures: a decided burst to its first sample at the output (the PTT
// lead, at most a block, the output delay), and the input to the decision
// (a block, the input delay, the demodulator).
//
// Then the longest one-way propagation delay the ARQ link survives over the
// real path: two programs (`qsobench --soft-tu --audio pulse`), each on a
// null sink of its own, each hearing the other's through a loopback of the
// daemon (module-loopback) that delays it; the delay each way measured with
// the click, the link called, a text sent across. Usage: latency_bench
// [seconds a device, default 6] [ALSA device, measured as well when given]
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "softtu/arq.h"
#include "softtu/host/softtu_host.h"
#include "support/pulse.h"

namespace {

constexpr double kClickEvery = 0.3;  // seconds
constexpr float kThreshold = 0.3f;

struct Figures {
    double period_ms = 0;
    double out_ms = 0, in_ms = 0;  // the delays ALSA reports, averaged
    double loop_ms = 0, loop_min_ms = 0, loop_max_ms = 0;
    int clicks = 0, found = 0;
    long xruns = 0;
};

// The TU's stepping: a block read, a block written.
Figures measure(Audio& a, double seconds) {
    Figures f;
    f.period_ms = 1000.0 * static_cast<double>(a.block) / a.rate;
    std::vector<float> in(a.block), out(a.block);
    const auto every = static_cast<int64_t>(kClickEvery * a.rate);
    const auto total = static_cast<int64_t>(seconds * a.rate);
    std::vector<int64_t> sent, heard;
    double out_sum = 0, in_sum = 0;
    int delays = 0;
    bool armed = false;
    for (int64_t t = 0; t < total; t += static_cast<int64_t>(a.block)) {
        if (!audio_read(a, in.data())) break;
        for (size_t i = 0; i < a.block; ++i) {
            bool loud = std::fabs(in[i]) > kThreshold;
            if (loud && armed) heard.push_back(t + static_cast<int64_t>(i));
            armed = !loud && heard.size() < sent.size();
        }
        for (size_t i = 0; i < a.block; ++i) {
            int64_t k = t + static_cast<int64_t>(i);
            // A click of 1 ms, a full-scale tone, past the first second.
            bool click = k > every * 3 && k % every < static_cast<int64_t>(a.rate / 1000);
            out[i] = click ? static_cast<float>(std::sin(0.6 * static_cast<double>(k))) : 0.0f;
            if (click && k % every == 0) sent.push_back(k);
        }
        audio_write(a, out.data());
        long o = 0, n = 0;
        if (!a.files && audio_device_delays(a, o, n)) {
            out_sum += static_cast<double>(o);
            in_sum += static_cast<double>(n);
            ++delays;
        }
    }
    f.xruns = a.xruns;
    f.clicks = static_cast<int>(sent.size());
    if (delays > 0) {
        f.out_ms = 1000 * out_sum / delays / a.rate;
        f.in_ms = 1000 * in_sum / delays / a.rate;
    }
    std::vector<double> loops;
    for (size_t k = 0; k < std::min(sent.size(), heard.size()); ++k)
        loops.push_back(1000.0 * static_cast<double>(heard[k] - sent[k]) / a.rate);
    f.found = static_cast<int>(loops.size());
    if (!loops.empty()) {
        f.loop_min_ms = *std::min_element(loops.begin(), loops.end());
        f.loop_max_ms = *std::max_element(loops.begin(), loops.end());
        double sum = 0;
        for (double l : loops) sum += l;
        f.loop_ms = sum / static_cast<double>(loops.size());
    }
    return f;
}

// The TU's device as it was opened before: ALSA's own choice of periods for
// 100 ms of latency, 20 ms blocks; the output filled to that latency and
// started with the capture, so that the loop runs as it did.
bool open_reference(Audio& a, const std::string& device, std::string& error) {
    a = Audio{};
    for (auto [pcm, stream] : {std::pair{&a.capture, SND_PCM_STREAM_CAPTURE},
                               std::pair{&a.playback, SND_PCM_STREAM_PLAYBACK}}) {
        int rc = snd_pcm_open(pcm, device.c_str(), stream, 0);
        if (rc >= 0)
            rc = snd_pcm_set_params(*pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                    48000, 0, 100000);
        if (rc < 0) {
            error = device + ": " + snd_strerror(rc);
            return false;
        }
    }
    a.rate = 48000;
    a.block = 960;
    a.lead_blocks = 5;
    std::vector<float> silence(a.block * a.lead_blocks, 0.0f);
    snd_pcm_writei(a.playback, silence.data(), silence.size());
    snd_pcm_start(a.capture);
    return true;
}

void row(const char* name, const Figures& f, const Figures* ref, double lead_ms, double demod_ms) {
    std::printf("%-34s %6.1f %7.1f %7.1f %8.1f %6.1f..%-6.1f %3d/%-3d %5ld", name, f.period_ms,
                f.out_ms, f.in_ms, f.loop_ms, f.loop_min_ms, f.loop_max_ms, f.found, f.clicks,
                f.xruns);
    // Decided burst -> first sample out: the lead, up to a block, the output.
    double decided = lead_ms + f.period_ms + f.out_ms;
    // Input -> decision: the block the sample is in, the input, the demodulator.
    double heard = f.period_ms + f.in_ms + demod_ms;
    std::printf(" %9.1f %9.1f", decided, heard);
    if (ref != nullptr && ref->loop_ms > 0 && f.found > 0)
        std::printf("   %.2f", f.loop_ms / ref->loop_ms);
    std::printf("\n");
}

// The ALSA pulse device on `sink`, hearing `source`, measured with the click.
Figures measure_path(const std::string& sink, const std::string& source, double seconds) {
    setenv("PULSE_SINK", sink.c_str(), 1);
    setenv("PULSE_SOURCE", source.c_str(), 1);
    Audio a;
    std::string error;
    Figures f;
    if (!audio_open_device(a, "pulse", error)) return f;
    f = measure(a, seconds);
    audio_close(a);
    return f;
}

e2e::Options on_pulse(const PulseDaemon& pulse, const std::string& play, const std::string& hear) {
    e2e::Options opt;
    opt.with_port = false;
    opt.args = {"--soft-tu", "--audio", "pulse"};
    opt.env = {{"PULSE_SERVER", pulse.server()}, {"PULSE_SINK", play}, {"PULSE_SOURCE", hear}};
    return opt;
}

bool start_station(e2e::Session& s, const std::string& call, const std::string& selcal) {
    e2e::Profile p;
    p.my_call = call;
    p.my_selcal = selcal;
    s.write_profile(p);
    const e2e::Ms wait{30000};
    if (!s.start() || !s.wait_text(10, 30, "QSOBENCH  Version 1.985", wait)) return false;
    s.key("Enter");
    return s.wait_text(20, 48, "AUTO C/R", wait);
}

// Two programs linked through loopbacks that delay each way by `delay_ms`
// (0: straight to the monitors); the delay measured, the link's outcome.
void delayed_link(int delay_ms) {
    PulseDaemon pulse;
    std::string script =
        "load-module module-null-sink sink_name=a rate=48000 channels=1\n"
        "load-module module-null-sink sink_name=b rate=48000 channels=1\n";
    std::string hear_a = "a.monitor", hear_b = "b.monitor";
    if (delay_ms > 0) {
        for (const char* s : {"a", "b"})
            script += std::string("load-module module-null-sink sink_name=") + s +
                      "_far rate=48000 channels=1\nload-module module-loopback source=" + s +
                      ".monitor sink=" + s + "_far latency_msec=" + std::to_string(delay_ms) + "\n";
        hear_a = "a_far.monitor";
        hear_b = "b_far.monitor";
    }
    if (!pulse.start(script)) {
        std::printf("%6d  %s\n", delay_ms, pulse.error().c_str());
        return;
    }
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    Figures near = measure_path("a", "a.monitor", 3), far = measure_path("a", hear_a, 3);
    double one_way = far.loop_ms - near.loop_ms;
    bool linked = false, across = false;
    {
        e2e::Session a(on_pulse(pulse, "a", hear_b)), b(on_pulse(pulse, "b", hear_a));
        const e2e::Ms wait{30000};
        if (start_station(a, "DK1AB", "DKAB") && start_station(b, "W1XYZ", "WXYZ")) {
            b.key("Alt-F1");
            a.key("Alt-F2");
            a.wait_text(21, 20, "Enter his call.....");
            a.type("W1XYZ\r");
            a.wait_text(21, 20, "Enter his selcal...");
            a.type("WXYZ\r");
            linked = b.wait_screen_contains("[ARQ LINKED WXYZ]", wait);
            if (linked) {
                a.type("QUICK BROWN FOX ");
                across = b.wait_screen_contains("QUICK BROWN FOX", wait);
            }
        }
        a.key("Home");
        b.key("Home");
    }
    std::printf("%6d %14.1f %8s %8s\n", delay_ms, one_way, linked ? "yes" : "no",
                across ? "yes" : "no");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 6;
    std::string extra = argc > 2 ? argv[2] : "";
    PulseDaemon pulse;
    if (!pulse.start("load-module module-null-sink sink_name=loop rate=48000 channels=1\n")) {
        std::fprintf(stderr, "latency_bench: %s\n", pulse.error().c_str());
        return 1;
    }
    setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    setenv("PULSE_SINK", "loop", 1);
    setenv("PULSE_SOURCE", "loop.monitor", 1);

    ArqStation st;
    arq_station_init(st, 48000, false, arq_timing(48000));
    // The demodulator's own delay and half a unit, the framing's wait.
    double demod_ms = 1000.0 * static_cast<double>(st.demod_delay) / 48000 + 5;
    arq_station_free(st);
    const double lead_ms = kTuPttLeadMs;

    std::printf(
        "The sound path, %.0f s a device; a click written every %.0f ms, found in the "
        "input\n",
        seconds, kClickEvery * 1000);
    std::printf(
        "(ms; loop = written to read back, both ways; ARQ: decided burst -> its first "
        "sample out with a %.0f ms PTT lead, input -> decision with the demodulator's "
        "%.1f ms; ratio = loop / the reference's loop)\n\n",
        lead_ms, demod_ms);
    std::printf("%-34s %6s %7s %7s %8s %14s %7s %5s %9s %9s %s\n", "device", "period", "out", "in",
                "loop", "loop min..max", "found", "xruns", "decided", "heard", "ratio");

    std::string error;
    Audio ref;
    Figures reference;
    if (open_reference(ref, "pulse", error)) {
        reference = measure(ref, seconds);
        audio_close(ref);
        row("pulse, as before (100 ms, 20 ms)", reference, nullptr, lead_ms, demod_ms);
    } else {
        std::printf("reference: %s\n", error.c_str());
    }
    std::vector<std::string> devices = {"pulse"};
    if (!extra.empty()) devices.push_back(extra);
    for (const std::string& d : devices) {
        Audio a;
        if (!audio_open_device(a, d, error)) {
            std::printf("%-34s %s\n", d.c_str(), error.c_str());
            continue;
        }
        Figures f = measure(a, seconds);
        audio_close(a);
        row((d + ", the TU's").c_str(), f, &reference, lead_ms, demod_ms);
    }
    pulse.stop();

    std::printf(
        "\nThe ARQ link over a delayed path (one way, measured: the click through the "
        "loopback less the click straight to the monitor)\n\n%6s %14s %8s %8s\n",
        "asked", "one way (ms)", "linked", "text");
    for (int delay : {0, 20, 30, 40, 50, 60}) delayed_link(delay);
    return 0;
}
