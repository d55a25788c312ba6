// The receive ring between com_isr (the receive interrupt, run in the host's
// waits) and the main loop, both on the program's one thread.
//
// com_isr stores at rx_head and the main loop takes from rx_tail with
// com_rx_get; rx_count says how many bytes are held. A byte that finds the
// ring full is dropped; the host takes no more from the port than the ring
// has room for, so the rest waits with the system meanwhile.
#include <cstring>

#include "serial/serial.h"

uint8_t rx_ring[kRxRingSize];
uint16_t rx_head = 0;
uint16_t rx_tail = 0;
uint16_t rx_count = 0;

namespace {

uint16_t ring_next(uint16_t pos) {
    return static_cast<uint16_t>((pos + 1) % kRxRingSize);
}

}  // namespace

void com_isr(uint8_t byte) {
    if (rx_count == kRxRingSize) return;  // full: dropped
    rx_ring[rx_head] = byte;
    ++rx_count;
    rx_head = ring_next(rx_head);
}

int com_rx_count() {
    return rx_count;
}

int com_rx_get() {
    const uint8_t byte = rx_ring[rx_tail];
    --rx_count;
    rx_tail = ring_next(rx_tail);
    return byte;
}

void com_ring_reset() {
    std::memset(rx_ring, 0, sizeof rx_ring);
    rx_head = 0;
    rx_tail = 0;
    rx_count = 0;
}
