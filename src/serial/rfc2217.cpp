// The telnet layer of an RFC 2217 port, over libtelnet's state machine: bytes
// from the server come in, data bytes go to the sink and options are answered
// or ignored; data and line settings go out as bytes queued in `out` for the
// caller to write. Nothing here waits: the replies the server sends to the line
// settings are read and dropped whenever they come, or never (ser2net leaves
// SET-CONTROL for DTR and RTS unanswered on some devices).
// libtelnet.h uses size_t without including its header.
#include <cstddef>
//
#include <libtelnet.h>

#include "serial/serial.h"

namespace {

constexpr unsigned char kComPortOption = 44;

// RFC 2217 client-to-server commands and their values.
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kNoFlowOutbound = 1;
constexpr unsigned char kDtrOff = 9;
constexpr unsigned char kRtsOff = 12;
constexpr unsigned char kNoFlowInbound = 14;

// What we do and what we ask of the server. Everything else the server offers
// is refused by libtelnet (RFC 1143 negotiation).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// The server has negotiated an option of the first offer: it speaks telnet,
// and the answers held meanwhile go out.
void server_heard(Rfc2217& t) {
    if (!t.holding) return;
    t.holding = false;
    t.out += t.held;
    t.held.clear();
}

// The negotiating instance answers options by RFC 1143 but does not report a
// refusal of a WILL of ours; a second parser in libtelnet's proxy mode sees
// every command as it comes (before the negotiating instance answers it),
// tells the server's word on COM-PORT-OPTION and stops the input at a
// compression start or a malformed command.
void on_command(telnet_t*, telnet_event_t* ev, void* user) {
    Rfc2217& t = *static_cast<Rfc2217*>(user);
    switch (ev->type) {
        case TELNET_EV_DO:
        case TELNET_EV_DONT:
        case TELNET_EV_WILL:
        case TELNET_EV_WONT:
            if (ev->neg.telopt != TELNET_TELOPT_BINARY && ev->neg.telopt != kComPortOption) break;
            server_heard(t);
            if (ev->neg.telopt == kComPortOption && ev->type == TELNET_EV_DO)
                t.answer = ComPortAnswer::kAgreed;
            if (ev->neg.telopt == kComPortOption && ev->type == TELNET_EV_DONT)
                t.answer = ComPortAnswer::kRefused;
            break;
        case TELNET_EV_SUBNEGOTIATION:
            // libtelnet inflates all that follows a COMPRESS2 marker, asked
            // for or not: a server that never agreed to compress (we refuse
            // it) must not make the program inflate what it sends.
            if (ev->sub.telopt == TELNET_TELOPT_COMPRESS2) t.broken = true;
            break;
        case TELNET_EV_WARNING:
        case TELNET_EV_ERROR:
            // A malformed command, or a subnegotiation past the parser's 16 KB
            // (after which libtelnet would hand its rest on as data). This
            // parser meets each fault before the negotiating one does.
            t.broken = true;
            break;
        default:
            break;
    }
}

void on_event(telnet_t*, telnet_event_t* ev, void* user) {
    Rfc2217& t = *static_cast<Rfc2217*>(user);
    switch (ev->type) {
        case TELNET_EV_DATA:
            for (size_t i = 0; i < ev->data.size; ++i)
                t.on_data(static_cast<uint8_t>(ev->data.buffer[i]));
            break;
        case TELNET_EV_SEND:
            (t.holding ? t.held : t.out).append(ev->data.buffer, ev->data.size);
            break;
        default:
            // Replies to the line settings, line and modem state notices,
            // flow-control suspend and resume (the line runs without flow
            // control), other commands: nothing to do.
            break;
    }
}

void set_control(Rfc2217& t, unsigned char value) {
    const char sb[] = {static_cast<char>(kSetControl), static_cast<char>(value)};
    telnet_subnegotiation(t.telnet, kComPortOption, sb, sizeof sb);
}

void set_byte(Rfc2217& t, unsigned char command, unsigned char value) {
    const char sb[] = {static_cast<char>(command), static_cast<char>(value)};
    telnet_subnegotiation(t.telnet, kComPortOption, sb, sizeof sb);
}

// RFC 2217 parity codes by the LCR's parity bits (enable, even, stick).
unsigned char parity_code(uint8_t lcr) {
    switch (lcr & 0x38) {
        case 0x08:
            return 2;  // odd
        case 0x18:
            return 3;  // even
        case 0x28:
            return 4;  // mark
        case 0x38:
            return 5;  // space
        default:
            return 1;  // none
    }
}

// The LCR's stop bit means 1.5 stop bits with 5 data bits, as on the UART.
unsigned char stop_code(uint8_t lcr) {
    if ((lcr & 0x04) == 0) return 1;
    return (lcr & 0x03) == 0 ? 3 : 2;
}

}  // namespace

void rfc2217_start(Rfc2217& t, void (*on_data)(uint8_t)) {
    rfc2217_end(t);
    t.on_data = on_data;
    t.telnet = telnet_init(kOptions, on_event, 0, &t);
    t.commands = telnet_init(kOptions, on_command, TELNET_FLAG_PROXY, &t);
    if (!t.telnet || !t.commands) {
        t.broken = true;
        return;
    }
    telnet_negotiate(t.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(t.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(t.telnet, TELNET_WILL, kComPortOption);
    t.holding = true;
}

void rfc2217_set_line(Rfc2217& t, const ComLine& line) {
    if (!t.telnet) return;
    const uint32_t rate = static_cast<uint32_t>(line.rate);
    const char baud[] = {static_cast<char>(kSetBaudRate), static_cast<char>(rate >> 24),
                         static_cast<char>(rate >> 16), static_cast<char>(rate >> 8),
                         static_cast<char>(rate)};
    telnet_subnegotiation(t.telnet, kComPortOption, baud, sizeof baud);
    set_byte(t, kSetDataSize, static_cast<unsigned char>(5 + (line.lcr & 0x03)));
    set_byte(t, kSetParity, parity_code(line.lcr));
    set_byte(t, kSetStopSize, stop_code(line.lcr));
    set_control(t, kNoFlowOutbound);
    set_control(t, kNoFlowInbound);
    set_control(t, kDtrOff);
    set_control(t, kRtsOff);
}

void rfc2217_send(Rfc2217& t, uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (t.telnet) telnet_send(t.telnet, &c, 1);  // 0xFF goes out doubled
}

// Byte by byte through both parsers, so that each command is seen before it
// is answered and nothing after a protocol error is taken: not a byte of a
// compressed stream is inflated, and the rest of an overlong subnegotiation is
// never handed on as data.
void rfc2217_recv(Rfc2217& t, const uint8_t* bytes, size_t n) {
    if (!t.telnet || !t.commands) return;
    const char* text = reinterpret_cast<const char*>(bytes);
    for (size_t i = 0; i < n && !t.broken; ++i) {
        telnet_recv(t.commands, text + i, 1);
        if (!t.broken) telnet_recv(t.telnet, text + i, 1);
    }
}

void rfc2217_end(Rfc2217& t) {
    if (t.telnet) telnet_free(t.telnet);
    if (t.commands) telnet_free(t.commands);
    t = Rfc2217{};
}
