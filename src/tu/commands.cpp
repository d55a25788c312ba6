// The TU command strings and the one routine that sends a text to the TU.
//
// Every ESC-letter command lives in a 3-byte string of ts, filled once at
// start-up; the single control bytes and the constant texts are constants.
// Nothing here assembles a sequence: callers send each piece in turn.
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

void tu_send_string(const char* text) {
    for (const char* p = text; *p != 0; ++p) com_send(static_cast<uint8_t>(*p));
}
