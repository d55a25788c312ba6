// The FSK receiver on the air as it is: every framing a sender uses (read
// against minimodem's transmissions: RTTY with 1, 1.5 and 2 stop bits, ASCII
// 110 as 8N1, 8N2, 7E1 and 7E2 with the parity bit stripped), level steps of
// -40 to +40 dB in mid-stream, pauses of silence or of idle mark between
// transmissions, and fading channels (flat, and two paths 2 ms apart).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "run_process.h"
#include "signal_support.h"
#include "support/channel.h"

namespace {

constexpr double kRate = 8000;

struct Framing {
    const char* name;
    const char* mode;      // qsobench-tu's
    const char* baudmode;  // minimodem's
    const char* stopbits;
    bool even_parity;  // 7E: the 8th bit of each byte made the parity
};

class Framings : public testing::TestWithParam<Framing> {};

TEST_P(Framings, MinimodemsTransmissionComesBackExactly) {
    const Framing& f = GetParam();
    std::string minimodem = find_in_path("minimodem");
    if (minimodem.empty()) GTEST_SKIP() << "minimodem is not installed (scripts/install-deps)";
    std::string dir = testing::TempDir() + "softtu_framing_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    bool ascii = std::string(f.mode) == "ascii";
    std::string text = ascii
                           ? "Hello, World! cq de w1xyz {599} 73 ~#$%&*+=@[]^_`|\r\n"
                           : "CQ CQ DE W1XYZ W1XYZ RYRYRY 599 73 THE QUICK BROWN FOX 1234567890\n";
    std::ofstream(dir + "/text") << (f.even_parity ? with_even_parity(text) : text);
    ProcessResult tx =
        run_process({"/bin/sh", "-c",
                     minimodem + " --tx -R 8000 -f theirs.wav -M 2125 -S 2295 --stopbits " +
                         f.stopbits + " " + f.baudmode + " < text"},
                    dir, 60000);
    ASSERT_EQ(tx.status, 0) << tx.err;
    ProcessResult rx =
        run_process({QSOBENCH_TU_BINARY, "decode", "--mode", f.mode, "theirs.wav"}, dir, 60000);
    ASSERT_EQ(rx.status, 0) << rx.err;
    EXPECT_EQ(rx.out, text) << f.name;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, Framings,
                         testing::Values(Framing{"RTTY 1 stop bit", "rtty", "rtty", "1", false},
                                         Framing{"RTTY 1.5 stop bits", "rtty", "rtty", "1.5",
                                                 false},
                                         Framing{"RTTY 2 stop bits", "rtty", "rtty", "2", false},
                                         Framing{"ASCII 8N1", "ascii", "110", "1", false},
                                         Framing{"ASCII 8N2", "ascii", "110", "2", false},
                                         Framing{"ASCII 7E1", "ascii", "110", "1", true},
                                         Framing{"ASCII 7E2", "ascii", "110", "2", true}),
                         [](const testing::TestParamInfo<Framing>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

const char kLine[] = "CQ CQ DE W1XYZ W1XYZ RYRYRY THE QUICK BROWN FOX 599 73\r\n";

class LevelStep : public testing::TestWithParam<double> {};

// The level changes part way through a character; at most that character
// and the first one after it may be lost or wrong, none later.
TEST_P(LevelStep, NothingIsLostAfterTheFirstCharacterFollowingTheStep) {
    double db = GetParam();
    std::string text = std::string(kLine) + kLine;
    std::vector<float> audio = transmit("rtty45", text, kRate);
    double middle = static_cast<double>(audio.size()) / kRate / 2 + 0.037;
    channel_level_steps(audio, kRate, {{0, 0}, {middle, db}});
    // The noise is 60 dB below the first level (Eb/N0), so 20 dB below the
    // lowest.
    channel_add_noise(audio, channel_noise_power(kRate, 0.125, 60, 45.45), 3);
    std::string heard = receive("rtty45", audio, kRate);
    EXPECT_LE(edit_distance(text, heard), 2u) << db << " dB: " << heard;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, LevelStep, testing::Values(-40, -20, -6, -4, 6, 20, 40));

struct Pause {
    double seconds;
    bool silence;          // silence (with the noise), or the idle mark tone
    double second_db = 0;  // the second transmission's level against the first
};

class Pauses : public testing::TestWithParam<Pause> {};

// Two transmissions, each with half a second of idle before it, joined by a
// pause of up to 30 s: the second comes back whole from its first character,
// and nothing is made of the noise in the pause before it. A second one
// far weaker than the first is heard at Eb/N0 25 dB as well.
TEST_P(Pauses, TheFirstCharacterAfterAPauseIsRight) {
    const Pause& p = GetParam();
    std::vector<float> audio = transmit("rtty45", "FIRST PART\r\n", kRate, 0.5);
    if (p.silence) {
        audio.resize(audio.size() + static_cast<size_t>(p.seconds * kRate), 0.0f);
    } else {
        FskTx idle{fsk_rtty(kRate, 45.45)};
        fsk_tx_idle(idle, p.seconds * 45.45, audio);
    }
    std::vector<float> second = transmit("rtty45", "SECOND PART\r\n", kRate, 0.5);
    channel_level_steps(second, kRate, {{0, p.second_db}});
    audio.insert(audio.end(), second.begin(), second.end());
    channel_add_noise(audio, channel_noise_power(kRate, 0.125, 25 - p.second_db, 45.45), 5);
    std::string heard = receive("rtty45", audio, kRate);
    EXPECT_NE(heard.find("\nSECOND PART\r\n"), std::string::npos) << p.seconds << " s: " << heard;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, Pauses,
                         testing::Values(Pause{0, true}, Pause{0.13, true}, Pause{0.5, true},
                                         Pause{0.98, true}, Pause{3, true}, Pause{10, true},
                                         Pause{30, true}, Pause{0.01, false}, Pause{0.05, false},
                                         Pause{0.29, false}, Pause{2, false}, Pause{30, false},
                                         Pause{0, true, -20}, Pause{0.5, true, -20},
                                         Pause{5, true, -20}));

struct Faded {
    const char* name;
    const Fading* fading;  // none: only the tilt
    double tilt_db;        // the mark this far above the space
    double ebn0_db;        // at the level between the tones; above 100: no noise
    double most_cer;
};

class FadingChannels : public testing::TestWithParam<Faded> {};

// A stream through a fading channel, or with one tone far below the other:
// the characters in the fades are read through them, where the tones have
// sunk into the noise for a character or two, instead of being lost with
// the characters after them, and a clear frame is never passed over for one
// read through a fade.
TEST_P(FadingChannels, FewCharactersAreLostInTheFades) {
    const Faded& f = GetParam();
    std::string text;
    for (int i = 0; i < 3; ++i) text += kLine;
    double cer = 0;
    for (uint32_t seed : {11u, 12u, 13u}) {
        std::vector<float> audio = transmit("rtty45", text, kRate);
        if (f.fading != nullptr) audio = channel_fade(audio, kRate, *f.fading, seed);
        if (f.tilt_db > 0) audio = channel_tilt(audio, kRate, 2125, 0, 2295, -f.tilt_db);
        if (f.ebn0_db < 100)
            channel_add_noise(
                audio, channel_noise_power(kRate, 0.125, f.ebn0_db + f.tilt_db / 2, 45.45), seed);
        cer += static_cast<double>(edit_distance(text, receive("rtty45", audio, kRate))) /
               static_cast<double>(3 * text.size());
    }
    EXPECT_LT(cer, f.most_cer) << f.name;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, FadingChannels,
                         testing::Values(Faded{"flat", &kFadingFlat, 0, 1000, 0.02},
                                         Faded{"poor", &kFadingPoor, 0, 30, 0.045},
                                         Faded{"tilt", nullptr, 20, 20, 0.15}),
                         [](const testing::TestParamInfo<Faded>& i) { return i.param.name; });

}  // namespace
