// The receive ring shared by com_isr (the receive interrupt) and the main loop.
//
// Only com_isr moves rx_head and only com_rx_get moves rx_tail; rx_count is the
// one value both change. The store happens before the count is raised
// (release), and com_rx_get reads its byte before the count is lowered, so a
// slot is never reused while the main loop still has to take it.
#include "serial/serial.h"

uint8_t rx_ring[kRxRingSize];
uint16_t rx_head = 0;
uint16_t rx_tail = 0;
std::atomic<uint16_t> rx_count{0};

namespace {

uint16_t ring_next(uint16_t pos) {
    return static_cast<uint16_t>((pos + 1) % kRxRingSize);
}

}  // namespace

void com_isr(uint8_t byte) {
    if (rx_count.load(std::memory_order_acquire) == kRxRingSize) return;  // full: dropped
    rx_ring[rx_head] = byte;
    rx_count.fetch_add(1, std::memory_order_release);
    rx_head = ring_next(rx_head);
}

int com_rx_count() {
    return rx_count.load(std::memory_order_acquire);
}

int com_rx_get() {
    uint8_t byte = rx_ring[rx_tail];
    rx_count.fetch_sub(1, std::memory_order_acq_rel);
    rx_tail = ring_next(rx_tail);
    return byte;
}

void com_ring_reset() {
    for (uint8_t& b : rx_ring) b = 0;
    rx_head = 0;
    rx_tail = 0;
    rx_count.store(0, std::memory_order_release);
}
