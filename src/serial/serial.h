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

// kGone: lost for good, as a pseudo-terminal is (see LostPortRule). A network
// port's server is also dropped (and tried again as after a loss) when it
// breaks the telnet protocol (kBroken) or sends without reading what it is
// sent (kFlooded). kHeld: another client holds the server's port, which is
// tried every 10 s.
enum class LinkEvent { kNone, kLost, kGone, kBack, kBroken, kFlooded, kHeld };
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

// ---- Network ports ------------------------------------------------------------

// A port named by a URL: rfc2217://HOST:PORT (telnet with RFC 2217 line
// control, as ser2net's telnet(rfc2217) accepter serves it) or tcp://HOST:PORT
// (raw bytes; the server keeps its own line settings), the scheme in any case.
// HOST may be a name, an IPv4 address or an IPv6 address in brackets.
enum class NetKind { kNone, kRfc2217, kTcp };
struct NetAddress {
    NetKind kind = NetKind::kNone;
    std::string host;  // without brackets
    std::string port;  // decimal, 1-65535
};
// The kind of port a --port value names; kNone for a device path.
NetKind net_kind(const char* device);
// Splits a network port's URL; on a malformed one, a one-line message that
// says what is wrong and what to write instead.
bool net_address_parse(const char* device, NetAddress& address, std::string& error);
// "HOST:PORT" ("[v6]:PORT" for IPv6), as messages name the server.
std::string net_address_text(const NetAddress& address);

// The telnet layer of an RFC 2217 port (rfc2217.cpp), without any I/O: bytes
// from the server go in through rfc2217_recv, which hands every data byte to
// on_data unchanged (0xFF undoubled) and answers or drops options and
// notifications; everything for the server is appended to `out`, which the
// caller writes. Nothing waits for the server's replies.
//
// Until the server has answered the first offer (negotiated BINARY or
// COM-PORT-OPTION, as only a telnet server does), nothing but that offer goes
// out: answers wait in `held`, so that a raw accepter, which hands every byte
// to its serial device, gets no more than the nine bytes of the offer and
// none of the TU's control bytes. A server that breaks the protocol is not
// read on: compression started without being negotiated, a subnegotiation
// longer than the 16 KB the parser holds, or any other malformed command sets
// `broken` and the rest of the input is left unread.
struct telnet_t;
enum class ComPortAnswer { kNone, kAgreed, kRefused };
struct Rfc2217 {
    telnet_t* telnet = nullptr;    // negotiates (RFC 1143), carries data
    telnet_t* commands = nullptr;  // sees the server's commands as they come
    void (*on_data)(uint8_t) = nullptr;
    std::string out;                              // bytes to write to the server
    std::string held;                             // answers for a server not yet heard
    bool holding = false;                         // answers go to `held`
    ComPortAnswer answer = ComPortAnswer::kNone;  // the server's word on COM-PORT-OPTION
    bool broken = false;                          // a protocol error: drop the connection
};
// A fresh session: asks for binary transmission both ways and offers
// COM-PORT-OPTION.
void rfc2217_start(Rfc2217& t, void (*on_data)(uint8_t));
// Queues the line: rate, data bits, parity, stop bits from `line`, no flow
// control either way, DTR off, RTS off.
void rfc2217_set_line(Rfc2217& t, const ComLine& line);
void rfc2217_send(Rfc2217& t, uint8_t byte);
void rfc2217_recv(Rfc2217& t, const uint8_t* bytes, size_t n);
void rfc2217_end(Rfc2217& t);  // frees the session; harmless when none
