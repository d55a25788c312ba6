// qsobench-tu against minimodem, a modem program written by others: each
// decodes what the other sends, in RTTY 45.45 baud with the TU's tones and
// in ASCII at 110 baud, 8N1 (minimodem's own ASCII framing, and ours), at
// both sound card rates. Skipped where minimodem is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "run_process.h"

namespace {

// Letters, figures and the punctuation ITA2 and the US teleprinter share.
const char kRttyText[] =
    "CQ CQ DE W1XYZ W1XYZ RYRYRY 599 73 THE QUICK BROWN FOX 1234567890 -?:(),./\n";
const char kAsciiText[] = "Hello, World! <cq> de w1xyz {599} 73 ~#$%&*+=@[]^_`|\r\n";

struct Case {
    const char* mode;      // qsobench-tu's
    const char* baudmode;  // minimodem's
    const char* text;
    int rate;
};

class Minimodem : public testing::TestWithParam<Case> {
   protected:
    void SetUp() override {
        minimodem_ = find_in_path("minimodem");
        if (minimodem_.empty()) GTEST_SKIP() << "minimodem is not installed (scripts/install-deps)";
        dir_ = testing::TempDir() + "softtu_minimodem_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        std::ofstream(dir_ + "/text") << GetParam().text;
    }
    std::string shell(const std::string& command) {
        ProcessResult r = run_process({"/bin/sh", "-c", command}, dir_, 60000);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        return r.out;
    }
    std::string tones() { return std::string(" -M 2125 -S 2295 ") + GetParam().baudmode; }
    std::string minimodem_, dir_;
};

TEST_P(Minimodem, DecodesWhatWeSend) {
    const Case& c = GetParam();
    shell(std::string(QSOBENCH_TU_BINARY) + " encode --mode " + c.mode + " --rate " +
          std::to_string(c.rate) + " ours.wav < text");
    EXPECT_EQ(shell(minimodem_ + " --rx -q -f ours.wav" + tones()), c.text);
}

TEST_P(Minimodem, WeDecodeWhatItSends) {
    const Case& c = GetParam();
    shell(minimodem_ + " --tx -R " + std::to_string(c.rate) + " -f theirs.wav" + tones() +
          " < text");
    EXPECT_EQ(shell(std::string(QSOBENCH_TU_BINARY) + " decode --mode " + c.mode + " theirs.wav"),
              c.text);
}

INSTANTIATE_TEST_SUITE_P(SoftTu, Minimodem,
                         testing::Values(Case{"rtty", "rtty", kRttyText, 48000},
                                         Case{"rtty", "rtty", kRttyText, 8000},
                                         Case{"ascii", "110", kAsciiText, 48000},
                                         Case{"ascii", "110", kAsciiText, 8000}));

}  // namespace
