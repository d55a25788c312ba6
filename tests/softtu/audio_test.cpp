// The software TU's audio: ALSA devices opened as the program opens them
// (ALSA's "null" device stands for a sound card here), a device that is not
// there reported by name, and WAV files paced as a device would be: read as
// they are due, a FIFO among them, and refused where the TU cannot work on
// them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "softtu/host/softtu_host.h"
#include "softtu/softtu.h"
#include "wav_support.h"

namespace {

std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A folder of its own for each test.
std::string fresh_dir(const char* name) {
    std::string dir = testing::TempDir() + "softtu_audio_" + name + "_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    return dir + "/";
}

// Short periods both ways, so that the TU hears and answers within a few
// milliseconds (ARQ leaves it tens of them).
TEST(AudioDevice, OpensAtFortyEightKilohertzInFiveMillisecondBlocks) {
    Audio a;
    std::string error;
    ASSERT_TRUE(audio_open_device(a, "null", error)) << error;
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.block, 240u);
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

// The receivers are built for 8000 to 192000 samples a second; a file that
// says any other rate is refused with one line at open, before the TU starts
// (a rate of 50 overran the FSK receiver, 100 or 1e8 broke liquid-dsp's
// resampler, and 1 gave blocks of no samples, on which the TU's thread spun).
TEST(AudioFiles, RatesTheReceiversAreNotBuiltForAreRefused) {
    std::string dir = fresh_dir("rates");
    for (uint32_t rate : {1u, 50u, 90u, 100u, 7999u, 192001u, 100000000u, 4294967295u}) {
        std::string in = dir + "in.wav";
        ASSERT_TRUE(wav_write_claiming(in, std::vector<float>(400, 0.1f), rate));
        Audio a;
        std::string error;
        EXPECT_FALSE(audio_open_files(a, in, dir + "out.wav", error)) << rate;
        EXPECT_EQ(error, in + ": a sample rate of " + std::to_string(rate) +
                             " Hz; the software TU takes 8000 to 192000 samples a second");
        EXPECT_FALSE(std::filesystem::exists(dir + "out.wav")) << "nothing opened for writing";
        audio_close(a);
    }
    for (uint32_t rate : {8000u, 11025u, 192000u}) {
        ASSERT_TRUE(wav_write_claiming(dir + "in.wav", std::vector<float>(400, 0.1f), rate));
        Audio a;
        std::string error;
        EXPECT_TRUE(audio_open_files(a, dir + "in.wav", "", error)) << rate << error;
        EXPECT_EQ(a.rate, rate);
        EXPECT_EQ(a.block, rate / 50);
        audio_close(a);
    }
}

// --audio-in X --audio-out X would have truncated the recording before a
// sample of it was heard: the same file, by whatever name or link, is
// refused and left as it was.
TEST(AudioFiles, TheRecordingIsNeverTheOutput) {
    std::string dir = fresh_dir("same");
    std::string in = dir + "cq.wav";
    ASSERT_TRUE(wav_write_claiming(in, std::vector<float>(800, 0.3f), 8000));
    const std::string recording = contents(in);
    std::filesystem::create_symlink(in, dir + "link.wav");
    std::filesystem::create_hard_link(in, dir + "hard.wav");
    std::filesystem::create_directory(dir + "sub");
    for (std::string out :
         {in, dir + "./cq.wav", dir + "sub/../cq.wav", dir + "link.wav", dir + "hard.wav"}) {
        Audio a;
        std::string error;
        EXPECT_FALSE(audio_open_files(a, in, out, error)) << out;
        EXPECT_EQ(error, "--audio-in and --audio-out are the same file (" + out +
                             "): the recording would be overwritten");
        audio_close(a);
        EXPECT_EQ(contents(in), recording) << out;
    }
    // Through a link on the input's side too.
    Audio a;
    std::string error;
    EXPECT_FALSE(audio_open_files(a, dir + "link.wav", in, error));
    audio_close(a);
    EXPECT_EQ(contents(in), recording);
    EXPECT_TRUE(audio_open_files(a, in, dir + "other.wav", error)) << error;
    audio_close(a);
}

// The output's header is rewritten as it grows, so it must be a regular
// file: a FIFO is refused at once, not waited on for a reader.
TEST(AudioFiles, TheOutputIsARegularFile) {
    std::string dir = fresh_dir("fifo_out");
    ASSERT_EQ(mkfifo((dir + "out.fifo").c_str(), 0600), 0);
    Audio a;
    std::string error;
    EXPECT_FALSE(audio_open_files(a, "", dir + "out.fifo", error));
    EXPECT_EQ(error, dir +
                         "out.fifo is not a regular file: --audio-out writes a WAV file, whose "
                         "header is rewritten as it grows");
    audio_close(a);
}

// A FIFO that another program writes is heard as it comes: a block it is
// late with is silence at once (the TU's thread never waits on it), what it
// writes later is heard next, and once it has gone silence follows.
TEST(AudioFiles, AFifoRecordingIsHeardAsItComesAndNeverWaitedOn) {
    std::string dir = fresh_dir("fifo_in");
    std::string fifo = dir + "in.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    auto send = [&](float v) {
        std::string pcm;
        std::vector<float> block(160, v);
        wav_pcm16(block.data(), block.size(), pcm);
        ASSERT_EQ(write(writer, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
    };
    std::string header = wav_header(8000, kWavMaxFrames);  // a stream: its length unknown
    ASSERT_EQ(write(writer, header.data(), header.size()), 44);
    send(0.25f);
    Audio a;
    std::string error;
    ASSERT_TRUE(audio_open_files(a, fifo, "", error)) << error;
    ASSERT_EQ(a.block, 160u);
    std::vector<float> x(a.block);
    auto heard = [&](float v) {
        ASSERT_TRUE(audio_read(a, x.data()));
        for (float s : x) ASSERT_NEAR(s, v, 1e-4);
    };
    heard(0.25f);
    heard(0.0f);  // late: silence, not a wait
    send(-0.25f);
    heard(-0.25f);
    close(writer);
    heard(0.0f);
    EXPECT_EQ(a.in_fd, -1) << "the end of the stream is the end of the recording";
    audio_close(a);
}

// A recording is read as it is due, a block at a time: after the first
// block no more of an hour's recording has been read than that block.
TEST(AudioFiles, TheRecordingIsReadAsItIsDue) {
    std::string dir = fresh_dir("due");
    std::string in = dir + "hour.wav";
    {
        std::string header = wav_header(48000, 48000 * 3600);
        std::ofstream f(in, std::ios::binary);
        f << header;
    }
    std::filesystem::resize_file(in, 44 + 2ull * 48000 * 3600);  // sparse: silence
    Audio a;
    std::string error;
    ASSERT_TRUE(audio_open_files(a, in, "", error)) << error;
    std::vector<float> x(a.block);
    ASSERT_TRUE(audio_read(a, x.data()));
    EXPECT_EQ(lseek(a.in_fd, 0, SEEK_CUR), static_cast<off_t>(44 + 2 * a.block));
    audio_close(a);
}

// The output stops where a WAV file ends (its size fields are 32 bits):
// the last block that fits is written under a true header, the next is not
// (it would have wrapped the header and later overwritten the file from its
// start), and the program is told in one line. Shown on a sparse file whose
// writer is put just short of the limit.
TEST(AudioFiles, TheOutputStopsWithALineWhereAWavFileEnds) {
    std::string dir = fresh_dir("limit");
    std::string out = dir + "out.wav";
    Audio a;
    std::string error;
    ASSERT_TRUE(audio_open_files(a, "", out, error)) << error;
    a.out_frames = kWavMaxFrames - static_cast<uint32_t>(a.block) - 7;
    std::vector<float> y(a.block, 0.5f);
    audio_write(a, y.data());
    const uint32_t frames = a.out_frames;
    EXPECT_EQ(frames, kWavMaxFrames - 7);
    EXPECT_EQ(a.notice, "");
    auto header_is_true = [&] {
        std::ifstream f(out, std::ios::binary);
        std::string h(44, '\0');
        f.read(h.data(), 44);
        EXPECT_EQ(h, wav_header(48000, frames));
        EXPECT_EQ(std::filesystem::file_size(out), 44 + 2ull * frames);
    };
    header_is_true();
    audio_write(a, y.data());
    EXPECT_EQ(a.notice, "\r\nAUDIO-OUT STOPPED: THE WAV FILE IS FULL (4 GB)\r\n");
    header_is_true();
    a.notice.clear();
    audio_write(a, y.data());
    EXPECT_EQ(a.notice, "") << "said once";
    header_is_true();
    audio_close(a);
    std::filesystem::remove(out);
}

}  // namespace
