// AMTOR FEC against fldigi's SITOR-B receiver and transmitter (fldigi is a
// modem program written by others, run headless with a PulseAudio daemon of
// its own): fldigi reads the FEC the software TU sends, and the software TU
// reads fldigi's, whose clock runs 0.23 % fast and which puts B on the
// higher tone. Skipped where fldigi, Xvfb or PulseAudio are not installed.
#include <gtest/gtest.h>

#include "signal_support.h"
#include "support/fldigi.h"

namespace {

constexpr double kRate = 8000;
// Letters, figures and punctuation; not "=" and "+", whose places fldigi's
// figures row gives to ";" and '"'.
const char kText[] =
    "CQ CQ DE W1XYZ 73, RST 599 (QSL?) 1234567890 - / . : ' THE QUICK BROWN FOX\r\n";

std::string without_spaces(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
    return out;
}

class FldigiSitorB : public testing::Test {
   protected:
    void SetUp() override {
        if (!fldigi_.start({kRate, {}})) GTEST_SKIP() << "fldigi: " << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_modem("SITORB")) << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_carrier(2210)) << fldigi_.error();
        // B on the lower tone (2125 Hz) is fldigi's reverse.
        ASSERT_TRUE(fldigi_.set_reverse(true)) << fldigi_.error();
    }
    Fldigi fldigi_;
};

TEST_F(FldigiSitorB, ReadsTheFecWeSend) {
    std::vector<float> audio = transmit("amtor", kText, kRate);
    ASSERT_TRUE(fldigi_.clear_received()) << fldigi_.error();
    ASSERT_TRUE(fldigi_.feed(audio)) << fldigi_.error();
    // fldigi wraps its lines and may print noise after the end.
    std::string got = without_spaces(fldigi_.received());
    EXPECT_NE(got.find(without_spaces(kText)), std::string::npos) << fldigi_.received();
}

TEST_F(FldigiSitorB, WeReadWhatItSends) {
    std::vector<float> audio;
    ASSERT_TRUE(fldigi_.transmit(kText, audio)) << fldigi_.error();
    SoftTu tu;
    softtu_init(tu, kRate);
    tu.amtor_b_high = true;  // fldigi sends B on the higher tone
    std::string text;
    softtu_take(tu,
                reinterpret_cast<const uint8_t*>("\x1b"
                                                 "A"),
                2, text);
    softtu_hear(tu, audio.data(), audio.size(), text);
    softtu_free(tu);
    std::string got = without_spaces(text);
    EXPECT_NE(got.find(without_spaces(kText)), std::string::npos) << text;
}

}  // namespace
