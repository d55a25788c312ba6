// qsobench-tu's command line: the sample rates it works at (a file that
// says another is refused in one line, where it once crashed the
// receivers), options that contradict each other, and a folder given as the
// recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "run_process.h"
#include "wav_support.h"

namespace {

class QsobenchTu : public testing::Test {
   protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "softtu_tutool_" + std::to_string(getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    ProcessResult shell(const std::string& command) {
        return run_process({"/bin/sh", "-c", command}, dir_, 60000);
    }
    ProcessResult tu(const std::string& args) {
        return shell(std::string(QSOBENCH_TU_BINARY) + " " + args);
    }
    std::string dir_;
};

TEST_F(QsobenchTu, RatesTheReceiversAreNotBuiltForAreRefused) {
    for (uint32_t rate : {1u, 50u, 90u, 100u, 7999u, 192001u, 100000000u}) {
        ASSERT_TRUE(wav_write_claiming(dir_ + "/odd.wav", std::vector<float>(8000, 0.1f), rate));
        for (const char* mode : {"rtty", "ascii", "cw"}) {
            ProcessResult r = tu(std::string("decode --mode ") + mode + " odd.wav");
            EXPECT_EQ(r.status, 1) << rate << " " << mode;
            EXPECT_EQ(r.err, "qsobench-tu: odd.wav: a sample rate of " + std::to_string(rate) +
                                 " Hz; the software TU takes 8000 to 192000 samples a second\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // The ends of the range work in every mode.
    for (const char* rate : {"8000", "192000"})
        for (const char* mode : {"rtty", "ascii", "cw"}) {
            std::string m = std::string(" --mode ") + mode + " ";
            ProcessResult r =
                shell("echo CQ DE W1AW | " QSOBENCH_TU_BINARY " encode" + m + "--rate " + rate +
                      " cq.wav && " QSOBENCH_TU_BINARY " decode" + m + "cq.wav");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("CQ DE W1AW"), std::string::npos) << rate << m << r.out;
        }
}

// A break (03) in the text drops what is queued and unkeys: encode ends
// there, as the TU would, with nothing after it sent.
TEST_F(QsobenchTu, EncodeEndsAtABreakInItsText) {
    std::ofstream(dir_ + "/text") << "CQ\x03 DE W1AW\n";
    ProcessResult r =
        tu("encode --rate 8000 cq.wav < text && " QSOBENCH_TU_BINARY " decode cq.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("W1AW"), std::string::npos) << r.out;
}

TEST_F(QsobenchTu, ConflictingOptionsAndAFolderAreRefusedInOneLine) {
    std::ofstream(dir_ + "/text") << "CQ\n";
    struct Case {
        const char* args;
        int status;
        const char* line;
    } cases[] = {
        {"decode --mode ascii --baud 45.45 x.wav", 2,
         "--baud goes with --mode rtty (ascii is 110 baud, cw takes --wpm)"},
        {"decode --mode cw --baud 50 x.wav", 2,
         "--baud goes with --mode rtty (ascii is 110 baud, cw takes --wpm)"},
        {"decode --baud 50 --wpm 20 x.wav", 2, "--baud and --wpm exclude each other"},
        {"encode --mode cw --wpm 20 --baud 50 x.wav < text", 2,
         "--baud and --wpm exclude each other"},
        {"encode --wpm 20 x.wav < text", 2, "--wpm goes with --mode cw"},
        {"decode --mode ascii --wpm 20 x.wav", 2, "--wpm goes with --mode cw"},
        {"encode --rate 4000 x.wav < text", 2,
         "--rate: a sample rate of 4000 Hz; the software TU takes 8000 to 192000 samples a "
         "second"},
        {"decode .", 1, ".: Is a directory"},
        {"encode --mode listen x.wav < text", 2, "--mode listen is for decode only"},
        {"encode --mode selfec x.wav < text", 2,
         "--selcal goes with --mode selfec, and selfec needs it"},
        {"decode --mode fec --selcal WXYZ x.wav", 2,
         "--selcal goes with --mode selfec, and selfec needs it"},
        {"encode --mode selfec --selcal WX1Z x.wav < text", 2,
         "--selcal takes four capital letters"},
        {"decode --mode rtty --reverse x.wav", 2, "--reverse goes with the AMTOR modes"},
    };
    for (const Case& c : cases) {
        ProcessResult r = tu(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "qsobench-tu: " + std::string(c.line) + "\n")
            << c.args;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.wav")) << c.args;
    }
}

// AMTOR through the tool, as --soft-tu has it: FEC and selective FEC
// encoded and decoded with either polarity; selective FEC is read only by
// its own selcal, and the wrong polarity reads nothing.
TEST_F(QsobenchTu, AmtorModesEncodeAndDecode) {
    struct Case {
        const char* encode;
        const char* decode;
        bool read;
    } cases[] = {
        {"--mode fec", "--mode fec", true},
        {"--mode fec --reverse", "--mode fec --reverse", true},
        {"--mode fec", "--mode fec --reverse", false},
        {"--mode selfec --selcal WXYZ", "--mode selfec --selcal WXYZ", true},
        {"--mode selfec --selcal WXYZ", "--mode selfec --selcal ABCD", false},
        {"--mode selfec --selcal WXYZ", "--mode fec", false},
    };
    for (const Case& c : cases) {
        ProcessResult r =
            shell("printf 'CQ DE W1AW 73\\r\\n' | " QSOBENCH_TU_BINARY " encode " +
                  std::string(c.encode) + " --rate 8000 a.wav && " QSOBENCH_TU_BINARY " decode " +
                  c.decode + " a.wav");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.read ? "CQ DE W1AW 73\r\n" : "") << c.encode << " / " << c.decode;
    }
}

}  // namespace
