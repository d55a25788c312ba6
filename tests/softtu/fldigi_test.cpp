// qsobench-tu against fldigi (a modem program written by others), run
// headless with a PulseAudio daemon of its own: fldigi decodes the RTTY the
// software TU sends, and the software TU decodes fldigi's. Skipped where
// fldigi, Xvfb or PulseAudio are not installed.
#include "support/fldigi.h"

#include <gtest/gtest.h>

#include "signal_support.h"

namespace {

constexpr double kRate = 8000;
const char kText[] = "CQ CQ DE W1XYZ W1XYZ RYRYRY THE QUICK BROWN FOX 1234567890\n";

class FldigiPeer : public testing::Test {
   protected:
    void SetUp() override {
        if (!fldigi_.start({kRate, {}})) GTEST_SKIP() << "fldigi: " << fldigi_.error();
        // The TU's tones: mark 2125 Hz below space 2295 Hz, fldigi's reverse.
        ASSERT_TRUE(fldigi_.set_modem("RTTY")) << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_carrier(2210)) << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_reverse(true)) << fldigi_.error();
    }
    Fldigi fldigi_;
};

TEST_F(FldigiPeer, DecodesWhatWeSend) {
    std::vector<float> audio = transmit("rtty45", kText, kRate);
    ASSERT_TRUE(fldigi_.clear_received()) << fldigi_.error();
    ASSERT_TRUE(fldigi_.feed(audio)) << fldigi_.error();
    EXPECT_NE(fldigi_.received().find(kText), std::string::npos) << fldigi_.received();
}

TEST_F(FldigiPeer, WeDecodeWhatItSends) {
    std::vector<float> audio;
    ASSERT_TRUE(fldigi_.transmit(kText, audio)) << fldigi_.error();
    std::string heard = receive("rtty45", audio, kRate);
    EXPECT_NE(heard.find("CQ CQ DE W1XYZ W1XYZ RYRYRY THE QUICK BROWN FOX 1234567890"),
              std::string::npos)
        << heard;
}

}  // namespace
