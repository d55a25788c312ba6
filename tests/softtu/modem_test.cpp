// The modems looped back: what the software TU sends, heard by another,
// comes back exactly at a good signal to noise ratio, in every mode and
// speed, at both sound card rates, off tune, and for CW at any speed.
#include <gtest/gtest.h>

#include "signal_support.h"

namespace {

const char kText[] =
    "CQ CQ DE W1XYZ W1XYZ 599 73 +? RYRYRY 1 2 3 THE QUICK BROWN FOX (TEST/OK)\r\n";

struct Case {
    const char* mode;
    double rate;
    double baud;  // for the noise level; 0 for CW (SNR in 500 Hz)
};

class Loopback : public testing::TestWithParam<Case> {};

TEST_P(Loopback, TextComesBackExactlyThroughNoise) {
    const Case& c = GetParam();
    std::vector<float> audio = transmit(c.mode, kText, c.rate);
    std::mt19937 rng(7);
    add_noise(audio, c.rate, c.baud > 0 ? 16 : 10, c.baud, rng, 500);
    EXPECT_EQ(receive(c.mode, audio, c.rate), kText) << c.mode << " at " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, Loopback,
                         testing::Values(Case{"rtty45", 48000, 45.45}, Case{"rtty45", 8000, 45.45},
                                         Case{"rtty50", 48000, 50}, Case{"rtty57", 8000, 56.9},
                                         Case{"rtty75", 48000, 75}, Case{"rtty00", 8000, 100},
                                         Case{"ascii", 48000, 110}, Case{"ascii", 8000, 110}));

TEST(Loopback, AsciiCarriesLowerCase) {
    std::string text = "Hello, World! <cq> de w1xyz {1234} ~\r\n";
    EXPECT_EQ(receive("ascii", transmit("ascii", text, 8000), 8000), text);
}

struct CwCase {
    int wpm;
    double rate;
};

class CwLoopback : public testing::TestWithParam<CwCase> {};

// The receiver starts at the speed it is set to; the text starts with a
// word it may need to find the speed on.
TEST_P(CwLoopback, TextComesBackAtTheSetSpeed) {
    const CwCase& c = GetParam();
    std::string mode = "cw" + std::to_string(c.wpm);
    std::string text = "VVV CQ DE W1XYZ = 599 TU +";
    std::vector<float> audio = transmit(mode, text, c.rate);
    std::mt19937 rng(11);
    add_noise(audio, c.rate, 10, 0, rng, 500);
    EXPECT_EQ(receive(mode, audio, c.rate), text + " ") << mode;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, CwLoopback,
                         testing::Values(CwCase{5, 8000}, CwCase{13, 48000}, CwCase{20, 8000},
                                         CwCase{35, 48000}, CwCase{60, 8000}));

TEST(CwReceiver, FollowsASenderFasterThanItWasSetTo) {
    std::string text = "PARIS PARIS CQ DE W1XYZ W1XYZ";
    std::vector<float> audio = transmit("cw30", text, 8000);
    std::string heard = receive("cw15", audio, 8000);
    EXPECT_TRUE(heard.ends_with("CQ DE W1XYZ W1XYZ ")) << heard;
}

// The sender speeds up from 15 to 30 WPM mid-stream, with letters rich in
// dashes just after the change (where the estimate once ran the wrong way
// and then took the new dots for noise).
TEST(CwReceiver, FollowsASpeedChangeMidStream) {
    std::vector<float> audio = transmit_cw_stretches(
        {{15, "PARIS PARIS PARIS PARIS"}, {30, "QOTMJ CQ CQ DE W1XYZ W1XYZ TEST"}}, 8000);
    std::mt19937 rng(8);
    add_noise(audio, 8000, 10, 0, rng, 500);
    std::string heard = receive("cw15", audio, 8000);
    EXPECT_NE(heard.find("ARIS PARIS PARIS PARIS"), std::string::npos) << heard;
    EXPECT_NE(heard.find("DE W1XYZ W1XYZ TEST"), std::string::npos) << heard;
}

struct OffsetCase {
    const char* mode;
    double hz;
    double drift;
};

class OffTune : public testing::TestWithParam<OffsetCase> {};

TEST_P(OffTune, TonesAreFoundWithinFiftyHertz) {
    const OffsetCase& c = GetParam();
    std::string text = std::string(c.mode).rfind("cw", 0) == 0
                           ? "VVV CQ DE W1XYZ TEST 73"
                           : "RYRYRY CQ CQ DE W1XYZ W1XYZ TEST 599 73\r\n";
    std::vector<float> audio =
        shift_frequency(transmit(c.mode, text, 8000, 2), 8000, c.hz, c.drift);
    std::string heard = receive(c.mode, audio, 8000);
    std::string tail = text.substr(7);
    EXPECT_NE(heard.find(tail), std::string::npos) << c.mode << " " << c.hz << ": " << heard;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, OffTune,
                         testing::Values(OffsetCase{"rtty45", 45, 0}, OffsetCase{"rtty45", -45, 0},
                                         OffsetCase{"rtty45", 10, 1}, OffsetCase{"ascii", 40, 0},
                                         OffsetCase{"cw20", 45, 0}, OffsetCase{"cw20", -45, 0}));

TEST(Wav, WritesAndReadsBack) {
    std::vector<float> audio = {0, 0.5f, -0.5f, 0.999f, -1};
    std::string path = testing::TempDir() + "softtu_wav_test.wav";
    std::string error;
    ASSERT_TRUE(wav_write(path, audio, 8000, error)) << error;
    std::vector<float> back;
    double rate = 0;
    ASSERT_TRUE(wav_read(path, back, rate, error)) << error;
    EXPECT_EQ(rate, 8000);
    ASSERT_EQ(back.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_NEAR(back[i], audio[i], 2.0 / 32768) << i;
}

TEST(Wav, RefusesWhatIsNotPcm) {
    std::string path = testing::TempDir() + "softtu_not_wav.wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
    std::fclose(f);
    std::vector<float> back;
    double rate = 0;
    std::string error;
    EXPECT_FALSE(wav_read(path, back, rate, error));
    EXPECT_NE(error.find("WAV"), std::string::npos) << error;
}

}  // namespace
