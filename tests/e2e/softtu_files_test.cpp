// The software TU's recordings as the operator meets them: what it cannot
// work on is refused in one line before the screen is taken, a FIFO is
// waited for with a line saying so, and an output that can take no more
// stops with a line in the receive region.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "harness.h"
#include "signal_support.h"
#include "wav_support.h"

namespace e2e {
namespace {

constexpr double kRate = 8000;

Options soft_tu(std::vector<std::string> audio) {
    Options opt;
    opt.with_port = false;
    opt.args = {"--soft-tu"};
    opt.args.insert(opt.args.end(), audio.begin(), audio.end());
    opt.env = {{"LSAN_OPTIONS", "suppressions=" SOFTTU_LSAN_SUPPRESSIONS}};
    opt.separate_stderr = true;
    return opt;
}

bool receive_region_contains(Session& s, const std::string& text) {
    for (int row = 1; row <= 18; ++row)
        if (s.row_text(row).find(text) != std::string::npos) return true;
    return false;
}

bool past_splash(Session& s) {
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985", Ms{20000})) return false;
    s.key("Enter");
    return s.wait_text(20, 48, "AUTO C/R");
}

struct Refusal {
    const char* what;
    std::function<void(Session&)> make;  // the files, in the session's folder
    std::vector<std::string> audio;
    std::string line;  // after "qsobench: cannot start the software TU: "
};

// Each is refused with one line, the terminal untouched, the recording as
// it was. Before, a rate of 50 crashed the TU, 1 spun its thread at full
// CPU, 1e8 crashed in liquid-dsp; the same file under another name was
// truncated; a FIFO as the output blocked at start with nothing shown; and
// a folder was "not a WAV file".
TEST(SoftTuFiles, WhatTheTuCannotWorkOnIsRefusedInOneLine) {
    auto claiming = [](uint32_t rate) {
        return [rate](Session& s) {
            ASSERT_TRUE(
                wav_write_claiming(s.path("cq.wav"), transmit("rtty45", "CQ\r\n", kRate), rate));
        };
    };
    auto rate_line = [](const char* rate) {
        return std::string("cq.wav: a sample rate of ") + rate +
               " Hz; the software TU takes 8000 to 192000 samples a second";
    };
    const Refusal cases[] = {
        {"rate 50",
         claiming(50),
         {"--audio-in", "cq.wav", "--audio-out", "out.wav"},
         rate_line("50")},
        {"rate 1", claiming(1), {"--audio-in", "cq.wav"}, rate_line("1")},
        {"rate 1e8",
         claiming(100000000),
         {"--audio-in", "cq.wav", "--audio-out", "out.wav"},
         rate_line("100000000")},
        {"the same file through a link",
         [&](Session& s) {
             claiming(8000)(s);
             std::filesystem::create_symlink("cq.wav", s.path("link.wav"));
         },
         {"--audio-in", "cq.wav", "--audio-out", "link.wav"},
         "--audio-in and --audio-out are the same file (link.wav): the recording would be "
         "overwritten"},
        {"a FIFO as the output",
         [&](Session& s) {
             claiming(8000)(s);
             ASSERT_EQ(mkfifo(s.path("out.fifo").c_str(), 0600), 0);
         },
         {"--audio-in", "cq.wav", "--audio-out", "out.fifo"},
         "out.fifo is not a regular file: --audio-out writes a WAV file, whose header is "
         "rewritten as it grows"},
        {"a folder as the recording",
         [&](Session& s) {
             claiming(8000)(s);
             std::filesystem::create_directory(s.path("cq"));
         },
         {"--audio-in", "cq", "--audio-out", "out.wav"},
         "cq: Is a directory"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(soft_tu(c.audio));
        c.make(s);
        const std::string recording = s.read_file("cq.wav");
        s.write_profile();
        ASSERT_TRUE(s.start());
        EXPECT_EQ(s.wait_exit(Ms{10000}), 1);
        EXPECT_EQ(s.stderr_text(), "qsobench: cannot start the software TU: " + c.line + "\n");
        EXPECT_FALSE(s.alt_screen());
        EXPECT_EQ(s.read_file("cq.wav"), recording);
        EXPECT_FALSE(s.file_exists("out.wav"));
    }
}

// A FIFO given as the recording, with no program writing it yet, is waited
// for with a line that says so (before, the program blocked in the open
// with nothing shown); once a program writes into it, what it writes is
// heard. With --audio-in alone, what the TU sends is written nowhere.
TEST(SoftTuFiles, AFifoRecordingIsWaitedForWithALineAndThenHeard) {
    signal(SIGPIPE, SIG_IGN);  // a program that has gone fails the write, not the test
    Session s(soft_tu({"--audio-in", "cq.fifo"}));
    ASSERT_EQ(mkfifo(s.path("cq.fifo").c_str(), 0600), 0);
    s.write_profile();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_for(
        [&] {
            return s.stderr_text() ==
                   "qsobench: waiting for a program to write a WAV stream into cq.fifo\n";
        },
        "the line saying what the program waits for", Ms{20000}));
    EXPECT_FALSE(s.alt_screen());
    int writer = open(s.path("cq.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::string stream = wav_header(kRate, kWavMaxFrames);  // a stream: no length known
    ASSERT_EQ(write(writer, stream.data(), stream.size()), 44);
    ASSERT_TRUE(past_splash(s));

    std::string pcm;
    std::vector<float> cq = transmit("rtty45", "CQ CQ DE W1AW W1AW K\r\n", kRate);
    wav_pcm16(cq.data(), cq.size(), pcm);
    size_t sent = 0;
    ASSERT_TRUE(s.wait_for(
        [&] {
            ssize_t n = write(writer, pcm.data() + sent, pcm.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            return receive_region_contains(s, "CQ CQ DE W1AW W1AW K");
        },
        "the CQ call heard from the FIFO", Ms{30000}));
    close(writer);
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    for (const auto& entry : std::filesystem::directory_iterator(s.dir()))
        EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
}

// An output that can take no more (a limit on file size, as a full disk)
// stops with one line in the receive region, the file ending with the last
// whole block under a true header.
TEST(SoftTuFiles, AnOutputThatCanTakeNoMoreStopsWithALine) {
    Options opt = soft_tu({"--audio-out", "out.wav"});
    opt.wrapper = {"/usr/bin/prlimit", "--fsize=20000"};
    Session s(opt);
    s.write_profile();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(past_splash(s));
    ASSERT_TRUE(
        s.wait_for([&] { return receive_region_contains(s, "AUDIO-OUT STOPPED: FILE TOO LARGE"); },
                   "the line saying the output stopped", Ms{10000}));
    const std::string out = s.read_file("out.wav");
    ASSERT_GE(out.size(), 44u);
    EXPECT_EQ(out.substr(0, 44), wav_header(48000, static_cast<uint32_t>((out.size() - 44) / 2)));
    EXPECT_EQ((out.size() - 44) % 1920, 0u) << "whole blocks of 20 ms";
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
