// The software TU's audio: ALSA devices opened as the program opens them
// (ALSA's "null" device stands for a sound card here), a device that is not
// there reported by name, and WAV files paced as a device would be.
#include <gtest/gtest.h>

#include "softtu/host/softtu_host.h"
#include "softtu/softtu.h"

namespace {

TEST(AudioDevice, OpensAtFortyEightKilohertzInTwentyMillisecondBlocks) {
    Audio a;
    std::string error;
    ASSERT_TRUE(audio_open_device(a, "null", error)) << error;
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.block, 960u);
    std::vector<float> x(a.block, 1.0f);
    ASSERT_TRUE(audio_read(a, x.data()));
    audio_write(a, x.data());
    audio_close(a);
}

TEST(AudioDevice, AMissingDeviceIsNamed) {
    Audio a;
    std::string error;
    EXPECT_FALSE(audio_open_device(a, "hw:97,0", error));
    EXPECT_NE(error.find("sound device hw:97,0"), std::string::npos) << error;
}

TEST(AudioFiles, InputThenSilenceAndTheOutputFileAlwaysComplete) {
    std::string in = testing::TempDir() + "softtu_audio_in.wav";
    std::string out = testing::TempDir() + "softtu_audio_out.wav";
    std::string error;
    std::vector<float> recording(240, 0.25f);  // 30 ms at 8000
    ASSERT_TRUE(wav_write(in, recording, 8000, error)) << error;
    Audio a;
    ASSERT_TRUE(audio_open_files(a, in, out, error)) << error;
    EXPECT_EQ(a.rate, 8000);
    ASSERT_EQ(a.block, 160u);
    int64_t start = a.due_ns;
    std::vector<float> x(a.block), sent(a.block, -0.5f);
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(audio_read(a, x.data()));
        for (size_t i = 0; i < x.size(); ++i) {
            size_t at = static_cast<size_t>(block) * a.block + i;
            ASSERT_EQ(x[i], at < recording.size() ? 0.25f : 0.0f) << at;
        }
        audio_write(a, sent.data());
        // Written as it goes: the file reads back whole after every block.
        std::vector<float> back;
        double rate = 0;
        ASSERT_TRUE(wav_read(out, back, rate, error)) << error;
        EXPECT_EQ(back.size(), (block + 1) * a.block);
    }
    // Each block is due 20 ms after the last, whatever the CPU does.
    EXPECT_EQ(a.due_ns - start, 3 * 20000000);
    audio_close(a);
}

}  // namespace
