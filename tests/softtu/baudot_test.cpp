// ITA2 Baudot: the codes for characters with their shifts, unshift on space
// at both ends, and the letters shift of the TU.
#include <gtest/gtest.h>

#include "softtu/softtu.h"

namespace {

std::vector<uint8_t> encode(const std::string& text) {
    BaudotTx tx;
    std::vector<uint8_t> codes;
    for (char c : text) baudot_encode(tx, static_cast<uint8_t>(c), codes);
    return codes;
}

std::string decode(const std::vector<uint8_t>& codes) {
    BaudotRx rx;
    std::string text;
    for (uint8_t code : codes) {
        int ch = baudot_decode(rx, code);
        if (ch >= 0) text.push_back(static_cast<char>(ch));
    }
    return text;
}

constexpr uint8_t L = kBaudotLetters, F = kBaudotFigures;

struct Case {
    const char* text;
    std::vector<uint8_t> codes;
};

class BaudotTable : public testing::TestWithParam<Case> {};

TEST_P(BaudotTable, EncodesWithShifts) {
    EXPECT_EQ(encode(GetParam().text), GetParam().codes) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, BaudotTable,
                         testing::Values(Case{"E", {L, 0x01}}, Case{"ry", {L, 0x0A, 0x15}},
                                         Case{"3", {F, 0x01}}, Case{"A1", {L, 0x03, F, 0x17}},
                                         // After a space the far end is in letters again: figures
                                         // are shifted anew, letters need no shift.
                                         Case{"1 2", {F, 0x17, 0x04, F, 0x13}},
                                         Case{"1 A", {F, 0x17, 0x04, 0x03}},
                                         Case{"+?", {F, 0x11, 0x19}},
                                         Case{"A\r\nB", {L, 0x03, 0x08, 0x02, 0x19}},
                                         Case{"A%B", {L, 0x03, 0x19}}));

TEST(Baudot, EveryCharacterComesBack) {
    std::string all = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789-?:()$!&#.,'/+=\r\n\a";
    EXPECT_EQ(decode(encode(all)), all);
}

TEST(Baudot, SpaceUnshiftsTheReceiver) {
    EXPECT_EQ(decode({F, 0x17, 0x04, 0x17}), "1 Q");
}

TEST(Baudot, LettersShiftReadsTheNextFigureAsALetter) {
    BaudotRx rx;
    EXPECT_EQ(baudot_decode(rx, F), -1);
    EXPECT_EQ(baudot_decode(rx, 0x01), '3');
    rx.figures = false;  // what the TU's 7F does
    EXPECT_EQ(baudot_decode(rx, 0x01), 'E');
}

}  // namespace
