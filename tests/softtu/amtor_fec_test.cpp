// AMTOR FEC and selective FEC: the slots the transmitter sends, and what the
// receiver makes of them: with and without phasing, with one copy or both
// lost, with the operator silent for a while, to its own selcal or another,
// from a sender whose clock is fast, in noise, and nothing from noise alone.
#include <gtest/gtest.h>

#include <random>

#include "signal_support.h"
#include "support/channel.h"

namespace {

constexpr double kRate = 8000;

// The words of a whole emission of `text`, slot by slot.
std::vector<uint8_t> slots(const std::string& text, const std::string& call = "") {
    AmtorFecTx tx;
    amtor_fec_tx_start(tx, call);
    std::deque<uint8_t> queue(text.begin(), text.end());
    std::string echo;
    std::vector<uint8_t> out;
    for (int w; (w = amtor_fec_tx_slot(tx, queue, true, echo)) >= 0;)
        out.push_back(static_cast<uint8_t>(w));
    return out;
}

std::vector<float> modulate(const std::vector<uint8_t>& words, bool b_high = false,
                            double baud = 100) {
    FskTx tx;
    tx.p = fsk_amtor(kRate);
    tx.p.baud = baud;
    std::vector<float> audio(static_cast<size_t>(0.3 * kRate), 0.0f);
    for (uint8_t w : words) amtor_tx_word(tx, b_high, w, audio);
    audio.resize(audio.size() + static_cast<size_t>(0.5 * kRate), 0.0f);
    return audio;
}

std::string hear(const std::vector<float>& audio, bool b_high = false,
                 const std::string& selcal = "") {
    SoftTu tu;
    softtu_init(tu, kRate);
    tu.amtor_b_high = b_high;
    std::string text;
    std::string bytes =
        "\x1b"
        "A";
    if (!selcal.empty()) bytes += "\x1bI" + selcal + "\r\n";
    softtu_take(tu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
    text.clear();
    softtu_hear(tu, audio.data(), audio.size(), text);
    softtu_free(tu);
    return text;
}

const std::string kText = "CQ CQ DE W1XYZ 73, RST 599 (QSL?)\r\n";

TEST(AmtorFec, TheSlotsOfAnEmission) {
    std::vector<uint8_t> s = slots("AB");
    // Phasing pairs, then LTRS A B each in DX and five slots later in RX.
    size_t p = 2 * kAmtorFecPhasing;
    ASSERT_EQ(s.size(), p + 2 * (3 + kAmtorFecEndAlphas));
    for (size_t i = 0; i < p; ++i) EXPECT_EQ(s[i], i % 2 == 0 ? kAmtorRq : kAmtorAlpha) << i;
    const uint8_t dx[] = {kAmtorLetters, 0x47, 0x72, kAmtorAlpha, kAmtorAlpha, kAmtorAlpha};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s[p + 2 * i], dx[i]) << i;
        if (p + 2 * i + 5 < s.size()) {
            EXPECT_EQ(s[p + 2 * i + 5], dx[i]) << i;
        }
    }
    EXPECT_EQ(s[p + 1], kAmtorAlpha);  // the RX slots of the last phasing pairs
    EXPECT_EQ(s[p + 3], kAmtorAlpha);
}

TEST(AmtorFec, SelectiveFecTurnsTheCallAndTheTextOver) {
    std::vector<uint8_t> s = slots("A", "WXYZ");
    size_t p = 2 * kAmtorFecPhasing;
    const uint8_t dx[] = {0x27, 0x3A, 0x2B, 0x63, kAmtorLetters, 0x47};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s[p + 2 * i], amtor_invert(dx[i])) << i;
    EXPECT_EQ(s[p + 12], kAmtorAlpha) << "the end is not turned over";
    EXPECT_EQ(s[0], kAmtorRq) << "nor the phasing";
}

TEST(AmtorFec, TheTuSendsWhatIsTypedAndEchoesIt) {
    std::vector<float> audio = transmit("amtor", kText, kRate);
    EXPECT_EQ(hear(audio), kText);
}

struct Case {
    const char* what;
    bool b_high;
    double baud;
    int phasing;     // pairs kept of those sent
    double ebn0_db;  // 0: clean
    double offset_hz;
    size_t errors;
};

// The emission with only `phasing` of its phasing pairs.
std::vector<uint8_t> emission(const std::string& text, int phasing, const std::string& call = "") {
    std::vector<uint8_t> s = slots(text, call);
    s.erase(s.begin(), s.begin() + 2 * (kAmtorFecPhasing - phasing));
    return s;
}

class AmtorFecRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(AmtorFecRoundTrip, TheTextComesBack) {
    const Case& c = GetParam();
    std::vector<float> audio = modulate(emission(kText, c.phasing), c.b_high, c.baud);
    std::mt19937 rng(11);
    if (c.offset_hz != 0) audio = shift_frequency(audio, kRate, c.offset_hz);
    if (c.ebn0_db != 0) add_noise(audio, kRate, c.ebn0_db, 100, rng);
    std::string got = hear(audio, c.b_high);
    EXPECT_LE(edit_distance(got, kText), c.errors) << c.what << ": " << got;
}

INSTANTIATE_TEST_SUITE_P(
    SoftTu, AmtorFecRoundTrip,
    testing::Values(Case{"clean", false, 100, kAmtorFecPhasing, 0, 0, 0},
                    Case{"B on the higher tone", true, 100, kAmtorFecPhasing, 0, 0, 0},
                    Case{"as fldigi sends: fast, two phasing pairs", true, 100.23, 2, 0, 0, 0},
                    Case{"no phasing at all", false, 100, 0, 0, 0, 0},
                    Case{"slow clock", false, 99.7, kAmtorFecPhasing, 0, 0, 0},
                    Case{"30 Hz off", false, 100, kAmtorFecPhasing, 0, 30, 0},
                    Case{"noisy, 7 dB", false, 100, kAmtorFecPhasing, 7, 0, 2}));

TEST(AmtorFec, TheWrongPolarityPrintsNothing) {
    EXPECT_EQ(hear(modulate(slots(kText), false), true), "");
}

// Units of one slot replaced: the copy in that slot is lost.
std::vector<uint8_t> spoil(std::vector<uint8_t> s, const std::vector<size_t>& at) {
    for (size_t i : at) s[i] = 0x7F;
    return s;
}

TEST(AmtorFec, EitherCopyServesAndBothLostPrintTheErrorSymbol) {
    std::vector<uint8_t> s = slots("ABCDEFG");
    size_t p = 2 * kAmtorFecPhasing;
    // B (symbol 2) loses its DX copy, D (4) its RX copy, F (6) both.
    std::vector<uint8_t> spoilt = spoil(s, {p + 4, p + 8 + 5, p + 12, p + 12 + 5});
    EXPECT_EQ(hear(modulate(spoilt)), "ABCDE_G");
}

TEST(AmtorFec, OneCharacterReadAsTurnedOverDoesNotMakeACall) {
    std::vector<uint8_t> s = slots("ABCDEFG");
    size_t p = 2 * kAmtorFecPhasing;
    s[p] = s[p + 5] = amtor_invert(0x47);  // the letters shift, both copies
    EXPECT_NE(hear(modulate(s)).find("ABCDEFG"), std::string::npos) << hear(modulate(s));
}

TEST(AmtorFec, SilenceOfTheOperatorKeepsTheRhythmAndPrintsNothing) {
    SoftTu tu;
    softtu_init(tu, kRate);
    std::string echo;
    std::string first =
        "\x1b"
        "A\x02"
        "FIRST ";
    softtu_take(tu, reinterpret_cast<const uint8_t*>(first.data()), first.size(), echo);
    std::vector<float> audio(static_cast<size_t>(8 * kRate));  // 8 s: the text and 4 s idle
    softtu_speak(tu, audio.data(), audio.size(), echo);
    ASSERT_TRUE(tu.keyed);
    std::string second = "SECOND\x04";
    softtu_take(tu, reinterpret_cast<const uint8_t*>(second.data()), second.size(), echo);
    while (tu.keyed) {
        std::vector<float> more(512);
        softtu_speak(tu, more.data(), more.size(), echo);
        audio.insert(audio.end(), more.begin(), more.end());
    }
    softtu_free(tu);
    EXPECT_EQ(echo, "FIRST SECOND");
    for (size_t i = static_cast<size_t>(kRate); i < audio.size() - 512; i += 80)
        ASSERT_NE(audio[i], 0.0f) << "a gap in the rhythm at " << i / kRate << " s";
    audio.resize(audio.size() + static_cast<size_t>(kRate), 0.0f);
    EXPECT_EQ(hear(audio), "FIRST SECOND");
}

TEST(AmtorFec, SelectiveFecIsPrintedOnlyToItsSelcal) {
    std::vector<float> audio = modulate(slots(kText, "WXYZ"));
    EXPECT_EQ(hear(audio, false, "WXYZ"), kText);
    EXPECT_EQ(hear(audio, false, "ABCD"), "");
    EXPECT_EQ(hear(audio), "");
    // Found without its phasing, from the call on: still his.
    EXPECT_EQ(hear(modulate(emission(kText, 0, "WXYZ")), false, "WXYZ"), kText);
    // Joined after the call: nobody can know it is his, and nothing is printed.
    std::vector<uint8_t> late = emission(kText, 0, "WXYZ");
    late.erase(late.begin(), late.begin() + 2 * 4 + 5);
    EXPECT_EQ(hear(modulate(late), false, "WXYZ"), "");
}

TEST(AmtorFec, NoiseAloneAndTheNoiseAfterTheEndPrintNothing) {
    std::mt19937 rng(2);
    std::vector<float> noise(static_cast<size_t>(20 * kRate), 0.0f);
    add_noise(noise, kRate, 10, 100, rng);
    EXPECT_LE(hear(noise).size(), 2u) << hear(noise);
    std::vector<float> audio = modulate(slots(kText));
    audio.resize(audio.size() + static_cast<size_t>(10 * kRate), 0.0f);
    add_noise(audio, kRate, 12, 100, rng);
    EXPECT_EQ(hear(audio), kText);
}

// A fade takes the signal down for a moment: the receiver holds its lock
// through it and prints what comes through, where it once let go for good.
TEST(AmtorFec, AFadeDoesNotEndTheReception) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter('A', 'Z');
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::string text;
        for (int i = 0; i < 500; ++i) text += i % 5 == 4 ? ' ' : static_cast<char>(letter(rng));
        std::vector<float> audio = transmit("amtor", text, kRate);
        audio = channel_fade(audio, kRate, kFadingModerate, seed);
        channel_awgn(audio, kRate, 0.125, 0, 2500, seed);
        std::string got = hear(audio);
        EXPECT_LT(edit_distance(got, text), text.size() / 20) << seed << ": " << got;
    }
}

}  // namespace
