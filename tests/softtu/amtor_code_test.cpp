// The AMTOR code: the 35 words are exactly the words with four B units,
// shifts go out and are taken explicitly (a space does not unshift), and
// every character the program sends comes back as it went.
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "softtu/softtu.h"

namespace {

std::vector<uint8_t> encode(const std::string& text) {
    AmtorTx tx;
    std::vector<uint8_t> words;
    for (char c : text) amtor_encode(tx, static_cast<uint8_t>(c), words);
    return words;
}

std::string decode(const std::vector<uint8_t>& words) {
    AmtorRx rx;
    std::string text;
    for (uint8_t w : words) {
        int ch = amtor_decode(rx, w);
        if (ch >= 0) text.push_back(static_cast<char>(ch));
    }
    return text;
}

TEST(AmtorCode, TheTableIsEveryWordWithFourBUnits) {
    std::set<uint8_t> table(kAmtorWord, kAmtorWord + kAmtorWords);
    EXPECT_EQ(table.size(), size_t{kAmtorWords});
    for (int w = 0; w < 0x80; ++w) {
        bool four = std::popcount(static_cast<unsigned>(w)) == 4;
        EXPECT_EQ(table.count(static_cast<uint8_t>(w)) == 1, four) << w;
        EXPECT_EQ(amtor_valid(static_cast<uint8_t>(w)), four) << w;
        EXPECT_FALSE(amtor_valid(amtor_invert(static_cast<uint8_t>(w))) && four) << w;
    }
    EXPECT_FALSE(amtor_valid(0xC7)) << "an eighth unit";
}

struct Case {
    const char* text;
    std::vector<uint8_t> words;
};

class AmtorTable : public testing::TestWithParam<Case> {};

TEST_P(AmtorTable, EncodesWithExplicitShiftsAndDecodesBack) {
    EXPECT_EQ(encode(GetParam().text), GetParam().words) << GetParam().text;
    std::string upper = GetParam().text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decode(GetParam().words), upper);
}

constexpr uint8_t L = kAmtorLetters, F = kAmtorFigures, SP = 0x5C;

INSTANTIATE_TEST_SUITE_P(SoftTu, AmtorTable,
                         testing::Values(Case{"A", {L, 0x47}}, Case{"ry", {L, 0x55, 0x2B}},
                                         Case{"1", {F, 0x2E}},
                                         // Figures stay figures across a space: no shift is resent.
                                         Case{"73 DE", {F, 0x4E, 0x56, SP, L, 0x53, 0x56}},
                                         Case{"5 5", {F, 0x74, SP, 0x74}},
                                         Case{"A B\r\n", {L, 0x47, SP, 0x72, 0x78, 0x6C}},
                                         Case{"?+=/", {F, 0x72, 0x63, 0x3C, 0x3A}}));

TEST(AmtorCode, NoUnshiftOnSpaceAtTheReceiver) {
    // FIGS 7 3 space W: the W after a space is still in figures ("2").
    EXPECT_EQ(decode({F, 0x4E, 0x56, SP, 0x27}), "73 2");
    EXPECT_EQ(decode(encode("73 DE W1XYZ")), "73 DE W1XYZ");
}

TEST(AmtorCode, EveryCharacterTheProgramSendsComesBack) {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        std::vector<uint8_t> w;
        AmtorTx tx;
        amtor_encode(tx, static_cast<uint8_t>(c), w);
        if (!w.empty()) all.push_back(static_cast<char>(c));
    }
    // Letters, figures (both cases of letters), space, CR, LF, and the TU's bell and apostrophe.
    EXPECT_EQ(all.size(), 26u * 2 + 10 + 3 + 14 + 2) << all;
    std::string up = all;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decode(encode(all)), up);
}

TEST(AmtorCode, BellAndApostropheAreExchangedAgainstTheRttyRows) {
    // The program sends 07 for a typed apostrophe: it goes out on ITA2's
    // apostrophe (figures S), and ITA2's bell (figures J) comes back as 27.
    EXPECT_EQ(encode("\x07"), (std::vector<uint8_t>{F, 0x4B}));
    EXPECT_EQ(encode("'"), (std::vector<uint8_t>{F, 0x17}));
    EXPECT_EQ(decode({F, 0x4B, 0x17}), "\x07'");
}

TEST(AmtorCode, ServiceSignalsAndMutilatedWordsPrintNothing) {
    EXPECT_EQ(
        decode({kAmtorAlpha, kAmtorBeta, kAmtorRq, 0x6A, 0x7F, 0x00, 0x07, amtor_invert(0x47)}),
        "");
    EXPECT_EQ(amtor_ita2(kAmtorRq), -1);
    EXPECT_EQ(amtor_ita2(0x47), 3);
}

}  // namespace
