// com_set_line: the baud, parity, data-bit and stop-bit tables, the order in
// which the arguments are checked, and that a refused call changes nothing.
#include <gtest/gtest.h>

#include "serial/serial.h"

namespace {

struct LineCase {
    int rate;
    char parity, data, stop;
    int result;
    uint16_t divisor;  // when accepted
    uint8_t lcr;
};

class SetLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SetLine, ChecksAndComputes) {
    const LineCase& c = GetParam();
    com_line = ComLine{0x5555, 0xAA, 12345};
    EXPECT_EQ(com_set_line(c.rate, c.parity, c.data, c.stop), c.result);
    if (c.result == 0) {
        EXPECT_EQ(com_line.divisor, c.divisor);
        EXPECT_EQ(com_line.lcr, c.lcr);
        EXPECT_EQ(com_line.rate, c.rate);
    } else {  // nothing stored
        EXPECT_EQ(com_line.divisor, 0x5555);
        EXPECT_EQ(com_line.lcr, 0xAA);
        EXPECT_EQ(com_line.rate, 12345);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SetLine,
    ::testing::Values(
        LineCase{110, 'N', '8', '1', 0, 1047, 0x03}, LineCase{9600, 'E', '7', '2', 0, 12, 0x1E},
        LineCase{150, 'O', '5', '1', 0, 768, 0x08}, LineCase{300, 'M', '6', '1', 0, 384, 0x29},
        LineCase{600, 'S', '8', '2', 0, 192, 0x3F}, LineCase{1200, 'N', '8', '1', 0, 96, 0x03},
        LineCase{2400, 'N', '8', '1', 0, 48, 0x03}, LineCase{4800, 'N', '8', '1', 0, 24, 0x03},
        // The rate is checked first, whatever else is wrong.
        LineCase{100, 'x', '9', '3', 1, 0, 0}, LineCase{19200, 'N', '8', '1', 1, 0, 0},
        LineCase{0, 'N', '8', '1', 1, 0, 0},
        // Then parity (upper case only), before data and stop.
        LineCase{110, 'n', '8', '1', 2, 0, 0}, LineCase{110, 'X', '9', '3', 2, 0, 0},
        LineCase{110, 'N', '9', '3', 3, 0, 0}, LineCase{110, 'N', '4', '1', 3, 0, 0},
        LineCase{110, 'N', '8', '3', 4, 0, 0}, LineCase{110, 'N', '8', '0', 4, 0, 0}));

}  // namespace
