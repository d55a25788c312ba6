// Operator records and files: the operator profile (INFOINFO.TXT) and its
// entry, the QSO log (LOGFNAME.TXT), the capture file and printer echo
// switches, the file-name question, and the session log.
//
//   profile_load, profile_entry, *_color_pick, profile_to_bytes/from_bytes
//   log_qso (F2), log_write, log_append_record
//   printer_toggle (F3), capture_dialog (F5), file_name_ask
//   session_log_*
#pragma once

#include <cstdint>
#include <string>

#include "state/state.h"

extern const char kProfileFileName[];  // "INFOINFO.TXT"
extern const char kLogFileName[];      // "LOGFNAME.TXT"
// Characters of a capture or transmit file name taken from an answer.
constexpr int kFileNameMax = 13;

// The 166 bytes of INFOINFO.TXT, little-endian, field by field.
void profile_to_bytes(const ProfileRecord& rec, uint8_t out[kProfileSize]);
// Replaces the leading `count` bytes' worth of fields (a short file replaces
// only what it holds).
void profile_from_bytes(ProfileRecord& rec, const uint8_t* in, int count);

void profile_load();
void profile_entry();
void rx_color_pick();
void status_color_pick();
void tx_color_pick();

void log_qso();  // F2
// Builds date_text and time_text, then appends their record.
void log_write();
// Appends the record of date_text and time_text as they stand; band and RST
// are emptied afterwards.
void log_append_record();

// The file-name question of F5 and F6 on the prompt row: the current name is
// shown and typed over; Enter alone keeps it; a name has at most 13 bytes.
void file_name_ask(char (&name)[kFileNameMax + 1]);

void printer_toggle();  // F3
void capture_dialog();  // F5

// The session log (--session-log): a time-stamped transcript of the lines
// received and of what went to the TU. False when the file cannot be opened.
bool session_log_open(const char* name);
bool session_log_on();
void session_log_rx(uint8_t byte);        // each received byte
void session_log_tx(uint8_t byte);        // each byte sent to the TU
void session_log_tx_done();               // a word or command has gone out
void session_log_note(const char* text);  // a line of its own: what the program did
void session_log_close();                 // writes what is pending
// How a byte is written in the log: control bytes as <CR>, <LF>, <ESC> or
// <0xNN>, the rest as its CP437 glyph in UTF-8.
std::string session_log_byte_text(uint8_t byte);
