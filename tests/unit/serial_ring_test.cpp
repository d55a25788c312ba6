// The receive ring between com_isr and the main loop: capacity, order, wrap.
#include <gtest/gtest.h>

#include <vector>

#include "serial/serial.h"

namespace {

class SerialRing : public ::testing::Test {
   protected:
    void SetUp() override { com_ring_reset(); }
    static uint8_t pattern(int i) { return static_cast<uint8_t>(i * 7 + i / 256); }
    static void receive(int from, int to) {
        for (int i = from; i < to; ++i) com_isr(pattern(i));
    }
};

TEST_F(SerialRing, KeepsTheFirst4096InOrderAndDropsThe4097th) {
    receive(0, kRxRingSize + 1);
    ASSERT_EQ(com_rx_count(), kRxRingSize);
    for (int i = 0; i < kRxRingSize; ++i) ASSERT_EQ(com_rx_get(), pattern(i)) << "byte " << i;
    EXPECT_EQ(com_rx_count(), 0);
}

TEST_F(SerialRing, OneGetWhenFullMakesRoomForExactlyOne) {
    receive(0, kRxRingSize);
    EXPECT_EQ(com_rx_get(), pattern(0));
    com_isr(0xA1);
    com_isr(0xA2);  // full again: dropped
    ASSERT_EQ(com_rx_count(), kRxRingSize);
    for (int i = 1; i < kRxRingSize; ++i) ASSERT_EQ(com_rx_get(), pattern(i));
    EXPECT_EQ(com_rx_get(), 0xA1);
    EXPECT_EQ(com_rx_count(), 0);
}

TEST_F(SerialRing, IndicesWrapBackToZeroAfter4096Bytes) {
    // Interleaved, so the ring is never full: every byte passes through.
    for (int i = 0; i < kRxRingSize; ++i) {
        com_isr(pattern(i));
        ASSERT_EQ(com_rx_get(), pattern(i));
    }
    EXPECT_EQ(rx_head, 0);
    EXPECT_EQ(rx_tail, 0);
    EXPECT_EQ(com_rx_count(), 0);
    // And the wrapped ring still works from index 0.
    com_isr(0x42);
    EXPECT_EQ(rx_ring[0], 0x42);
    EXPECT_EQ(com_rx_get(), 0x42);
}

TEST_F(SerialRing, WrapsMidStreamWithoutLosingOrder) {
    receive(0, 3000);
    for (int i = 0; i < 3000; ++i) com_rx_get();
    receive(3000, 3000 + kRxRingSize);  // fills across the end of the array
    ASSERT_EQ(com_rx_count(), kRxRingSize);
    for (int i = 3000; i < 3000 + kRxRingSize; ++i) ASSERT_EQ(com_rx_get(), pattern(i));
}

TEST_F(SerialRing, FlowControlBytesAreDataLikeAnyOther) {
    const std::vector<uint8_t> bytes = {0x11, 0x13, 0x91, 0x93, 0x00, 0xFF};
    for (uint8_t b : bytes) com_isr(b);
    ASSERT_EQ(com_rx_count(), static_cast<int>(bytes.size()));
    for (uint8_t b : bytes) EXPECT_EQ(com_rx_get(), b);
}

}  // namespace
