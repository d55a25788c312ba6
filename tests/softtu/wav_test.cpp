// The WAV parser takes a file in pieces of any size: chunks it does not
// know (odd sizes with their pad byte), a long "fmt " chunk, and sample
// frames cut anywhere between two pieces give the same samples as the file
// taken whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "softtu/softtu.h"

namespace {

void put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A 24-bit stereo file: a LIST chunk of odd size before an 18-byte "fmt ",
// then the samples (left channel 0, 1/2, -1/2, ...), then a trailing chunk.
std::string stereo24(const std::vector<int32_t>& left) {
    std::string body = "WAVE";
    body += "LIST";
    put(body, 3, 4);
    body += "abc";
    body.push_back('\0');  // the pad byte of an odd chunk
    body += "fmt ";
    put(body, 18, 4);
    put(body, 1, 2);      // PCM
    put(body, 2, 2);      // two channels
    put(body, 8000, 4);   // rate
    put(body, 48000, 4);  // bytes a second
    put(body, 6, 2);      // bytes a frame
    put(body, 24, 2);     // bits
    put(body, 0, 2);      // the extension's size
    body += "data";
    put(body, static_cast<uint32_t>(left.size() * 6), 4);
    for (int32_t v : left) {
        put(body, static_cast<uint32_t>(v), 3);
        put(body, 0x7FFFFF, 3);  // the right channel, never taken
    }
    body += "junk";
    put(body, 2, 4);
    body += "zz";
    std::string file = "RIFF";
    put(file, static_cast<uint32_t>(body.size()), 4);
    return file + body;
}

TEST(WavIn, PiecesOfAnySizeGiveTheSamplesOfTheWholeFile) {
    const std::vector<int32_t> left = {0, 0x400000, -0x400000, 0x7FFFFF, -0x800000, 1};
    const std::string file = stereo24(left);
    for (size_t piece : {size_t{1}, size_t{5}, size_t{7}, size_t{13}, file.size()}) {
        WavIn w;
        std::vector<float> samples;
        std::string error;
        for (size_t at = 0; at < file.size(); at += piece) {
            size_t n = std::min(piece, file.size() - at);
            ASSERT_TRUE(wav_in_take(w, file.data() + at, n, samples, error)) << piece << error;
        }
        ASSERT_TRUE(wav_in_end(w, error)) << piece << error;
        EXPECT_EQ(w.rate, 8000u);
        EXPECT_EQ(wav_in_need(w), 0u) << "the samples have ended";
        ASSERT_EQ(samples.size(), left.size()) << piece;
        for (size_t i = 0; i < left.size(); ++i)
            EXPECT_NEAR(samples[i], left[i] / 8388608.0, 1e-6) << piece << " " << i;
    }
}

// What the parser asks for never reaches past the header into the samples.
TEST(WavIn, AsksForTheHeaderItemByItem) {
    const std::string file = stereo24({1, 2, 3});
    WavIn w;
    std::vector<float> samples;
    std::string error;
    size_t at = 0;
    while (!wav_in_ready(w)) {
        auto n = static_cast<size_t>(wav_in_need(w));
        ASSERT_GT(n, 0u);
        ASSERT_TRUE(wav_in_take(w, file.data() + at, n, samples, error)) << error;
        at += n;
    }
    EXPECT_EQ(samples.size(), 0u);
    EXPECT_EQ(file.compare(at - 8, 4, "data"), 0) << at;
    EXPECT_EQ(wav_in_need(w), 18u);
}

TEST(WavIn, FilesThatEndBeforeTheirSamplesSaySo) {
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"", "not a WAV file"},
        {std::string("RIFF\x04\0\0\0WAV", 11), "not a WAV file"},
        {std::string("RIFF\x04\0\0\0WAVEjunk\x10\0\0\0", 20), "WAV file without data"},
    };
    for (const Case& c : cases) {
        WavIn w;
        std::vector<float> samples;
        std::string error;
        ASSERT_TRUE(wav_in_take(w, c.bytes.data(), c.bytes.size(), samples, error)) << error;
        EXPECT_FALSE(wav_in_end(w, error));
        EXPECT_EQ(error, c.error) << c.bytes;
    }
}

// A file written in blocks holds them all behind a true header, and no
// block may take it past what the header can count.
TEST(WavOut, WritesInBlocksAndStopsAtTheFormatsLimit) {
    std::string path = testing::TempDir() + "softtu_wav_out.wav";
    std::string error;
    WavOut w;
    ASSERT_TRUE(wav_out_open(w, path, 8000, error)) << error;
    std::vector<float> block(100, 0.5f);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wav_out_write(w, block.data(), block.size(), error));
    ASSERT_TRUE(wav_out_close(w, error)) << error;
    std::vector<float> back;
    double rate = 0;
    ASSERT_TRUE(wav_read(path, back, rate, error)) << error;
    EXPECT_EQ(back.size(), 300u);

    ASSERT_TRUE(wav_out_open(w, path, 8000, error)) << error;
    w.frames = kWavMaxFrames - 50;  // as if that much had been written
    EXPECT_FALSE(wav_out_write(w, block.data(), block.size(), error));
    EXPECT_NE(error.find("more than a WAV file holds"), std::string::npos) << error;
    std::string header = wav_header(8000, kWavMaxFrames);
    uint32_t riff = 0, data = 0;
    std::memcpy(&riff, header.data() + 4, 4);
    std::memcpy(&data, header.data() + 40, 4);
    EXPECT_EQ(riff, 36 + data) << "no wrap at the limit";
    EXPECT_EQ(data, 2 * kWavMaxFrames);
    std::remove(path.c_str());
}

}  // namespace
