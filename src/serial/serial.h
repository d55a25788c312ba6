// The COM1 driver: the serial line to the TU.
//
// The receive interrupt (com_isr) stores every received byte in the 4096-byte
// ring and counts it; the main loop takes bytes with com_rx_count and
// com_rx_get, one at a time. The interrupt is served in the host's one wait
// (host/), which watches the port and calls its service. com_send writes one
// byte and returns once the line has taken it. No flow control of any kind;
// DTR and RTS are held off. com_set_line checks and computes the UART settings
// and applies them through termios at com_install.
//
// The tty backend (open, lock, termios, serving the port, recovery from a
// lost port) is part of the host: host/posix/; host/fake/ holds the test
// double that records what is sent.
#pragma once

#include <cstdint>
#include <string>

constexpr int kRxRingSize = 4096;
extern uint8_t rx_ring[kRxRingSize];
extern uint16_t rx_head;   // where com_isr stores the next byte
extern uint16_t rx_tail;   // the next byte com_rx_get hands out
extern uint16_t rx_count;  // bytes held, 0-4096

// The UART settings that com_set_line accepted last.
struct ComLine {
    uint16_t divisor = 0;  // 115200 / rate
    uint8_t lcr = 0;       // data bits, stop bits, parity
    int rate = 0;          // the baud rate itself
};
extern ComLine com_line;

// 0 done; 1 rate, 2 parity, 3 data bits, 4 stop bits not in the tables.
int com_set_line(int rate, char parity, char data_bits, char stop_bits);
// Stores one received byte (the body of the receive interrupt).
void com_isr(uint8_t byte);
int com_rx_count();
int com_rx_get();
void com_ring_reset();  // tests only: empty ring, indices at 0

// The device that stands for COM1 (--port, or the simulated TU's pty).
void com_set_device(const char* path);
const char* com_device();
// Opens and sets up the device. On failure, a message
// naming the device, the cause and the remedy; false.
bool com_open(std::string& error);
// As the system calls it at start-up: com_open, and on failure the message on
// standard error and exit status 1 (before the screen is taken over).
void com_install();
void com_send(uint8_t byte);
// Who is told of each byte the line has taken (the session log); nullptr: none.
using ComSendTap = void (*)(uint8_t byte);
void com_set_send_tap(ComSendTap tap);
void com_sent(uint8_t byte);  // the backends' report of a byte taken
// Bytes the line has taken since the start (com_sent counts them).
extern uint32_t com_sent_total;
void com_remove();  // idempotent; safe on every way the program ends

// kGone: lost for good, as a pseudo-terminal is (see LostPortRule).
enum class LinkEvent { kNone, kLost, kGone, kBack };
// The newest change of the link since the last call, for the prompt row.
LinkEvent com_link_event();
std::string com_link_message(LinkEvent e);

// What becomes of a lost port. A device that can come back (/dev/ttyUSB0, a
// /dev/serial/by-id link) is tried again by its name. A pseudo-terminal never
// comes back: its number goes to the next pty made anywhere on the machine,
// so a /dev/pts/N is not tried again, and a link that leads to a pty (socat's
// link=NAME) only once the link has been made anew.
enum class LostPortRule { kRetryTheName, kWhenTheLinkIsMadeAnew, kNever };
LostPortRule lost_port_rule(bool name_is_link, bool device_is_pty);
