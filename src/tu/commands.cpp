// The TU command strings and the one routine that sends a text to the TU.
//
// Every ESC-letter command lives in a 3-byte string of ts, filled once at
// start-up; the single control bytes and the constant texts are constants.
// Nothing here assembles a sequence: callers send each piece in turn.
//
// Every byte a key sends goes through here, so that what the line does not
// take is counted: text bytes a waiting stop key keeps back (ts.text_cut) and
// bytes a port that is away refuses (ts.command_refused); the core says both.
#include <algorithm>

#include "platform/platform.h"
#include "serial/serial.h"
#include "state/state.h"
#include "tu/tu.h"

const char tu_text_de[] = "DE";
const char tu_text_over[] = "+?";
const char tu_text_cq[] = "CQCQ CQCQ CQCQ";
const char tu_text_selcal[] = "SELCAL =";
const char tu_text_breaking[] = "BREAKING LINK NOW 73";

namespace {

// An ESC-letter command as a NUL-terminated 3-byte string.
void command_set(char (&cmd)[3], char first, char second) {
    cmd[0] = first;
    cmd[1] = second;
    cmd[2] = 0;
}

}  // namespace

void tu_commands_fill() {
    command_set(ts.cmd_amtor, 0x1B, 'A');
    command_set(ts.cmd_ascii, 0x1B, 'D');
    command_set(ts.cmd_rtty, 0x1B, 'R');
    command_set(ts.cmd_cw, 0x1B, 'C');
    command_set(ts.cmd_rtty_baud, 0x1B, 'B');
    command_set(ts.cmd_cw_speed, 0x1B, 'S');
    command_set(ts.crlf, 0x0D, 0x0A);
}

namespace {
bool after_esc = false;       // the last text byte handed to the line was an ESC
uint32_t not_sent_total = 0;  // bytes kept back or refused, ever

int16_t count_up(int16_t count) {
    return static_cast<int16_t>(std::min(count + 1, 32000));
}
}  // namespace

void tu_send_byte(uint8_t byte) {
    const uint32_t sent_before = com_sent_total;
    com_send(byte);
    if (com_sent_total != sent_before) {
        ts.away_dropped = 0;  // the line took it: the port is there
        ts.away_commands = 0;
        return;
    }
    ts.command_refused = count_up(ts.command_refused);
    ++not_sent_total;
}

void tu_send_command(const char* command) {
    for (const char* p = command; *p != 0; ++p) tu_send_byte(static_cast<uint8_t>(*p));
}

// Never kept back right after an ESC, which would make the TU read the next
// byte sent as a command. Once a stop key waits, every later text byte of the
// key being handled stays back too: the key waits until that handler is done.
void tu_send_text_byte(uint8_t byte) {
    if (!after_esc && key_stop_waiting()) {
        ts.text_cut = count_up(ts.text_cut);
        ++not_sent_total;
        return;
    }
    after_esc = byte == 0x1B;
    tu_send_byte(byte);
}

void tu_send_string(const char* text) {
    for (const char* p = text; *p != 0; ++p) tu_send_text_byte(static_cast<uint8_t>(*p));
}

uint32_t tu_not_sent_total() {
    return not_sent_total;
}
