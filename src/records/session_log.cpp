// The session log: a readable, time-stamped transcript of what was received
// and what went to the TU, appended to the file given with --session-log.
//
// A received line is written when it ends (CR, LF, or the 80th character,
// which the receive region puts on the next row); what goes to the TU is
// written as each word or command is done (the end of a key's action), at a
// line feed, or at 79 characters. Every byte counts towards the 79, one that
// takes no cell on the screen too, so a stream without line ends is written
// in lines as it comes and a line never holds more than 79 bytes. Control
// bytes are written as <CR>, <LF>, <ESC> or <0xNN>, bytes from 0x80 as their
// CP437 glyph in UTF-8. Each line is one write, so lines are never torn; a write that fails stops
// the log with one prompt-row message and nothing else changes.
#include <cstdio>
#include <string>

#include "pc/pc.h"
#include "platform/platform.h"
#include "records/records.h"
#include "serial/serial.h"

namespace {

constexpr int kLineChars = 79;  // characters of a line on the screen

struct Line {
    std::string text;  // what the line says so far
    int chars = 0;     // bytes in it
};

struct SessionLog {
    int handle = -1;
    std::string name;
    Line rx;
    Line tx;
    bool rx_after_cr = false;  // the last received byte was a CR (CR LF ends one line)
};
SessionLog session;

void stop_log() {
    file_close(session.handle);
    session.handle = -1;
    con_prompt_message(("Session log " + session.name + " could not be written - stopped").c_str());
}

std::string stamp() {
    int year, month, day, hour, minute, second, hundredths;
    clock_date(year, month, day);
    clock_time(hour, minute, second, hundredths);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02dZ ", year, month, day, hour,
                  minute, second);
    return text;
}

void write_line(const char* direction, Line& line) {
    if (session.handle < 0) return;
    const std::string out = stamp() + direction + " " + line.text + "\n";
    line = Line{};
    if (file_write(session.handle, out.data(), static_cast<int>(out.size())) !=
        static_cast<int>(out.size()))
        stop_log();
}

void add_byte(Line& line, uint8_t byte) {
    line.text += session_log_byte_text(byte);
    ++line.chars;
}

}  // namespace

std::string session_log_byte_text(uint8_t byte) {
    switch (byte) {
        case '\r':
            return "<CR>";
        case '\n':
            return "<LF>";
        case 0x1B:
            return "<ESC>";
        default:
            break;
    }
    std::string out;
    if (byte < 0x20 || byte == 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<0x%02X>", byte);
        out = hex;
    } else {
        cp437_append_utf8(out, byte);
    }
    return out;
}

bool session_log_open(const char* name) {
    session = SessionLog{};
    session.name = name;
    session.handle = file_open_append(name);
    if (session.handle < 0) return false;
    com_set_send_tap(session_log_tx);
    prog_exit_first(session_log_close);
    return true;
}

bool session_log_on() {
    return session.handle >= 0;
}

void session_log_rx(uint8_t byte) {
    if (session.handle < 0) return;
    const bool after_cr = session.rx_after_cr;
    session.rx_after_cr = byte == '\r';
    if (byte == '\r' || byte == '\n') {
        if (!(byte == '\n' && after_cr)) write_line("RX", session.rx);
        return;
    }
    if (session.rx.chars == kLineChars) write_line("RX", session.rx);
    add_byte(session.rx, byte);
}

void session_log_tx(uint8_t byte) {
    if (session.handle < 0) return;
    if (session.tx.chars == kLineChars) write_line("TX", session.tx);
    add_byte(session.tx, byte);
    if (byte == '\n') write_line("TX", session.tx);
}

void session_log_tx_done() {
    if (session.handle < 0 || session.tx.text.empty()) return;
    write_line("TX", session.tx);
}

void session_log_note(const char* text) {
    if (session.handle < 0) return;
    session_log_tx_done();
    Line note;
    note.text = text;
    write_line("NOTE", note);
}

void session_log_close() {
    if (!session.rx.text.empty()) write_line("RX", session.rx);
    session_log_tx_done();
    file_close(session.handle);
    session.handle = -1;
}
